// SPDX-License-Identifier: GPL-2.0-or-later
// Room in the SSDP sockets' receive buffers for a burst of answers.
//
// GSSDP does not hand out its sockets. A client has three, all UDP: one
// bound to the client's address and port 1900, one to that address and
// the port its searches go out from (the answers come to it), one to the
// multicast group and port 1900 (the announcements). Each is one of the
// process's own descriptors and is found by its local address; the
// multicast sockets of all clients share that address, and each gets the
// larger buffer.
#include "ssdp-receive-buffers.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>

namespace {

constexpr guint16 SSDP_PORT = 1900;
// An answer is some 300 bytes, and the kernel counts it at its buffer's
// full size, about 1 KiB on loopback and 2 KiB off an Ethernet card; the
// kernel doubles what it is asked for its own bookkeeping. This holds
// some 3,000 to 8,000 answers.
constexpr int WANTED_BYTES = 4 << 20;

bool is_udp(int fd)
{
    int type = 0, protocol = 0;
    socklen_t length = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_DGRAM)
        return false;
    length = sizeof protocol;
    return getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &length) == 0 &&
           protocol == IPPROTO_UDP;
}

// The client's own address (either port), or a multicast group on 1900.
bool is_ssdp_socket_of(int fd, GInetAddress *host)
{
    sockaddr_storage native{};
    socklen_t length = sizeof native;
    if (!is_udp(fd) || getsockname(fd, reinterpret_cast<sockaddr *>(&native), &length) != 0)
        return false;
    g_autoptr(GSocketAddress) local = g_socket_address_new_from_native(&native, length);
    if (!G_IS_INET_SOCKET_ADDRESS(local))
        return false;
    auto *inet = G_INET_SOCKET_ADDRESS(local);
    GInetAddress *address = g_inet_socket_address_get_address(inet);
    return (g_inet_address_equal(address, host) != 0) ||
           ((g_inet_address_get_is_multicast(address) != 0) &&
            g_inet_socket_address_get_port(inet) == SSDP_PORT);
}

int receive_buffer(int fd)
{
    int bytes = 0;
    socklen_t length = sizeof bytes;
    return getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, &length) == 0 ? bytes : 0;
}

// Past net.core.rmem_max only with CAP_NET_ADMIN (SO_RCVBUFFORCE); without
// it, up to that limit. The kernel reports twice what it was asked.
void enlarge(int fd)
{
    if (receive_buffer(fd) >= 2 * WANTED_BYTES ||
        setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &WANTED_BYTES, sizeof WANTED_BYTES) == 0)
        return;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &WANTED_BYTES, sizeof WANTED_BYTES);
}

}  // namespace

void enlarge_receive_buffers(GSSDPClient *client)
{
    g_autoptr(GInetAddress) host = gssdp_client_get_address(client);
    g_autoptr(GDir) descriptors = g_dir_open("/proc/self/fd", 0, nullptr);
    if ((host == nullptr) || (descriptors == nullptr))
        return;
    while (const char *name = g_dir_read_name(descriptors)) {
        int fd = std::atoi(name);
        if (is_ssdp_socket_of(fd, host))
            enlarge(fd);
    }
}
