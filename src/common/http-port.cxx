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
namespace {

// The port the kernel hands out for the wildcard address of family, 0 when
// it cannot.
guint wildcard_port(GSocketFamily family)
{
    g_autoptr(GSocket) probe =
        g_socket_new(family, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
    if (probe == nullptr)
        return 0;
    g_autoptr(GInetAddress) any = g_inet_address_new_any(family);
    g_autoptr(GSocketAddress) wildcard = g_inet_socket_address_new(any, 0);
    if (!g_socket_bind(probe, wildcard, FALSE, nullptr))
        return 0;
    g_autoptr(GSocketAddress) bound = g_socket_get_local_address(probe, nullptr);
    if (bound == nullptr)
        return 0;
    return g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
}

}  // namespace

// The IPv6 wildcard takes IPv4 too (GIO binds it dual-stack), so its port
// is free on the addresses of both families; IPv4's where the machine has
// no IPv6.
guint free_http_port()
{
    guint port = wildcard_port(G_SOCKET_FAMILY_IPV6);
    return port != 0 ? port : wildcard_port(G_SOCKET_FAMILY_IPV4);
}
