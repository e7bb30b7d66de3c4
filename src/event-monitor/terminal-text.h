// SPDX-License-Identifier: GPL-2.0-or-later
// Text from devices, made safe to show on a terminal.
#pragma once

#include <string>
#include <string_view>

// Whether standard output is a terminal (looked at once).
bool output_is_terminal();

// The text with every control character but line feed and tab escaped:
// CR as \r, the rest of C0, DEL and the C1 controls (U+0080 to U+009F) as
// \xNN, and each byte that is not UTF-8 as \xNN too, so that a device
// cannot move the cursor or start an escape sequence.
std::string terminal_text(std::string_view text);

// JSON text with DEL and the C1 controls written as \u00NN (the JSON
// writer leaves them as they are); the rest is unchanged, so it stays valid
// JSON of the same value.
std::string terminal_json(std::string_view json);
