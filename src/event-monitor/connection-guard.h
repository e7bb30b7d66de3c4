// SPDX-License-Identifier: GPL-2.0-or-later
// What a connection to a context's HTTP server may cost: every host on the
// network can reach it. Its requests are read by the event receiver.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <sys/socket.h>

#include <libgupnp/gupnp.h>

#include "accept-watch.h"
#include "descriptor-limit.h"
#include "owned.h"

class EventReceiver;

class ConnectionGuard {
public:
    // The record of one connection, from its accept until it is closed.
    struct Connection {
        int fd = -1;
        SoupServer *server = nullptr;   // whose listening socket it came to
        gint64 request_started_us = 0;  // 0: between requests, nothing owed
        gint64 refused_us = 0;          // when a 413 went out on it
        gint64 shut_us = 0;             // when shut down: in closing
        bool started = false;           // the receiver has it
    };

    ConnectionGuard() = default;
    ~ConnectionGuard();
    ConnectionGuard(const ConnectionGuard &) = delete;
    ConnectionGuard &operator=(const ConnectionGuard &) = delete;

    // Takes over the listening sockets of the context's server: accepted by
    // us, so that no lack of descriptors ends accepting, and handed to the
    // receiver, libsoup's own accepting ended; capped, the connection idle
    // longest closed first; closed when no whole request came within 30 s.
    // The guard is the server's until the server goes.
    void guard(GUPnPContext *context, EventReceiver &receiver);

    // What the receiver tells. A connection it has taken, by its descriptor: its record.
    Connection *started(int fd);
    // A whole request has come on it.
    void request_read(Connection *connection);
    // Its answer has gone: the next request has 30 s from now.
    void request_done(Connection *connection);
    // A body over 4 MiB, or said to be: answered 413 at once, and what the
    // client sends after it read and thrown away for a second.
    void refuse(Connection *connection);
    // Closed by the receiver: the record goes.
    void closed(Connection *connection);
    // Whether any connection is open, in closing or not.
    bool holds_connections() const { return !connections_.empty() || !closing_.empty(); }

private:
    using Connections = std::list<Connection>;

    // The accepting on a listening socket of a server (guard-accepting.cxx).
    struct Watch {
        SoupServer *server;  // not held: the watch goes with it
        std::unique_ptr<AcceptWatch> accept;
    };

    static gboolean sweep_cb(gpointer guard);

    // The records of the connections (connection-guard.cxx).
    void forget(Connections::iterator it);
    void close_connection(Connections::iterator it);
    std::size_t closing_now() const;
    void sweep_connection(Connections::iterator it, gint64 now);
    bool sweep();
    void track(int fd, SoupServer *server);
    void untrack(int fd);
    void note_activity(Connection *connection);
    bool make_room_for_connection();
    void descriptors_ran_short();

    // The accepting (guard-accepting.cxx).
    static void server_gone_cb(gpointer guard, GObject *server);
    void accept_connections(SoupServer *server, EventReceiver &receiver);
    AcceptWatch::Events accept_events(SoupServer *server, EventReceiver &receiver);
    void hand_over(SoupServer *server, EventReceiver &receiver, int fd, const sockaddr *remote,
                   socklen_t length);

    Connections connections_;  // least recently active first
    Connections closing_;      // shut down, until the receiver closes them
    std::unordered_map<int, Connections::iterator> by_fd_;
    std::size_t full_cap_ = 0;
    std::size_t cap_ = 0;  // lower while descriptors run short

    guint sweep_source_ = 0;
    std::vector<Watch> watches_;
};
