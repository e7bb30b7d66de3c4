// SPDX-License-Identifier: GPL-2.0-or-later
// The port for the HTTP server of a network context: one that is free.
#include "http-port.h"

#include <gio/gio.h>

// Left to itself, GUPnP picks a context's port on one address and then
// binds it on the context's own, where a connection of any program can
// already hold it (a quarter of all contexts failed beside a few thousand
// connections); the context then fails, and a context manager leaves that
// network unfollowed with only a warning. A port that the kernel hands out
// for the wildcard address, without address reuse, is held by nothing on
// any address; taken just before the context binds it, it is free there.
guint free_http_port()
{
    g_autoptr(GSocket) probe =
        g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
    if (probe == nullptr)
        return 0;
    g_autoptr(GInetAddress) any = g_inet_address_new_any(G_SOCKET_FAMILY_IPV4);
    g_autoptr(GSocketAddress) wildcard = g_inet_socket_address_new(any, 0);
    if (!g_socket_bind(probe, wildcard, FALSE, nullptr))
        return 0;
    g_autoptr(GSocketAddress) bound = g_socket_get_local_address(probe, nullptr);
    if (bound == nullptr)
        return 0;
    return g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
}
