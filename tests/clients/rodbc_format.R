# R with RODBC: after a connect, format() of a long UTF-8 string, which
# needs more of R's main thread's stack than the Java VM's default thread
# stack size, runs as it does without a connect. run_client.sh runs R under
# `ulimit -s 8192`.
suppressMessages(library(RODBC))
ch <- odbcConnect("testdsn")
if (!inherits(ch, "RODBC")) {
  cat("connect failed\n")
  quit(status = 1)
}
one <- sqlQuery(ch, "VALUES 1")
if (!is.data.frame(one) || one[1, 1] != 1) {
  print(one)
  quit(status = 1)
}
text <- strrep("\u00e9", 678491)
formatted <- format(text)
if (nchar(formatted) != 678491) {
  cat("format() gave", nchar(formatted), "characters\n")
  quit(status = 1)
}
odbcClose(ch)
cat("ok\n")
