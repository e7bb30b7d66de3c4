// SPDX-License-Identifier: GPL-2.0-or-later
#include "terminal-text.h"

#include <glib.h>

#include <cstring>

namespace {

void append_escape(std::string &out, gunichar c)
{
    switch (c) {
    case '\n':
        out += "\\n";
        return;
    case '\r':
        out += "\\r";
        return;
    case '\t':
        out += "\\t";
        return;
    default:
        // Callers pass a control character or a single raw byte, so c is at most 0xff and the
        // result, such as \x1b, takes four characters plus the terminator.
        char code[8];
        g_snprintf(code, sizeof code, "\\x%02x", c);
        out += code;
    }
}

bool is_control(gunichar c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

} // namespace

std::string terminal_text(const char *text)
{
    if (text == nullptr)
        return "(null)";
    std::string out;
    const char *end = text + strlen(text);
    for (const char *at = text; at < end;) {
        const gunichar c = g_utf8_get_char_validated(at, end - at);
        // -1 marks an invalid sequence, -2 one cut off by the end of the text.
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            // Not UTF-8: a raw byte such as 0x9b is a CSI to 8-bit terminals.
            append_escape(out, static_cast<guchar>(*at));
            // Skipping a single byte lets decoding resume at the next one, so valid text after a
            // bad byte is kept.
            at++;
            continue;
        }
        const char *next = g_utf8_next_char(at);
        if (is_control(c))
            append_escape(out, c);
        else
            out.append(at, next);
        at = next;
    }
    return out;
}
