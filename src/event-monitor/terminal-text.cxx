// SPDX-License-Identifier: GPL-2.0-or-later
// Text from devices, made safe to show on a terminal.
#include "terminal-text.h"

#include <unistd.h>

#include <glib.h>

namespace {

bool is_control(gunichar c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

void append_escape(std::string &out, unsigned code)
{
    if (code == '\r') {
        out += "\\r";
        return;
    }
    char written[8];
    g_snprintf(written, sizeof written, "\\x%02x", code);
    out += written;
}

// JSON's own escape: the writer has escaped C0 already, and made the text
// valid UTF-8, so only DEL and C1 are left.
void append_json_escape(std::string &out, unsigned code)
{
    char written[8];
    g_snprintf(written, sizeof written, "\\u%04x", code);
    out += written;
}

// The text with escape(out, code) in place of each control character but
// line feed and tab, code being the character or the byte that is not UTF-8.
std::string escaped(std::string_view text, void (*escape)(std::string &out, unsigned code))
{
    std::string out;
    out.reserve(text.size());
    const char *at = text.data();
    const char *end = at + text.size();
    while (at < end) {
        gunichar c = g_utf8_get_char_validated(at, end - at);
        if (c == gunichar(-1) || c == gunichar(-2)) {
            // A raw byte such as 0x9b is a CSI to an 8-bit terminal.
            escape(out, unsigned(static_cast<unsigned char>(*at)));
            at++;
            continue;
        }
        const char *next = g_utf8_next_char(at);
        if (c != '\n' && c != '\t' && is_control(c))
            escape(out, unsigned(c));
        else
            out.append(at, next);
        at = next;
    }
    return out;
}

}  // namespace

bool output_is_terminal()
{
    static const bool terminal = isatty(STDOUT_FILENO);
    return terminal;
}

std::string terminal_text(std::string_view text)
{
    return escaped(text, append_escape);
}

std::string terminal_json(std::string_view json)
{
    return escaped(json, append_json_escape);
}
