// SPDX-License-Identifier: GPL-2.0-or-later
// The command line: the output format and what to follow.
#pragma once

// Parses the command line. On a bad one, prints why on standard error and
// returns false; --help prints the help and exits on its own.
bool parse_options(int *argc, char ***argv);

// Whether --version was given: the version is all to print.
bool version_asked();

// Releases what parse_options kept.
void free_options();

// Tells on standard error of each interface named on the command line
// that does not exist (yet).
void warn_of_missing_interfaces();

// Events as JSON Lines instead of the "|" separated line format.
bool json_output();

// Services of embedded devices too, at any depth.
bool follow_embedded_devices();

// Each change inside a LastChange value an event of its own.
bool expand_last_change();

// Whether a network context on this interface is followed.
bool interface_selected(const char *interface);

// Whether the services of the device with this UDN are followed.
bool device_selected(const char *udn);

// Whether a service is followed, by its service id or type.
bool service_selected(const char *service_id, const char *service_type);
