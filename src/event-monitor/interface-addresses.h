// SPDX-License-Identifier: GPL-2.0-or-later
// The IPv4 addresses the machine's interfaces have now, as the kernel tells.
#pragma once

#include <map>
#include <string>
#include <vector>

// By interface name, those of interfaces that are up and running (their
// link is there), in the kernel's order.
std::map<std::string, std::vector<std::string>> running_ipv4_addresses();
