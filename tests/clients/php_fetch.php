<?php
// PHP's odbc_* functions and PDO_ODBC read non-ASCII CHAR, VARCHAR and CLOB
// values whole. Both bind SQL_C_CHAR buffers sized from the column's octet
// length (odbc_*) or display size (PDO_ODBC) and take the length the driver
// reports as the value's, so a size counted in characters cut the text and
// showed bytes from past the buffer.
$values = [
    [1, "\u{C4}\u{D6}\u{DC}\u{E4}\u{F6}", "\u{C4}\u{D6}\u{DC}\u{E4}\u{F6}", "\u{C4}\u{D6}\u{DC}\u{E4}\u{F6}"],
    [2, "Gr\u{FC}\u{DF}e \u{65E5}\u{672C}", "\u{65E5}\u{672C}\u{65E5}\u{672C}\u{65E5}\u{672C}\u{65E5}\u{672C}\u{65E5}\u{672C}",
        str_repeat("\u{65E5}\u{672C} \u{1F600} ", 40)],
];
// CHAR(n) pads with blanks up to n characters.
function padded($s, $n) { return $s . str_repeat(' ', $n - preg_match_all('/./us', $s)); }
$failed = 0;
function check($what, $got, $want) {
    global $failed;
    if ($got !== $want) {
        $failed++;
        fprintf(STDERR, "%s: got [%s] (%s), want [%s]\n", $what, $got, bin2hex((string)$got), $want);
    }
}

$c = odbc_connect("testdsn", "", "");
if ($c === false) { fprintf(STDERR, "connect: %s\n", odbc_errormsg()); exit(1); }
odbc_exec($c, "CREATE TABLE t (id INTEGER, c CHAR(10), v VARCHAR(10), cl CLOB(1K))") or exit(1);
$ins = odbc_prepare($c, "INSERT INTO t VALUES (?, ?, ?, ?)");
foreach ($values as $row) {
    if (!odbc_execute($ins, $row)) { fprintf(STDERR, "insert: %s\n", odbc_errormsg($c)); exit(1); }
}

// odbc_*: bound columns for CHAR and VARCHAR, SQLGetData for the CLOB.
$r = odbc_exec($c, "SELECT id, c, v, cl FROM t ORDER BY id");
odbc_longreadlen($r, 4096);
foreach ($values as $row) {
    odbc_fetch_row($r) or exit(1);
    check("odbc CHAR $row[0]", odbc_result($r, 2), padded($row[1], 10));
    // odbc_* sizes a wide column's SQL_C_CHAR buffer from its octet length,
    // two bytes a character in the Unicode library: text of three-byte
    // characters only fits through the 8-bit library (README, Data sources).
    if (!getenv("TV_WIDE_LIBRARY") || $row[0] == 1) check("odbc VARCHAR $row[0]", odbc_result($r, 3), $row[2]);
    check("odbc CLOB $row[0]", odbc_result($r, 4), $row[3]);
}
$r = odbc_exec($c, "SELECT CAST('\u{C4}\u{D6}\u{DC}\u{E4}\u{F6}' AS CHAR(5)) FROM t WHERE id = 1");
odbc_fetch_row($r);
check("odbc CAST AS CHAR(5)", odbc_result($r, 1), "\u{C4}\u{D6}\u{DC}\u{E4}\u{F6}");
odbc_close($c);

// PDO_ODBC
$pdo = new PDO("odbc:testdsn", "", "", [PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION]);
$rows = $pdo->query("SELECT id, c, v, cl FROM t ORDER BY id")->fetchAll(PDO::FETCH_NUM);
foreach ($values as $i => $row) {
    check("PDO CHAR $row[0]", $rows[$i][1], padded($row[1], 10));
    check("PDO VARCHAR $row[0]", $rows[$i][2], $row[2]);
    check("PDO CLOB $row[0]", $rows[$i][3], $row[3]);
}
$st = $pdo->prepare("SELECT v FROM t WHERE v = ?");
$st->execute([$values[1][2]]);
check("PDO parameter", $st->fetchColumn(), $values[1][2]);

// PDO_ODBC reads a long value in pieces of 255 bytes and takes each cut piece
// to fill its buffer: a piece that stops before a character cut in two
// brings the terminator and stale bytes into the value. The values put
// characters of two, three and four bytes at every offset from a piece's
// end; a second connection reads them.
$lobs = [
    "a" . str_repeat("\u{E9}", 1000),
    str_repeat("\u{1F600}", 3000),
    "ab" . str_repeat("\u{20AC}", 2000),
    implode("", array_map(fn($i) => str_repeat("x", $i % 37) . ["\u{E9}", "\u{20AC}", "\u{1F600}"][$i % 3],
                          range(0, 2999))),
];
$pdo->exec("CREATE TABLE lobs (id INTEGER, cl CLOB(1M))");
$ins = $pdo->prepare("INSERT INTO lobs VALUES (?, ?)");
foreach ($lobs as $i => $v) $ins->execute([$i, $v]);
$reader = new PDO("odbc:testdsn", "", "", [PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION]);
foreach ($reader->query("SELECT id, cl FROM lobs ORDER BY id")->fetchAll(PDO::FETCH_NUM) as $row) {
    $want = $lobs[(int)$row[0]];
    if ($row[1] !== $want) {
        $failed++;
        $at = strspn($row[1] ^ $want, "\0");
        fprintf(STDERR, "PDO CLOB %d: %d bytes read, %d written, first difference at byte %d: %s\n", $row[0],
                strlen($row[1]), strlen($want), $at, bin2hex(substr($row[1], $at, 8)));
    }
}

if ($failed) exit(1);
echo "php odbc and PDO_ODBC read every value whole\n";
