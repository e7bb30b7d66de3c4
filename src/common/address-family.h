// SPDX-License-Identifier: GPL-2.0-or-later
// The address families a run follows: both, or the one of -4 or -6.
#pragma once

#include <gio/gio.h>

// "IPv4" or "IPv6" (G_SOCKET_FAMILY_INVALID: "IPv4 or IPv6").
const char *family_name(GSocketFamily family);

#include <string>

// "interface eth0 has no IPv4 address": what an interface lacks for family
// (G_SOCKET_FAMILY_INVALID: "no IPv4 or IPv6 address").
std::string no_address_text(const char *interface, GSocketFamily family);

// The family that -4 (ipv4) and -6 (ipv6) ask for, G_SOCKET_FAMILY_INVALID
// for both when neither is given; false with the error set
// (G_OPTION_ERROR_BAD_VALUE) when both are.
bool chosen_family(gboolean ipv4, gboolean ipv6, GSocketFamily *family, GError **error);
