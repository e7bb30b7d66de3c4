// SPDX-License-Identifier: GPL-2.0-or-later
// The addresses the machine's interfaces have now, as the kernel tells.
#pragma once

#include <gio/gio.h>

#include <map>
#include <string>
#include <vector>

// By interface name, the addresses of family (G_SOCKET_FAMILY_INVALID:
// of both) of interfaces that are up and running (their link is there), in
// the kernel's order. An IPv6 address is written without its zone, as
// GSSDP gives a context's host address ("fe80::1", not "fe80::1%eth0").
std::map<std::string, std::vector<std::string>> running_addresses(GSocketFamily family);

// Whether the interface has an address of family (G_SOCKET_FAMILY_INVALID:
// of either), up or not; true when the kernel cannot be asked, since then
// there is nothing to say.
bool has_address(const char *interface, GSocketFamily family);
