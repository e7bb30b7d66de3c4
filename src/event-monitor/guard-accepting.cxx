// SPDX-License-Identifier: GPL-2.0-or-later
// The connections of a context's HTTP server, accepted by us for the
// connection guard and handed to the event receiver.
//
// The listening socket is ours alone: accepted from by an AcceptWatch, so
// that no lack of descriptors ends accepting, and libsoup's descriptor of it
// made a socket that listens to nothing, so its watch ends at its first turn
// and every request is read by the receiver, none by libsoup.
#include "connection-guard.h"

#include <fcntl.h>
#include <unistd.h>

#include <glib/gi18n.h>

#include <memory>
#include <string>
#include <utility>

#include "event-receiver.h"
#include "owned.h"

namespace {

// Ours: a descriptor of its own. libsoup's: a socket that is not listening,
// on which its watch fails at once and ends. libsoup keeps telling the
// address it learned first.
Owned<GSocket> take_listening_socket(GSocket *listening)
{
    int fd = g_socket_get_fd(listening);
    int ours = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (ours < 0)
        return nullptr;
    Owned<GSocket> socket(g_socket_new_from_fd(ours, nullptr));
    if (!socket) {
        close(ours);
        return nullptr;
    }
    int family = g_socket_get_family(listening) == G_SOCKET_FAMILY_IPV6 ? AF_INET6 : AF_INET;
    int idle = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (idle >= 0) {
        dup3(idle, fd, O_CLOEXEC);
        close(idle);
    }
    return socket;
}

}  // namespace

void ConnectionGuard::hand_over(SoupServer *server, EventReceiver &receiver, int fd,
                                const sockaddr *remote, socklen_t length)
{
    track(fd, server);
    if (!receiver.take(fd, remote, length))
        untrack(fd);
}

AcceptWatch::Events ConnectionGuard::accept_events(SoupServer *server, EventReceiver &receiver)
{
    AcceptWatch::Events events;
    events.room_for_one = [this] { return make_room_for_connection(); };
    events.take = [this, server, &receiver](int fd, const sockaddr *remote, socklen_t length) {
        hand_over(server, receiver, fd, remote, length);
    };
    // What came with the connections is read in the same turn.
    events.after_batch = [&receiver] { receiver.run(); };
    events.ran_short = [this](const std::string &address, guint retry_ms) {
        g_log(G_LOG_DOMAIN, G_LOG_LEVEL_WARNING,
              _("Event server %s cannot accept connections: too many open files; "
                "trying again every %u ms"),
              address.c_str(), retry_ms);
        descriptors_ran_short();
    };
    events.accepting_again = [](const std::string &address) {
        g_log(G_LOG_DOMAIN, G_LOG_LEVEL_MESSAGE, _("Event server %s accepting connections again"),
              address.c_str());
    };
    return events;
}

void ConnectionGuard::server_gone_cb(gpointer guard, GObject *server)
{
    std::erase_if(static_cast<ConnectionGuard *>(guard)->watches_,
                  [server](const Watch &watch) { return G_OBJECT(watch.server) == server; });
}

void ConnectionGuard::accept_connections(SoupServer *server, EventReceiver &receiver)
{
    // libsoup learns the addresses of its listeners here, once.
    g_slist_free_full(soup_server_get_uris(server), reinterpret_cast<GDestroyNotify>(g_uri_unref));
    GSList *listeners = soup_server_get_listeners(server);
    for (GSList *item = listeners; item != nullptr; item = item->next) {
        Owned<GSocket> listening = take_listening_socket(G_SOCKET(item->data));
        if (!listening)
            continue;
        watches_.push_back(Watch{
            server,
            std::make_unique<AcceptWatch>(listening.get(), accept_events(server, receiver))});
    }
    g_slist_free(listeners);
    g_object_weak_ref(G_OBJECT(server), server_gone_cb, this);
}
