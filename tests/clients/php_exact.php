<?php
// PDO_ODBC sends a string parameter as SQL_C_CHAR with its byte length: a
// NUL inside is part of the value, and bytes that are not UTF-8 are refused
// (22018) instead of being stored cut or replaced. A second connection finds
// each row by its value and reads its length, and reads back the values
// without a NUL (a value read out still stops at its first NUL).
$failed = 0;
function check($what, $got, $want) {
    global $failed;
    if ($got !== $want) {
        $failed++;
        fprintf(STDERR, "%s: got [%s] (%s), want [%s]\n", $what, $got, bin2hex((string)$got), bin2hex((string)$want));
    }
}
$pdo = new PDO("odbc:testdsn", "", "", [PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION]);
$pdo->exec("CREATE TABLE t (id INTEGER, v VARCHAR(40))");
$ins = $pdo->prepare("INSERT INTO t VALUES (?, ?)");
$stored = [1 => "A\0B", 2 => "\u{E9}\0\u{1F600}", 3 => "a" . str_repeat("\u{E9}", 10)];
foreach ($stored as $id => $v) $ins->execute([$id, $v]);
$refused = [11 => "abc\xFFdef", 12 => "Gr\u{FC}\u{DF}e \xE2\x82 tail", 13 => "ok \xC0\xAF..\xC0\xAF", 14 => "\xED\xA0\x80"];
foreach ($refused as $id => $v) {
    try {
        $ins->execute([$id, $v]);
        check("insert $id", "accepted", "refused");
    } catch (PDOException $e) {
        check("state $id", $e->errorInfo[0] ?? "", "22018");
    }
}
$other = new PDO("odbc:testdsn", "", "", [PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION]);
$rows = $other->query("SELECT id, v FROM t ORDER BY id")->fetchAll(PDO::FETCH_KEY_PAIR);
check("rows", count($rows), count($stored));
$len = $other->prepare("SELECT LENGTH(v) FROM t WHERE id = ?");
$same = $other->prepare("SELECT COUNT(*) FROM t WHERE id = ? AND v = ?");
foreach ($stored as $id => $v) {
    $len->execute([$id]);
    check("length $id", (int)$len->fetchColumn(), preg_match_all('/./su', $v) + preg_match_all('/[\x{10000}-\x{10FFFF}]/u', $v));
    $same->execute([$id, $v]);
    check("found $id", (int)$same->fetchColumn(), 1);
    if (strpos($v, "\0") === false) check("value $id", $rows[$id] ?? null, $v);
}
if ($failed) exit(1);
echo "PDO_ODBC stored every value exactly and refused invalid text\n";
