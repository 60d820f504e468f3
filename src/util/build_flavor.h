// Which of the two libraries this code runs in. Both are built from the same
// objects, so the answer is read at run time from the library's own export
// list: only libtarvexu exports the wide entry points.
#pragma once

// 1 in the Unicode library, 0 in the ANSI library (and in test programs that
// link the objects directly).
int BuildIsUnicode();
// Tests choose the answer; -1 returns to detection.
void BuildSetUnicode(int unicode);
