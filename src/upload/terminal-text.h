// Text from elsewhere (a server, a file name) made safe to print on a terminal.
#pragma once

#include <string>

// The text with C0 controls, DEL and C1 controls escaped (\n, \r, \t,
// \x1b, \x7f, \u009b; a stray byte 0x80-0x9f not part of a UTF-8
// sequence as \x9b), so that it cannot move the cursor, end a line or
// start an escape sequence. Everything else stays as it is. NULL gives "".
std::string terminal_text(const char *text);
