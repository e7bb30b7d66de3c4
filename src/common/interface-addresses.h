// SPDX-License-Identifier: GPL-2.0-or-later
// The addresses the machine's interfaces have now, as the kernel tells.
#pragma once

#include <gio/gio.h>

#include <map>
#include <string>
#include <vector>

// Whether SSDP can go through a context on this address: all but IPv6's
// loopback (::1), through which Linux routes no multicast; a context there
// could neither search nor hear an announcement, and each of its searches
// would fail with a warning. The addresses below leave it out.
bool carries_ssdp(const char *ip);

// By interface name, the addresses of family (G_SOCKET_FAMILY_INVALID:
// of both) of interfaces that are up and running (their link is there), in
// the kernel's order. An IPv6 address is written without its zone, as
// GSSDP gives a context's host address ("fe80::1", not "fe80::1%eth0").
std::map<std::string, std::vector<std::string>> running_addresses(GSocketFamily family);

// The addresses of family (G_SOCKET_FAMILY_INVALID: of both) of the
// interface while it is up, its link there or not, in the kernel's order
// and written as running_addresses writes them; none when it is down.
std::vector<std::string> up_addresses(const char *interface, GSocketFamily family);

// Whether the interface has an address of family (G_SOCKET_FAMILY_INVALID:
// of either), up or not; true when the kernel cannot be asked, since then
// there is nothing to say.
bool has_address(const char *interface, GSocketFamily family);
