// SPDX-License-Identifier: GPL-2.0-or-later
// Accepting the connections of a SoupServer ourselves, owning their
// sockets until the connections end, and bounding what they may hold.
//
// Two faults of libsoup 3.2, the one Debian ships, are worked around here.
// Its own watch of a listening socket ends for good the first time
// accepting fails (see AcceptWatch). And it keeps one reference of every
// socket that watch accepts and never drops it, so that each connection it
// took stays behind in memory for the rest of the run.
//
// The server faces every host on the network, so idle connections must not
// take every descriptor: a connection that has not brought a whole request
// within 10 s is shut down, and past a cap on connections (set by the limit
// of open files) one more is let in by shutting down an idle one, the one
// idle longest first; connections from the preferred host (the MediaServer
// that fetches the file) go last, and one of them that is being answered
// never.
#pragma once

#include <libsoup/soup.h>

#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "accept-watch.h"
#include "owned.h"

// The most connections held: the limit of open files less what the rest of
// the program needs, within these.
constexpr std::size_t ACCEPTED_RESERVE = 64;
constexpr std::size_t MOST_ACCEPTED = 4096;
// How long a connection may take to bring its whole request.
constexpr guint REQUEST_SECONDS = 10;

class ConnectionAccept {
public:
    // Takes over accepting on every listening socket of the server with an
    // AcceptWatch each. Each connection goes to the server as a stream of
    // its own, which libsoup takes like one it accepted itself and lets go
    // for good when the connection ends. A connection libsoup's watch took
    // after all (one that came before us) is found as its first request
    // starts: the reference libsoup keeps of its socket is dropped here
    // once the connection is closed, at the latest when this object goes.
    // The server is not held: the watches end when it goes.
    explicit ConnectionAccept(SoupServer *server);
    ~ConnectionAccept();
    ConnectionAccept(const ConnectionAccept &) = delete;
    ConnectionAccept &operator=(const ConnectionAccept &) = delete;

    // The host (an IP address as text, as a URL names it: in any case,
    // with a zone or not, IPv4 also as IPv4-mapped IPv6) whose connections
    // are kept first.
    void prefer(std::string_view host);

    // The connections held now. Exposed for the tests.
    std::size_t held() const { return held_.size(); }

private:
    struct Held {
        GSocketConnection *stream;  // not held: its weak reference ends the record
        Owned<GSocketAddress> remote;
        std::string host;
        gint64 since_us;
        bool requested = false;  // a whole request came
        bool shut = false;
    };
    using HeldList = std::list<Held>;

    static void server_gone_cb(gpointer owner, GObject *server);
    static void request_started_cb(SoupServer *server, SoupServerMessage *message, gpointer owner);
    static void request_read_cb(SoupServer *server, SoupServerMessage *message, gpointer owner);
    static void stream_gone_cb(gpointer owner, GObject *stream);
    static gboolean sweep_cb(gpointer owner);

    void hand_over(int fd);
    void hold(GSocketConnection *stream, GSocketAddress *remote);
    bool make_room(const std::string &host);
    void shut(Held &held);
    void sweep();
    void adopt(GSocket *socket);
    void forget_closed_strays();

    SoupServer *server_;  // not held; nullptr once it went
    std::vector<std::unique_ptr<AcceptWatch>> watches_;
    gulong request_started_ = 0;
    gulong request_read_ = 0;
    // Sockets libsoup's own watch accepted, each with the reference libsoup
    // never drops.
    std::unordered_set<GSocket *> strays_;
    // Ours, oldest first.
    HeldList held_;
    std::unordered_map<GSocketConnection *, HeldList::iterator> by_stream_;
    std::size_t cap_;
    std::string preferred_;
    guint sweep_id_ = 0;
};

// A host as text, the same however it was written: an address in GLib's
// case and shortest form, without a zone (the connections come to one
// address of ours, on one link), an IPv4-mapped IPv6 address as the IPv4
// one; a text that is no address as it is. Exposed for the tests.
std::string address_key(std::string_view host);
