// SPDX-License-Identifier: GPL-2.0-or-later
// What a connection to a context's HTTP server may cost.
//
// The server faces every host on the network: a connection that has not
// brought a whole request within 30 s is closed, a body over 4 MiB is
// refused as soon as that is known (the event receiver asks, by its length
// or counted as it arrives), and past a cap on connections the one idle
// longest goes first, so that idle connections cannot take every
// descriptor. The connections are accepted in guard-accepting.cxx, each
// with its record here from the start; the receiver tells what happens on
// them.
#include "connection-guard.h"
#include "named-source.h"

#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <list>
#include <unordered_map>
#include <utility>

namespace {

constexpr gint64 REQUEST_TIME_LIMIT_US = 30 * G_USEC_PER_SEC;
constexpr gint64 LINGER_US = G_USEC_PER_SEC;
constexpr guint SWEEP_INTERVAL_MS = 1000;
// Descriptors left to the rest of the program (description fetches,
// subscriptions, SSDP) beside the connections of the event server.
constexpr rlim_t DESCRIPTOR_RESERVE = 64;
// Devices send one event message at a time per subscription: far more
// connections than that come from an attacker, and each costs memory.
constexpr std::size_t MOST_CONNECTIONS = 8192;
// Shut down and not yet closed by the receiver, they still hold
// descriptors: at most this many at once. The receiver closes them at once,
// unless a suspended request keeps it from reading; those are not waited for past a
// second.
constexpr std::size_t MOST_CLOSING = 16;
constexpr gint64 CLOSING_WAIT_US = G_USEC_PER_SEC;
// Kept however short descriptors run: devices send to us at the same time.
constexpr std::size_t FEWEST_CONNECTIONS = 8;

std::size_t cap_for_descriptor_limit()
{
    rlim_t files = descriptor_limit();
    rlim_t room = files > 2 * DESCRIPTOR_RESERVE ? files - DESCRIPTOR_RESERVE : files / 2;
    return std::size_t(std::clamp<rlim_t>(room, 1, MOST_CONNECTIONS));
}

}  // namespace

ConnectionGuard::~ConnectionGuard()
{
    g_clear_handle_id(&sweep_source_, g_source_remove);
    // The servers that are left are alive: a server that went took its
    // watches with it.
    for (const Watch &watch : watches_)
        g_object_weak_unref(G_OBJECT(watch.server), server_gone_cb, this);
}

void ConnectionGuard::forget(Connections::iterator it)
{
    by_fd_.erase(it->fd);
    (it->shut_us ? closing_ : connections_).erase(it);
}

// Shut down, not closed: the receiver reads the end and lets the
// connection go.
void ConnectionGuard::close_connection(Connections::iterator it)
{
    shutdown(it->fd, SHUT_RDWR);
    it->shut_us = g_get_monotonic_time();
    closing_.splice(closing_.end(), connections_, it);
}

// Shut down lately, and still open.
std::size_t ConnectionGuard::closing_now() const
{
    gint64 now = g_get_monotonic_time();
    std::size_t count = 0;
    for (auto it = closing_.rbegin(); it != closing_.rend() && now - it->shut_us < CLOSING_WAIT_US;
         ++it)
        count++;
    return count;
}

// Closed for taking too long, or past the linger of its 413.
void ConnectionGuard::sweep_connection(Connections::iterator it, gint64 now)
{
    if ((it->request_started_us && now - it->request_started_us > REQUEST_TIME_LIMIT_US) ||
        (it->refused_us && now - it->refused_us >= LINGER_US))
        close_connection(it);
}

gboolean ConnectionGuard::sweep_cb(gpointer guard)
{
    auto *self = static_cast<ConnectionGuard *>(guard);
    if (self->sweep())
        return G_SOURCE_CONTINUE;
    self->sweep_source_ = 0;
    return G_SOURCE_REMOVE;
}

