// SPDX-License-Identifier: GPL-2.0-or-later
// A socket's address as text, the way addresses are shown to users.
#pragma once

#include <sys/socket.h>

#include <string>

// The IP address of an IPv4 or IPv6 socket address without port or zone
// ("fe80::1", "192.168.1.5"); an IPv4 address mapped into IPv6 as the IPv4
// address it is. Empty for any other family.
std::string ip_text(const sockaddr *address);
