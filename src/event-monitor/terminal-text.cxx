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
    char escaped[8];
    g_snprintf(escaped, sizeof escaped, "\\x%02x", code);
    out += escaped;
}

// Calls keep(from, to) for text to keep and escape(code) for what is not,
// code being the character or the byte that is not UTF-8.
template <typename Keep, typename Escape>
void walk(std::string_view text, Keep keep, Escape escape)
{
    const char *at = text.data();
    const char *end = at + text.size();
    while (at < end) {
        gunichar c = g_utf8_get_char_validated(at, end - at);
        if (c == gunichar(-1) || c == gunichar(-2)) {
            // A raw byte such as 0x9b is a CSI to an 8-bit terminal.
            escape(unsigned(static_cast<unsigned char>(*at)));
            at++;
            continue;
        }
        const char *next = g_utf8_next_char(at);
        if (c != '\n' && c != '\t' && is_control(c))
            escape(unsigned(c));
        else
            keep(at, next);
        at = next;
    }
}

}  // namespace

bool output_is_terminal()
{
    static const bool terminal = isatty(STDOUT_FILENO);
    return terminal;
}

std::string terminal_text(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    walk(
        text, [&out](const char *from, const char *to) { out.append(from, to); },
        [&out](unsigned code) { append_escape(out, code); });
    return out;
}

std::string terminal_json(std::string_view json)
{
    std::string out;
    out.reserve(json.size());
    walk(
        json, [&out](const char *from, const char *to) { out.append(from, to); },
        [&out](unsigned code) {
            // The writer has escaped C0 already, and made the text valid UTF-8.
            char escaped[8];
            g_snprintf(escaped, sizeof escaped, "\\u%04x", code);
            out += escaped;
        });
    return out;
}