// Whether any connection is left to sweep.
bool ConnectionGuard::sweep()
{
    gint64 now = g_get_monotonic_time();
    for (auto it = connections_.begin(); it != connections_.end();)
        sweep_connection(it++, now);
    // The lack of descriptors is over once the server is well below its cap.
    if (cap_ < full_cap_ && connections_.size() + closing_.size() <= cap_ / 2)
        cap_ = std::min(full_cap_, cap_ * 2);
    return !connections_.empty() || !closing_.empty();
}

// Before the receiver has it.
void ConnectionGuard::track(int fd, SoupServer *server)
{
    Connection &connection = connections_.emplace_back();
    connection.fd = fd;
    connection.server = server;
    connection.request_started_us = g_get_monotonic_time();
    by_fd_[fd] = std::prev(connections_.end());
    if (!sweep_source_) {
        sweep_source_ = g_timeout_add(SWEEP_INTERVAL_MS, sweep_cb, this);
        named_source(sweep_source_, "event connection sweep");
    }
}

// One the receiver could not take: it has closed it.
void ConnectionGuard::untrack(int fd)
{
    auto it = by_fd_.find(fd);
    if (it != by_fd_.end() && !it->second->started)
        forget(it->second);
}

// To the end of the order in which they are closed past the cap.
void ConnectionGuard::note_activity(Connection *connection)
{
    if (connection->shut_us)
        return;
    auto it = by_fd_.find(connection->fd);
    if (it != by_fd_.end())
        connections_.splice(connections_.end(), connections_, it->second);
}

ConnectionGuard::Connection *ConnectionGuard::started(int fd)
{
    auto it = by_fd_.find(fd);
    if (it == by_fd_.end())
        return nullptr;
    it->second->started = true;
    return &*it->second;
}

void ConnectionGuard::request_read(Connection *connection)
{
    connection->request_started_us = 0;
    note_activity(connection);
}

void ConnectionGuard::request_done(Connection *connection)
{
    if (!connection->refused_us)
        connection->request_started_us = g_get_monotonic_time();
    note_activity(connection);
}

// The answer is written straight to the socket, and its sending side shut. What the client sends
// after it is read and thrown away for a second before the connection goes: closed at once, the
// unread data would reset the connection, and the client could lose the answer with it.
void ConnectionGuard::refuse(Connection *connection)
{
    static constexpr char ANSWER[] =
        "HTTP/1.1 413 Request Entity Too Large\r\nConnection: close\r\n"
        "Content-Length: 0\r\n\r\n";
    if (connection->shut_us)
        return;
    send(connection->fd, ANSWER, sizeof ANSWER - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    shutdown(connection->fd, SHUT_WR);
    connection->request_started_us = 0;
    connection->refused_us = g_get_monotonic_time();
}

void ConnectionGuard::closed(Connection *connection)
{
    auto it = by_fd_.find(connection->fd);
    if (it != by_fd_.end() && &*it->second == connection)
        forget(it->second);
}

void ConnectionGuard::guard(GUPnPContext *context, EventReceiver &receiver)
{
    if (!full_cap_)
        full_cap_ = cap_ = cap_for_descriptor_limit();
    accept_connections(gupnp_context_get_server(context), receiver);
}

bool ConnectionGuard::make_room_for_connection()
{
    while (!connections_.empty() && connections_.size() >= cap_ && closing_now() < MOST_CLOSING)
        close_connection(connections_.begin());
    return connections_.size() < cap_;
}

void ConnectionGuard::descriptors_ran_short()
{
    // The cap was too high for what the rest of the program holds: the
    // server keeps what it has, less a few, and those go to the rest of the
    // program and to the next connections.
    std::size_t held = connections_.size();
    cap_ =
        std::max(FEWEST_CONNECTIONS, held > 2 * MOST_CLOSING ? held - 2 * MOST_CLOSING : held / 2);
    while (connections_.size() > cap_)
        close_connection(connections_.begin());
}
