#include "http-port.h"

#include <gio/gio.h>

// Left to itself, GUPnP draws a port at random and, when something holds it
// on the context's address, logs a warning and fails the context. The
// kernel gives out a port for the wildcard address, without address reuse,
// only when no address has it bound; taken just before the context binds
// it, it is free there.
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
