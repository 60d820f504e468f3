// Connection-string editing for the login dialog: reading a keyword's value
// and writing the user name and password that the user typed.
#pragma once

// New (malloc) copy of the value of `keyword` (any case) in `connStr`, with
// one enclosing pair of braces removed; NULL when the keyword is absent.
// Segments end at a ';' outside braces; the last occurrence wins.
char* corvask_value(const char* connStr, const char* keyword);

// New (malloc) connection string: `connStr` without its UID and PWD entries,
// followed by "UID=<user>;PWD=<password>". Values holding ';', '{', '}', '='
// or leading or trailing blanks are written in braces. NULL when a value's
// braces do not balance (it could not be written so that it reads back as
// itself) or memory runs out.
char* corvask_complete(const char* connStr, const char* user, const char* password);
