// SPDX-License-Identifier: GPL-2.0-or-later
// The command line of upnp-event-monitor: the output format and what to
// follow.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "exit-status.h"
#include "mqtt-url.h"

struct Options {
    // Events as JSON Lines instead of the "|" separated line format.
    bool json = false;
    // Services of embedded devices too, as deep as the description was read.
    bool embedded = false;
    // Each change inside a LastChange value an event of its own.
    bool expand = false;
    // The monitor's own notes on standard error.
    bool verbose = false;
    // What to follow; empty: everything.
    std::vector<std::string> udns;
    std::vector<std::string> services;
    std::vector<std::string> interfaces;
    // The address family of -4 or -6; G_SOCKET_FAMILY_INVALID: both.
    GSocketFamily family = G_SOCKET_FAMILY_INVALID;
    // The broker the events are published to, with what it takes.
    std::optional<MqttUrl> mqtt;
    std::string mqtt_ca_file;
    std::string mqtt_password;  // from --mqtt-password-file or MQTT_PASSWORD
    // The events to the broker alone, not to standard output.
    bool quiet = false;

    // Whether a network context on this interface is followed.
    bool interface_selected(const char *interface) const;
    // Whether the services of the device with this UDN are followed: -u
    // takes a UDN with or without "uuid:", in any case.
    bool device_selected(const char *udn) const;
    // Whether a service is followed, by its service id or type.
    bool service_selected(const char *service_id, const char *service_type) const;
};

// Whether a service has the id or type asked for; a type asked without its
// version matches every version.
bool service_matches(const std::string &wanted, const char *service_id, const char *service_type);

// Fills options from the command line. A status when the run ends here:
// --help or --version answered, or a command line that could not be parsed
// (the reason is on standard error).
std::optional<ExitStatus> parse_options(int argc, char **argv, Options &options);

// Tells on standard error of each interface named on the command line
// that does not exist (yet), or has no address of the family followed.
void warn_of_missing_interfaces(const Options &options);
