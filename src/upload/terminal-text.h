// SPDX-License-Identifier: GPL-2.0-or-later
// Text from the MediaServer or the command line, made safe to show.
#pragma once

#include <string>

// The text with every C0 control character, DEL and C1 control escaped
// (\n, \r, \t, \x1b, \x9b, ...), so that it cannot move the cursor, end a
// line or start an escape sequence. Bytes that are not UTF-8 are escaped
// the same way; everything else is kept as it is. NULL gives "(null)".
std::string terminal_text(const char *text);
