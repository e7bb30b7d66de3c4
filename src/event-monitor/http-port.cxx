// SPDX-License-Identifier: GPL-2.0-or-later
#include "http-port.h"

#include <gio/gio.h>

// The library picks each context's port on one address and then binds it on
// the context's own, where a connection of any program can already hold it
// (a quarter of all contexts failed beside a few thousand connections); the
// context manager then leaves that network unfollowed with only a warning.
// A port that the kernel gives out for the wildcard address, without
// address reuse, is held by nothing on any address.
guint free_http_port()
{
    g_autoptr(GSocket) socket =
        g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
    if (socket == nullptr)
        return 0;
    g_autoptr(GInetAddress) any = g_inet_address_new_any(G_SOCKET_FAMILY_IPV4);
    g_autoptr(GSocketAddress) wildcard = g_inet_socket_address_new(any, 0);
    if (!g_socket_bind(socket, wildcard, FALSE, nullptr))
        return 0;
    g_autoptr(GSocketAddress) bound = g_socket_get_local_address(socket, nullptr);
    if (bound == nullptr)
        return 0;
    return g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
}
