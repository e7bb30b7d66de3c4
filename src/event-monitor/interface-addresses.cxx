// SPDX-License-Identifier: GPL-2.0-or-later
// The IPv4 addresses the machine's interfaces have now.
#include "interface-addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <memory>

namespace {

struct AddressesFree {
    void operator()(ifaddrs *addresses) const { freeifaddrs(addresses); }
};

}  // namespace

// The map is empty both when the list cannot be had and when no interface qualifies; the caller
// cannot tell these apart.
std::map<std::string, std::vector<std::string>> running_ipv4_addresses()
{
    std::map<std::string, std::vector<std::string>> found;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return found;
    // Taken over only after getifaddrs succeeded, as the list is undefined otherwise.
    std::unique_ptr<ifaddrs, AddressesFree> held(list);
    constexpr unsigned RUNNING = IFF_UP | IFF_RUNNING;
    for (ifaddrs *entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An entry may carry no address at all, so null is ruled out before the family is read.
        // Both flags must be set.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
            (entry->ifa_flags & RUNNING) != RUNNING)
            continue;
        char text[INET_ADDRSTRLEN] = "";
        const auto *address = reinterpret_cast<const sockaddr_in *>(entry->ifa_addr);
        // An interface with several addresses has an entry for each, gathered here under one name.
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr)
            found[entry->ifa_name].push_back(text);
    }
    return found;
}
