// SPDX-License-Identifier: GPL-2.0-or-later
// The broker of --mqtt: mqtt://[USER@]HOST[:PORT][/PREFIX], or mqtts://
// for TLS. The password is never part of it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct MqttUrl {
    bool tls = false;
    std::string user;  // empty: no login
    std::string host;  // without the brackets of an IPv6 address
    int port = 0;
    std::string prefix;  // of every topic, without a "/" at either end

    // mqtt://HOST:PORT, what messages name the broker by.
    std::string display() const;
};

// The URL, or nullopt with the reason in error. The reason never quotes
// what came after a ":" in the part before "@", which would be a password.
std::optional<MqttUrl> parse_mqtt_url(std::string_view text, std::string &error);
