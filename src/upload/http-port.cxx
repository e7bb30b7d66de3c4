// SPDX-License-Identifier: GPL-2.0-or-later
#include "http-port.h"

#include <gio/gio.h>

// Left to itself, GUPnP draws a port at random and, when something holds it
// on the context's address, logs a warning and fails the context. A port
// the kernel hands out for 0.0.0.0 without address reuse is bound on no
// address at all; taken just before the context binds it, it is free there.
guint free_http_port()
{
    g_autoptr(GSocketAddress) anywhere = g_inet_socket_address_new_from_string("0.0.0.0", 0);
    g_autoptr(GSocket) probe = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
    if (probe == nullptr || anywhere == nullptr || !g_socket_bind(probe, anywhere, FALSE, nullptr))
        return 0;
    g_autoptr(GSocketAddress) taken = g_socket_get_local_address(probe, nullptr);
    return taken != nullptr ? g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(taken)) : 0;
}
