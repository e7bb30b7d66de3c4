// SPDX-License-Identifier: GPL-2.0-or-later
// A socket's address as text.
#include "socket-address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

std::string ip_text(const sockaddr *address)
{
    char text[INET6_ADDRSTRLEN] = "";
    const char *written = nullptr;
    if (address != nullptr && address->sa_family == AF_INET) {
        const auto *ipv4 = reinterpret_cast<const sockaddr_in *>(address);
        written = inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text);
    } else if (address != nullptr && address->sa_family == AF_INET6) {
        const in6_addr &ipv6 = reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr;
        // inet_ntop writes no zone: it names one of our interfaces.
        if (IN6_IS_ADDR_V4MAPPED(&ipv6))
            written = inet_ntop(AF_INET, &ipv6.s6_addr[12], text, sizeof text);
        else
            written = inet_ntop(AF_INET6, &ipv6, text, sizeof text);
    }
    return written != nullptr ? std::string(text) : std::string();
}
