// SPDX-License-Identifier: GPL-2.0-or-later
// The broker of --mqtt.
#include "mqtt-url.h"

#include <charconv>

#include <glib.h>
#include <glib/gi18n.h>
#include <mosquitto.h>

namespace {

constexpr int MQTT_PORT = 1883;
constexpr int MQTTS_PORT = 8883;
constexpr const char *DEFAULT_PREFIX = "upnp";

// rest is written on a match alone. substr clamps its length, so a text shorter than start
// compares unequal.
bool starts_with(std::string_view text, std::string_view start, std::string_view &rest)
{
    if (text.substr(0, start.size()) != start)
        return false;
    rest = text.substr(start.size());
    return true;
}

bool parse_port(std::string_view text, int &port)
{
    const char *end = text.data() + text.size();
    auto [stop, failed] = std::from_chars(text.data(), end, port);
    // The number must fill the whole text: "1883x" stops early and is refused, "70000" is read but
    // is out of range, and an empty text or ":" holds no number.
    return failed == std::errc() && stop == end && port > 0 && port <= 65535;
}

// HOST[:PORT], HOST an IPv6 address in brackets or a name or IPv4 address.
bool parse_authority(std::string_view text, MqttUrl &url, std::string &error)
{
    std::string_view host = text;
    std::string_view port;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        // A close of 1 is "[]", brackets without an address.
        if (close == std::string_view::npos || close == 1) {
            error = _("an IPv6 address goes in brackets: mqtt://[ADDRESS]:PORT");
            return false;
        }
        host = text.substr(1, close - 1);
        std::string_view after = text.substr(close + 1);
        if (!after.empty() && !starts_with(after, ":", port)) {
            error = _("no port after the address in brackets");
            return false;
        }
        // An empty port means that none was given and the default stays. For "[::1]:" port
        // therefore becomes ":", which parse_port refuses.
        if (!after.empty() && port.empty())
            port = after;  // ":" alone: refused below
    } else if (const size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (port.empty())
            port = ":";
    }
    if (host.empty()) {
        error = _("no host");
        return false;
    }
    url.host = host;
    // Without a port url.port keeps the default of the scheme, which the caller must have set
    // before.
    if (!port.empty() && !parse_port(port, url.port)) {
        error = _("the port is not a number from 1 to 65535");
        return false;
    }
    return true;
}

bool parse_prefix(std::string_view path, MqttUrl &url, std::string &error)
{
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    // "/home/upnp/" becomes "home/upnp"; no path, or slashes alone, gives the default.
    url.prefix = path.empty() ? DEFAULT_PREFIX : std::string(path);
    // The prefix goes into the topics as it stands, without topic_level, so wildcards and invalid
    // UTF-8 have to be refused here.
    if (mosquitto_pub_topic_check(url.prefix.c_str()) != MOSQ_ERR_SUCCESS ||
        mosquitto_validate_utf8(url.prefix.c_str(), int(url.prefix.size())) != MOSQ_ERR_SUCCESS) {
        error = _("the topic prefix may not hold '+', '#' or text that is not UTF-8");
        return false;
    }
    return true;
}

}  // namespace

std::string MqttUrl::display() const
{
    // host is kept without brackets, so a colon in it brings them back: "::1" is shown as
    // "[::1]:1883". The user is left out.
    const bool bracketed = host.find(':') != std::string::npos;
    return std::string(tls ? "mqtts://" : "mqtt://") + (bracketed ? "[" : "") + host +
           (bracketed ? "]" : "") + ":" + std::to_string(port);
}

std::optional<MqttUrl> parse_mqtt_url(std::string_view text, std::string &error)
{
    MqttUrl url;
    std::string_view rest;
    if (starts_with(text, "mqtts://", rest)) {
        url.tls = true;
    } else if (!starts_with(text, "mqtt://", rest)) {
        error = _("the URL starts with mqtt:// or mqtts://");
        return std::nullopt;
    }
    // The path is split off before "@" is looked for, so an "@" in the prefix is not taken for the
    // end of a user. Without a slash, substr up to npos takes the whole rest.
    const size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    std::string_view path = slash == std::string_view::npos ? "" : rest.substr(slash);
    // The last "@" ends the user: in "a@b@host" the user is "a@b" and the host "host".
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view user = authority.substr(0, at);
        if (user.find(':') != std::string_view::npos) {
            error = _("a password is never taken from the command line: give it in "
                      "--mqtt-password-file or MQTT_PASSWORD");
            return std::nullopt;
        }
        if (user.empty()) {
            error = _("no user before '@'");
            return std::nullopt;
        }
        url.user = user;
        authority = authority.substr(at + 1);
    }
    // Set before parse_authority, which replaces it only when the URL names a port.
    url.port = url.tls ? MQTTS_PORT : MQTT_PORT;
    if (!parse_authority(authority, url, error) || !parse_prefix(path, url, error))
        return std::nullopt;
    return url;
}
