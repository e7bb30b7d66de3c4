// SPDX-License-Identifier: GPL-2.0-or-later
// Text from the network or the command line, made safe to show on a
// terminal: it cannot move the cursor, end a line or start an escape
// sequence.
#pragma once

#include <string>
#include <string_view>

// Whether standard output is a terminal (looked at once).
bool output_is_terminal();

// For a text that must stay on its line, such as a file name: every C0
// control, DEL and C1 control (U+0080 to U+009F) escaped, line feed and tab
// too (\n, \r, \t, the rest \xNN), the bidirectional controls (U+202A to
// U+202E, U+2066 to U+2069) as \uNNNN, and each byte that is not UTF-8 as
// \xNN; everything else as it is.
std::string one_line_text(std::string_view text);
// The same; nullptr gives "(null)".
std::string one_line_text(const char *text);

// For a value that may span lines: as one_line_text, but line feed and
// tab stay as they are.
std::string multi_line_text(std::string_view text);

// JSON text with DEL, the C1 controls and the bidirectional controls
// written as \uNNNN (the JSON writer leaves them as they are); the rest is
// unchanged, so it stays valid JSON of the same value.
std::string terminal_json(std::string_view json);
