// SPDX-License-Identifier: GPL-2.0-or-later
// Accepting the connections of a SoupServer ourselves, and owning their
// sockets until the connections end.
#include "connection-accept.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <utility>

namespace {

// Only this libsoup keeps the reference; dropped in another, it would be
// one too many.
bool keeps_accepted_sockets()
{
    return soup_get_major_version() == 3 && soup_get_minor_version() == 2;
}

}  // namespace

ConnectionAccept::ConnectionAccept(SoupServer *server) : server_(server)
{
    GSList *listeners = soup_server_get_listeners(server);
    for (GSList *item = listeners; item != nullptr; item = item->next) {
        AcceptWatch::Events events;
        events.take = [this](int fd, const sockaddr *, socklen_t) { hand_over(fd); };
        watches_.push_back(std::make_unique<AcceptWatch>(G_SOCKET(item->data), std::move(events)));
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
    watches_.clear();
    // Still open, they are the server's to close; only libsoup's lost
    // reference goes.
    for (GSocket *socket : strays_)
        g_object_unref(socket);
}

void ConnectionAccept::server_gone_cb(gpointer owner, GObject *)
{
    auto *self = static_cast<ConnectionAccept *>(owner);
    self->server_ = nullptr;
    self->watches_.clear();
}

void ConnectionAccept::hand_over(int fd)
{
    forget_closed_strays();
    g_autoptr(GSocket) socket = g_socket_new_from_fd(fd, nullptr);
    if (socket == nullptr) {
        close(fd);
        return;
    }
    // A client waits for each answer whole: none of it is held back.
    g_socket_set_option(socket, IPPROTO_TCP, TCP_NODELAY, TRUE, nullptr);
    g_autoptr(GSocketAddress) local = g_socket_get_local_address(socket, nullptr);
    g_autoptr(GSocketAddress) remote = g_socket_get_remote_address(socket, nullptr);
    if ((local == nullptr) || (remote == nullptr))
        return;  // gone already; the socket closes with its last reference
    // The stream holds the socket, and the server the stream, until the
    // connection ends; then the socket closes with the stream.
    g_autoptr(GSocketConnection) stream = g_socket_connection_factory_create_connection(socket);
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
