// SPDX-License-Identifier: GPL-2.0-or-later
// Accepting the connections of a SoupServer ourselves, and owning their
// sockets until the connections end.
#include "connection-accept.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace {

// GSocket's own backlog is 10: a burst of connections overflowed it while
// the server paused, and the next client waited for the kernel's retry.
constexpr int LISTEN_BACKLOG = 1024;
// At most this many at once, so that the rest of the program has its turn.
constexpr int ACCEPTS_AT_ONCE = 64;
constexpr guint RETRY_MS = 200;   // when descriptors ran short
constexpr guint NO_ROOM_MS = 10;  // while the owner makes room

// Only this libsoup keeps the reference; dropped in another, it would be
// one too many.
bool keeps_accepted_sockets()
{
    return soup_get_major_version() == 3 && soup_get_minor_version() == 2;
}

std::string address_of(GSocket *socket)
{
    g_autoptr(GSocketAddress) local = g_socket_get_local_address(socket, nullptr);
    g_autofree char *text =
        local != nullptr ? g_socket_connectable_to_string(G_SOCKET_CONNECTABLE(local)) : nullptr;
    return text != nullptr ? text : "?";
}

}  // namespace

ConnectionAccept::ConnectionAccept(SoupServer *server, Events events)
    : server_(server), events_(std::move(events))
{
    GSList *listeners = soup_server_get_listeners(server);
    for (GSList *item = listeners; item != nullptr; item = item->next) {
        auto *listening = G_SOCKET(item->data);
        // Listening again sets the new backlog; GSocket allows its own
        // setting only before it listens.
        listen(g_socket_get_fd(listening), LISTEN_BACKLOG);
        auto watch = std::make_unique<Watch>();
        watch->owner = this;
        watch->listening = G_SOCKET(g_object_ref(listening));
        watch->address = address_of(listening);
        arm(*watch);
        watches_.push_back(std::move(watch));
    }
    g_slist_free(listeners);
    request_started_ = g_signal_connect(server, "request-started", G_CALLBACK(request_started_cb),
                                        this);
    g_object_weak_ref(G_OBJECT(server), server_gone_cb, this);
}

ConnectionAccept::~ConnectionAccept()
{
    if (server_ != nullptr) {
        g_signal_handler_disconnect(server_, request_started_);
        g_object_weak_unref(G_OBJECT(server_), server_gone_cb, this);
    }
    stop_watching();
    // Still open, they are the server's to close; only libsoup's lost
    // reference goes.
    for (GSocket *socket : strays_)
        g_object_unref(socket);
}

void ConnectionAccept::stop_watching()
{
    for (auto &watch : watches_) {
        disarm(*watch);
        g_object_unref(watch->listening);
    }
    watches_.clear();
}

void ConnectionAccept::server_gone_cb(gpointer owner, GObject *)
{
    auto *self = static_cast<ConnectionAccept *>(owner);
    self->server_ = nullptr;
    self->stop_watching();
}

gboolean ConnectionAccept::rearm_cb(gpointer data)
{
    auto *watch = static_cast<Watch *>(data);
    watch->retry = 0;
    arm(*watch);
    return G_SOURCE_REMOVE;
}

void ConnectionAccept::arm(Watch &watch)
{
    watch.source = g_socket_create_source(watch.listening, G_IO_IN, nullptr);
    // Above libsoup's own watch, which so never sees a connection waiting.
    g_source_set_priority(watch.source, G_PRIORITY_DEFAULT - 1);
    g_source_set_callback(watch.source, G_SOURCE_FUNC(accept_cb), &watch, nullptr);
    g_source_attach(watch.source, nullptr);
}

void ConnectionAccept::disarm(Watch &watch)
{
    if (watch.source != nullptr) {
        g_source_destroy(watch.source);
        g_clear_pointer(&watch.source, g_source_unref);
    }
    g_clear_handle_id(&watch.retry, g_source_remove);
}

// The source goes as the callback returns G_SOURCE_REMOVE.
gboolean ConnectionAccept::pause_watch(Watch &watch, guint delay_ms)
{
    g_clear_pointer(&watch.source, g_source_unref);
    watch.retry = g_timeout_add(delay_ms, rearm_cb, &watch);
    return G_SOURCE_REMOVE;
}

gboolean ConnectionAccept::accept_cb(GSocket *, GIOCondition, gpointer data)
{
    auto &watch = *static_cast<Watch *>(data);
    return watch.owner->accept_some(watch);
}

gboolean ConnectionAccept::accept_some(Watch &watch)
{
    for (int n = 0; n < ACCEPTS_AT_ONCE; n++) {
        if (events_.room_for_one && !events_.room_for_one())
            return pause_watch(watch, NO_ROOM_MS);
        int fd = accept4(g_socket_get_fd(watch.listening), nullptr, nullptr,
                         SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            if (std::exchange(watch.short_of_descriptors, false) && events_.accepting_again)
                events_.accepting_again(watch.address);
            hand_over(watch, fd);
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

gboolean ConnectionAccept::ran_short(Watch &watch)
{
    if (!std::exchange(watch.short_of_descriptors, true) && events_.ran_short)
        events_.ran_short(watch.address, RETRY_MS);
    return pause_watch(watch, RETRY_MS);
}

void ConnectionAccept::hand_over(Watch &, int fd)
{
    forget_closed_strays();
    g_autoptr(GSocket) socket = g_socket_new_from_fd(fd, nullptr);
    if (socket == nullptr) {
        close(fd);
        return;
    }
    g_socket_set_option(socket, IPPROTO_TCP, TCP_NODELAY, TRUE, nullptr);
    g_autoptr(GSocketAddress) local = g_socket_get_local_address(socket, nullptr);
    g_autoptr(GSocketAddress) remote = g_socket_get_remote_address(socket, nullptr);
    if ((local == nullptr) || (remote == nullptr))
        return;  // gone already; the socket closes with its last reference
    // The stream holds the socket, and the server the stream, until the
    // connection ends; then the socket closes with the stream.
    g_autoptr(GSocketConnection) stream = g_socket_connection_factory_create_connection(socket);
    if (events_.accepted)
        events_.accepted(socket, remote);
    soup_server_accept_iostream(server_, G_IO_STREAM(stream), local, remote, nullptr);
}

// Only a connection libsoup accepted itself has a socket of libsoup's: ours
// are streams to it.
void ConnectionAccept::request_started_cb(SoupServer *, SoupServerMessage *message, gpointer owner)
{
    if (GSocket *socket = soup_server_message_get_socket(message))
        static_cast<ConnectionAccept *>(owner)->adopt(socket);
}

// Strays are few: libsoup's watch takes one only before ours is armed, and
// ends the first time it finds nothing to accept. Those closed are let go as
// the next connection comes.
void ConnectionAccept::adopt(GSocket *socket)
{
    forget_closed_strays();
    if (keeps_accepted_sockets())
        strays_.insert(socket);
}

void ConnectionAccept::forget_closed_strays()
{
    std::erase_if(strays_, [](GSocket *socket) {
        if (!g_socket_is_closed(socket))
            return false;
        g_object_unref(socket);
        return true;
    });
}
