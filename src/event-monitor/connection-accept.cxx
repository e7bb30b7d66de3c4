// SPDX-License-Identifier: GPL-2.0-or-later
// The connections of a context's HTTP server, accepted by us for the
// connection guard and handed to the event receiver.
//
// libsoup's own watch of a listening socket ends for good the first time
// accepting fails, as it does when the process has no descriptor left: from
// then on no device's event message came in, though every descriptor had
// long been given back. Ours, when descriptors run short, pauses and tries
// again, and never ends while the server lives. The listening socket is
// ours alone: libsoup's descriptor of it is made a socket that listens to
// nothing, so its watch ends at its first turn, and every request is read
// by the receiver, none by libsoup.
#include "connection-guard.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gio/gnetworking.h>
#include <glib/gi18n.h>

#include <cerrno>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "event-receiver.h"
#include "owned.h"

namespace {

// GSocket's own backlog is 10: a burst of connections overflowed it while
// the server paused, and the next device's waited for the kernel's retry.
constexpr int LISTEN_BACKLOG = 1024;
// At most this many at once, so that the rest of the program has its turn.
constexpr int ACCEPTS_AT_ONCE = 64;
constexpr guint RETRY_MS = 200;   // when descriptors ran short
constexpr guint CLOSING_MS = 10;  // while the closed ones still hold theirs

std::string address_of(GSocket *socket)
{
    g_autoptr(GSocketAddress) local = g_socket_get_local_address(socket, nullptr);
    g_autofree char *text =
        local != nullptr ? g_socket_connectable_to_string(G_SOCKET_CONNECTABLE(local)) : nullptr;
    return text != nullptr ? text : "?";
}

}  // namespace

gboolean ConnectionGuard::rearm_cb(gpointer data)
{
    auto *watch = static_cast<Watch *>(data);
    watch->retry = 0;
    arm(*watch);
    return G_SOURCE_REMOVE;
}

// The source goes as the callback returns G_SOURCE_REMOVE.
gboolean ConnectionGuard::pause_watch(Watch &watch, guint delay_ms)
{
    g_clear_pointer(&watch.source, g_source_unref);
    watch.retry = g_timeout_add(delay_ms, rearm_cb, &watch);
    return G_SOURCE_REMOVE;
}

void ConnectionGuard::hand_over(Watch &watch, int fd, const sockaddr_storage &remote,
                                socklen_t length)
{
    if (watch.short_of_descriptors)
        g_log(G_LOG_DOMAIN, G_LOG_LEVEL_MESSAGE, _("Event server %s accepting connections again"),
              watch.address.c_str());
    watch.short_of_descriptors = false;
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    {
        track(fd, watch.server);
    }
    if (!watch.receiver->take(fd, reinterpret_cast<const sockaddr *>(&remote), length)) {
        untrack(fd);
    }
}

gboolean ConnectionGuard::ran_short(Watch &watch)
{
    if (!watch.short_of_descriptors)
        g_log(G_LOG_DOMAIN, G_LOG_LEVEL_WARNING,
              _("Event server %s cannot accept connections: too many open files; "
                "trying again every %u ms"),
              watch.address.c_str(), RETRY_MS);
    watch.short_of_descriptors = true;
    descriptors_ran_short();
    return pause_watch(watch, RETRY_MS);
}

gboolean ConnectionGuard::accept_cb(GSocket *listening, GIOCondition, gpointer data)
{
    auto &watch = *static_cast<Watch *>(data);
    gboolean more = watch.guard->accept_some(watch, listening);
    // What came with the connections is read in the same turn.
    watch.receiver->run();
    return more;
}

gboolean ConnectionGuard::accept_some(Watch &watch, GSocket *listening)
{
    for (int n = 0; n < ACCEPTS_AT_ONCE; n++) {
        bool room = false;
        {
            room = make_room_for_connection();
        }
        if (!room)
            return pause_watch(watch, CLOSING_MS);
        sockaddr_storage remote{};
        socklen_t length = sizeof remote;
        int fd = accept4(g_socket_get_fd(listening), reinterpret_cast<sockaddr *>(&remote), &length,
                         SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            hand_over(watch, fd, remote, length);
            continue;
        }
        switch (errno) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
            return G_SOURCE_CONTINUE;
        case EMFILE:
        case ENFILE:
            return ran_short(watch);
        case ENOBUFS:
        case ENOMEM:
            return pause_watch(watch, RETRY_MS);
        default:
            break;  // that connection is lost (ECONNABORTED, EPROTO...); the next may come
        }
    }
    return pause_watch(watch, 0);
}

void ConnectionGuard::arm(Watch &watch)
{
    watch.source = g_socket_create_source(watch.listening.get(), G_IO_IN, nullptr);
    // Connections first: each is a device waiting.
    g_source_set_priority(watch.source, G_PRIORITY_DEFAULT - 1);
    g_source_set_callback(watch.source, G_SOURCE_FUNC(accept_cb), &watch, nullptr);
    g_source_attach(watch.source, nullptr);
}

void ConnectionGuard::disarm(Watch &watch)
{
    if (watch.source != nullptr) {
        g_source_destroy(watch.source);
        g_clear_pointer(&watch.source, g_source_unref);
    }
    g_clear_handle_id(&watch.retry, g_source_remove);
}

void ConnectionGuard::server_gone_cb(gpointer guard, GObject *server)
{
    std::erase_if(static_cast<ConnectionGuard *>(guard)->watches_,
                  [server](const std::unique_ptr<Watch> &watch) {
                      if (G_OBJECT(watch->server) != server)
                          return false;
                      disarm(*watch);
                      return true;
                  });
}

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

void ConnectionGuard::accept_connections(SoupServer *server, EventReceiver &receiver)
{
    // libsoup learns the addresses of its listeners here, once.
    g_slist_free_full(soup_server_get_uris(server), reinterpret_cast<GDestroyNotify>(g_uri_unref));
    GSList *listeners = soup_server_get_listeners(server);
    for (GSList *item = listeners; item != nullptr; item = item->next) {
        Owned<GSocket> listening = take_listening_socket(G_SOCKET(item->data));
        if (!listening)
            continue;
        // Listening again sets the new backlog; GSocket allows its own
        // setting only before it listens.
        listen(g_socket_get_fd(listening.get()), LISTEN_BACKLOG);
        auto watch = std::make_unique<Watch>();
        watch->guard = this;
        watch->receiver = &receiver;
        watch->server = server;
        watch->address = address_of(listening.get());
        watch->listening = std::move(listening);
        arm(*watch);
        watches_.push_back(std::move(watch));
    }
    g_slist_free(listeners);
    g_object_weak_ref(G_OBJECT(server), server_gone_cb, this);
}
