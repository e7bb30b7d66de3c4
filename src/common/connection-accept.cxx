// SPDX-License-Identifier: GPL-2.0-or-later
// Accepting the connections of a SoupServer ourselves, owning their
// sockets until the connections end, and bounding what they may hold.
#include "connection-accept.h"

#include "descriptor-limit.h"
#include "named-source.h"
#include "socket-address.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace {

// Only this libsoup keeps the reference; dropped in another, it would be
// one too many.
bool keeps_accepted_sockets()
{
    return soup_get_major_version() == 3 && soup_get_minor_version() == 2;
}

// Kept however short descriptors run: the MediaServer fetches meanwhile.
constexpr std::size_t FEWEST_ACCEPTED = 8;
constexpr guint SWEEP_MS = 1000;

std::size_t cap_for_descriptor_limit()
{
    const std::size_t files = descriptor_limit();
    const std::size_t room = files > 2 * ACCEPTED_RESERVE ? files - ACCEPTED_RESERVE : files / 2;
    return std::clamp(room, FEWEST_ACCEPTED, MOST_ACCEPTED);
}

// A socket address as address_key writes it; empty for one that is no IP
// address.
std::string host_of(GSocketAddress *address)
{
    sockaddr_storage native{};
    if (!G_IS_INET_SOCKET_ADDRESS(address) ||
        !g_socket_address_to_native(address, &native, sizeof native, nullptr))
        return {};
    return ip_text(reinterpret_cast<const sockaddr *>(&native));
}

}  // namespace

std::string address_key(std::string_view host)
{
    const std::string bare(host.substr(0, host.find('%')));
    g_autoptr(GInetAddress) address = g_inet_address_new_from_string(bare.c_str());
    if (address == nullptr)
        return bare;
    g_autoptr(GSocketAddress) socket_address = g_inet_socket_address_new(address, 0);
    return host_of(socket_address);
}

ConnectionAccept::ConnectionAccept(SoupServer *server)
    : server_(server), cap_(cap_for_descriptor_limit())
{
    GSList *listeners = soup_server_get_listeners(server);
    for (GSList *item = listeners; item != nullptr; item = item->next) {
        AcceptWatch::Events events;
        events.take = [this](int fd, const sockaddr *, socklen_t) { hand_over(fd); };
        watches_.push_back(std::make_unique<AcceptWatch>(G_SOCKET(item->data), std::move(events)));
    }
    g_slist_free(listeners);
    request_started_ =
        g_signal_connect(server, "request-started", G_CALLBACK(request_started_cb), this);
    request_read_ = g_signal_connect(server, "request-read", G_CALLBACK(request_read_cb), this);
    g_object_weak_ref(G_OBJECT(server), server_gone_cb, this);
}

ConnectionAccept::~ConnectionAccept()
{
    if (server_ != nullptr) {
        g_signal_handler_disconnect(server_, request_started_);
        g_signal_handler_disconnect(server_, request_read_);
        g_object_weak_unref(G_OBJECT(server_), server_gone_cb, this);
    }
    g_clear_handle_id(&sweep_id_, g_source_remove);
    for (Held &held : held_)
        g_object_weak_unref(G_OBJECT(held.stream), stream_gone_cb, this);
    watches_.clear();
    // Still open, they are the server's to close; only libsoup's lost
    // reference goes.
    for (GSocket *socket : strays_)
        g_object_unref(socket);
}

void ConnectionAccept::prefer(std::string_view host)
{
    preferred_ = address_key(host);
}

void ConnectionAccept::server_gone_cb(gpointer owner, GObject *)
{
    auto *self = static_cast<ConnectionAccept *>(owner);
    self->server_ = nullptr;
    self->watches_.clear();
    g_clear_handle_id(&self->sweep_id_, g_source_remove);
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
    if ((local == nullptr) || (remote == nullptr) || !make_room(host_of(remote)))
        return;  // the socket closes with its last reference
    // The stream holds the socket, and the server the stream, until the
    // connection ends; then the socket closes with the stream.
    g_autoptr(GSocketConnection) stream = g_socket_connection_factory_create_connection(socket);
    hold(stream, remote);
    soup_server_accept_iostream(server_, G_IO_STREAM(stream), local, remote, nullptr);
}

void ConnectionAccept::hold(GSocketConnection *stream, GSocketAddress *remote)
{
    held_.push_back({stream, Owned<GSocketAddress>(G_SOCKET_ADDRESS(g_object_ref(remote))),
                     host_of(remote), g_get_monotonic_time()});
    by_stream_[stream] = std::prev(held_.end());
    g_object_weak_ref(G_OBJECT(stream), stream_gone_cb, this);
    if (sweep_id_ == 0) {
        sweep_id_ =
            named_source(g_timeout_add(SWEEP_MS, sweep_cb, this), "accepted-connections-sweep");
    }
}

// Room for one more from host: an idle connection is shut down for it when
// the cap is reached, one from another host first, the one idle longest
// first; then one being answered, but never to the preferred host.
bool ConnectionAccept::make_room(const std::string &host)
{
    std::size_t live = 0;
    for (const Held &held : held_)
        live += held.shut ? 0 : 1;
    if (live < cap_)
        return true;
    const auto pick = [this](bool preferred, bool requested) -> Held * {
        for (Held &held : held_)
            if (!held.shut && held.requested == requested && (held.host == preferred_) == preferred)
                return &held;
        return nullptr;
    };
    Held *victim = pick(false, false);
    if (victim == nullptr)
        victim = pick(true, false);
    if (victim == nullptr)
        victim = pick(false, true);
    if (victim == nullptr || (host != preferred_ && victim->host == preferred_))
        return false;
    shut(*victim);
    return true;
}

// Shut down, not closed: libsoup reads the end and lets the connection go.
void ConnectionAccept::shut(Held &held)
{
    held.shut = true;
    g_socket_shutdown(g_socket_connection_get_socket(held.stream), TRUE, TRUE, nullptr);
}

void ConnectionAccept::stream_gone_cb(gpointer owner, GObject *stream)
{
    auto *self = static_cast<ConnectionAccept *>(owner);
    auto found = self->by_stream_.find(reinterpret_cast<GSocketConnection *>(stream));
    if (found == self->by_stream_.end())
        return;
    self->held_.erase(found->second);
    self->by_stream_.erase(found);
}

void ConnectionAccept::request_read_cb(SoupServer *, SoupServerMessage *message, gpointer owner)
{
    auto *self = static_cast<ConnectionAccept *>(owner);
    GSocketAddress *remote = soup_server_message_get_remote_address(message);
    for (Held &held : self->held_)
        if (held.remote.get() == remote) {
            held.requested = true;
            return;
        }
}

gboolean ConnectionAccept::sweep_cb(gpointer owner)
{
    auto *self = static_cast<ConnectionAccept *>(owner);
    self->sweep();
    if (!self->held_.empty())
        return G_SOURCE_CONTINUE;
    self->sweep_id_ = 0;
    return G_SOURCE_REMOVE;
}

// Those without a whole request in time go.
void ConnectionAccept::sweep()
{
    const gint64 oldest = g_get_monotonic_time() - gint64(REQUEST_SECONDS) * G_USEC_PER_SEC;
    for (Held &held : held_)
        if (!held.shut && !held.requested && held.since_us <= oldest)
            shut(held);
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
