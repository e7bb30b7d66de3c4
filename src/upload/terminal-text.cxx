#include "terminal-text.h"

#include <glib.h>

namespace {

void append_hex(std::string &out, const char *prefix, unsigned value, int digits)
{
    char buffer[16];
    g_snprintf(buffer, sizeof buffer, "%s%0*x", prefix, digits, value);
    out += buffer;
}

void append_control(std::string &out, unsigned char byte)
{
    switch (byte) {
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default: append_hex(out, "\\x", byte, 2); break;
    }
}

} // namespace

std::string terminal_text(const char *text)
{
    std::string out;
    if (text == nullptr)
        return out;
    for (const char *at = text; *at != '\0';) {
        const auto byte = static_cast<unsigned char>(*at);
        if (byte < 0x20 || byte == 0x7f) {
            append_control(out, byte);
            at++;
            continue;
        }
        if (byte < 0x80) {
            out += *at++;
            continue;
        }
        // Multi-byte: a valid UTF-8 character is kept unless it is a C1
        // control; an invalid byte is kept unless it is one on its own.
        const char *end = g_utf8_find_next_char(at, nullptr);
        const gunichar c = g_utf8_get_char_validated(at, end - at);
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            if (byte <= 0x9f)
                append_hex(out, "\\x", byte, 2);
            else
                out += *at;
            at++;
            continue;
        }
        if (c >= 0x80 && c <= 0x9f)
            append_hex(out, "\\u", c, 4);
        else
            out.append(at, end);
        at = end;
    }
    return out;
}
