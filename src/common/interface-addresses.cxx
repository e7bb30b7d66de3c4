// SPDX-License-Identifier: GPL-2.0-or-later
// The addresses the machine's interfaces have now.
#include "interface-addresses.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <cstring>
#include <memory>

#include "socket-address.h"

namespace {

// Answers questions about the machine's addresses from getifaddrs. Each query takes a fresh list,
// walks it with of_family as the common filter and adds its own test of flags or name. The list is
// freed as the query returns, so names and addresses leave it as copied strings.
struct AddressesFree {
    void operator()(ifaddrs *addresses) const { freeifaddrs(addresses); }
};

using AddressList = std::unique_ptr<ifaddrs, AddressesFree>;

AddressList interface_address_list()
{
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return nullptr;
    return AddressList(list);
}

bool of_family(const ifaddrs *entry, GSocketFamily family)
{
    // An interface can be listed without an address, so that is tested before anything reads it.
    // carries_ssdp lets through a text that is no address; the family tests below are what drop
    // entries of other kinds.
    if (entry->ifa_addr == nullptr || !carries_ssdp(ip_text(entry->ifa_addr).c_str()))
        return false;
    int kind = entry->ifa_addr->sa_family;
    if (family == G_SOCKET_FAMILY_INVALID)
        return kind == AF_INET || kind == AF_INET6;
    return kind == (family == G_SOCKET_FAMILY_IPV6 ? AF_INET6 : AF_INET);
}

}  // namespace

bool carries_ssdp(const char *ip)
{
    g_autoptr(GInetAddress) address = g_inet_address_new_from_string(ip);
    return address == nullptr || g_inet_address_get_family(address) != G_SOCKET_FAMILY_IPV6 ||
           g_inet_address_get_is_loopback(address) == 0;
}

std::map<std::string, std::vector<std::string>> running_addresses(GSocketFamily family)
{
    std::map<std::string, std::vector<std::string>> found;
    AddressList list = interface_address_list();
    constexpr unsigned RUNNING = IFF_UP | IFF_RUNNING;
    for (ifaddrs *entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
        // Compared with the whole mask, not with 0: an interface that is up without a link has one
        // of the two bits and must not pass.
        if (!of_family(entry, family) || (entry->ifa_flags & RUNNING) != RUNNING)
            continue;
        std::string text = ip_text(entry->ifa_addr);
        // The map gets a name with its first address, so an interface without a matching one is
        // absent, not there with an empty list.
        if (!text.empty())
            found[entry->ifa_name].push_back(std::move(text));
    }
    return found;
}

std::vector<std::string> up_addresses(const char *interface, GSocketFamily family)
{
    std::vector<std::string> found;
    AddressList list = interface_address_list();
    for (ifaddrs *entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
        if (!of_family(entry, family) || (entry->ifa_flags & IFF_UP) == 0 ||
            std::strcmp(entry->ifa_name, interface) != 0)
            continue;
        std::string text = ip_text(entry->ifa_addr);
        if (!text.empty())
            found.push_back(std::move(text));
    }
    return found;
}

bool has_address(const char *interface, GSocketFamily family)
{
    AddressList list = interface_address_list();
    if (!list)
        return true;
    for (const ifaddrs *entry = list.get(); entry != nullptr; entry = entry->ifa_next)
        if (of_family(entry, family) && std::strcmp(entry->ifa_name, interface) == 0)
            return true;
    return false;
}
