// SPDX-License-Identifier: GPL-2.0-or-later
// The MQTT topics of the events and of availability.
#include "mqtt-topics.h"

#include <glib.h>

namespace {

// True for a byte that stays as it is. The cast keeps bytes from 0x80 up positive where char is
// signed. '%' is not plain, so a text that already holds "%2F" becomes "%252F" and cannot share a
// topic with one that holds "/".
bool plain(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte != 0x7f && c != '/' && c != '+' && c != '#' && c != '%';
}

bool refused(gunichar c)
{
    // The mask matches the last two code points of each plane: 0x1FFFE & 0xFFFE is 0xFFFE.
    return c < 0xa0 || (c >= 0xfdd0 && c <= 0xfdef) || (c & 0xfffe) == 0xfffe;
}

void encode_byte(std::string &into, unsigned char byte)
{
    // '/' is 0x2F: HEX[2] and HEX[15] give "%2F".
    static constexpr char HEX[] = "0123456789ABCDEF";
    into += '%';
    into += HEX[byte >> 4];
    into += HEX[byte & 0xf];
}

}  // namespace

std::string topic_level(std::string_view text)
{
    std::string level;
    level.reserve(text.size());
    const char *end = text.data() + text.size();
    for (const char *at = text.data(); at < end;) {
        if (static_cast<unsigned char>(*at) < 0x80) {
            if (plain(*at))
                level += *at;
            else
                encode_byte(level, static_cast<unsigned char>(*at));
            at++;
            continue;
        }
        // A whole character as it is, unless it is one a broker refuses (a
        // C1 control, a noncharacter); every byte of an invalid sequence
        // alone.
        const gunichar c = g_utf8_get_char_validated(at, end - at);
        // Minus 1 is an invalid sequence, minus 2 one cut off by the end. One byte is taken, and
        // decoding starts again at the next.
        if (c == gunichar(-1) || c == gunichar(-2)) {
            encode_byte(level, static_cast<unsigned char>(*at++));
            continue;
        }
        const char *next = g_utf8_next_char(at);
        for (; at < next; at++) {
            if (refused(c))
                encode_byte(level, static_cast<unsigned char>(*at));
            else
                level += *at;
        }
    }
    return level;
}

std::string event_topic(const std::string &prefix, std::string_view udn,
                        std::string_view service_id, std::string_view variable)
{
    // The prefix is not encoded: its own "/" separate levels, as in "home/upnp".
    return prefix + "/" + topic_level(udn) + "/" + topic_level(service_id) + "/" +
           topic_level(variable);
}

std::string device_status_topic(const std::string &prefix, std::string_view udn)
{
    return prefix + "/" + topic_level(udn) + "/status";
}

std::string monitor_status_topic(const std::string &prefix, std::string_view host_name)
{
    return prefix + "/monitor/" + topic_level(host_name) + "/status";
}
