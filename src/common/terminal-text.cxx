// SPDX-License-Identifier: GPL-2.0-or-later
// Text from the network or the command line, made safe to show on a
// terminal: it cannot move the cursor, end a line or start an escape
// sequence.
#include "terminal-text.h"

#include <unistd.h>

#include <glib.h>

namespace {

// The bidirectional embeddings, overrides and isolates (U+202A to U+202E,
// U+2066 to U+2069) reorder what follows them on the screen: a name could
// show as another one, or hide what comes after it.
bool is_control(gunichar c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || (c >= 0x202a && c <= 0x202e) ||
           (c >= 0x2066 && c <= 0x2069);
}

// code is the control character, or the byte that is not UTF-8.
using Escape = void (*)(std::string &out, unsigned code);

void append_escape(std::string &out, unsigned code)
{
    switch (code) {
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
        char written[8];
        g_snprintf(written, sizeof written, code > 0xff ? "\\u%04x" : "\\x%02x", code);
        out += written;
    }
}

// JSON's own escape: the writer has escaped C0 already, and made the text
// valid UTF-8, so only DEL, C1 and the bidirectional controls are left.
void append_json_escape(std::string &out, unsigned code)
{
    char written[8];
    g_snprintf(written, sizeof written, "\\u%04x", code);
    out += written;
}

enum class LineBreaks { ESCAPED, KEPT };

// The one walk over the text: escape(out, code) in place of each control
// character (but line feed and tab where they are kept) and of each byte
// that is not UTF-8.
std::string escaped(std::string_view text, LineBreaks line_breaks, Escape escape)
{
    std::string out;
    out.reserve(text.size());
    const char *at = text.data();
    const char *end = at + text.size();
    while (at < end) {
        const gunichar c = g_utf8_get_char_validated(at, end - at);
        if (c == gunichar(-1) || c == gunichar(-2)) {
            // A raw byte such as 0x9b is a CSI to an 8-bit terminal.
            escape(out, unsigned(static_cast<unsigned char>(*at)));
            at++;
            continue;
        }
        const char *next = g_utf8_next_char(at);
        const bool kept = line_breaks == LineBreaks::KEPT && (c == '\n' || c == '\t');
        if (is_control(c) && !kept)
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
    static const bool terminal = isatty(STDOUT_FILENO) != 0;
    return terminal;
}

std::string one_line_text(std::string_view text)
{
    return escaped(text, LineBreaks::ESCAPED, append_escape);
}

std::string one_line_text(const char *text)
{
    return text != nullptr ? one_line_text(std::string_view(text)) : "(null)";
}

std::string multi_line_text(std::string_view text)
{
    return escaped(text, LineBreaks::KEPT, append_escape);
}

std::string terminal_json(std::string_view json)
{
    return escaped(json, LineBreaks::KEPT, append_json_escape);
}
