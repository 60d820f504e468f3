#!/usr/bin/perl
# Perl DBI through DBD::ODBC reads non-ASCII CHAR, VARCHAR and CLOB values
# whole (it binds SQL_C_CHAR buffers of the larger of display size and
# SQL_COLUMN_LENGTH, and fails with 01004 when a value is cut), and a
# parameter bound as SQL_BLOB gets a clear answer.
use strict;
use warnings;
use utf8;
use DBI qw(:sql_types);
use Encode qw(encode);

my $dbh = DBI->connect("dbi:ODBC:testdsn", "", "", {RaiseError => 1, PrintError => 0, LongReadLen => 4096});
my @values = (
    [1, "ÄÖÜäö", "ÄÖÜäö", "ÄÖÜäö"],
    [2, "Grüße 日本", "日本日本日本日本日本", "日本 😀 " x 40],
);
# 8-bit text is UTF-8: the values travel as bytes.
my @bytes = map { [map { encode("UTF-8", $_) } @$_] } @values;
$dbh->do("CREATE TABLE t (id INTEGER, c CHAR(10), v VARCHAR(10), cl CLOB(1K), b BLOB(1K))");
my $ins = $dbh->prepare("INSERT INTO t (id, c, v, cl) VALUES (?, ?, ?, ?)");
$ins->execute(@$_) for @bytes;

my $failed = 0;
sub check {
    my ($what, $got, $want) = @_;
    return if defined $got && $got eq $want;
    $failed++;
    printf STDERR "%s: got [%s], want [%s]\n", $what, $got // 'undef', $want;
}
my $rows = $dbh->selectall_arrayref("SELECT id, c, v, cl FROM t ORDER BY id");
for my $i (0 .. $#bytes) {
    my ($id, $c, $v, $cl) = @{$bytes[$i]};
    my $pad = 10 - length($values[$i][1]);
    check("CHAR $id", $rows->[$i][1], $c . (' ' x $pad));
    check("VARCHAR $id", $rows->[$i][2], $v);
    check("CLOB $id", $rows->[$i][3], $cl);
}
my ($cast) = $dbh->selectrow_array("SELECT CAST('ÄÖÜäö' AS CHAR(5)) FROM t WHERE id = 1");
check("CAST AS CHAR(5)", $cast, encode("UTF-8", "ÄÖÜäö"));

# A parameter bound as SQL_BLOB: DBI's code 30 is no ODBC type, and the
# driver says so (HY004); SQL_LONGVARBINARY carries the bytes.
my $blob = join '', map { chr } 0 .. 255;
my $up = $dbh->prepare("UPDATE t SET b = ? WHERE id = 1");
eval { $up->bind_param(1, $blob, SQL_BLOB); $up->execute };
check("SQL_BLOB state", $dbh->state, "HY004");
$up = $dbh->prepare("UPDATE t SET b = ? WHERE id = 1");
$up->bind_param(1, $blob, SQL_LONGVARBINARY);
$up->execute;
my ($back) = $dbh->selectrow_array("SELECT b FROM t WHERE id = 1");
check("SQL_LONGVARBINARY parameter", unpack("H*", $back // ''), unpack("H*", $blob));

$dbh->disconnect;
exit 1 if $failed;
print "perl DBI read every value whole\n";
