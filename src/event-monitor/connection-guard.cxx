// SPDX-License-Identifier: GPL-2.0-or-later
// What a connection to a context's HTTP server may cost.
//
// libsoup's server is not meant to face untrusted clients, and this one
// faces every host on the network: a request body over 4 MiB is refused as
// soon as it is known (by its length, or counted as it arrives), a
// connection that has not brought a whole request within 30 s is closed,
// and past a cap on connections the one idle longest goes first, so that
// idle connections cannot take every descriptor. The connections are
// accepted here (connection-accept), each with its record here from the
// start.
#include "connection-guard.h"

#include <sys/resource.h>

#include <libsoup/soup.h>

#include <algorithm>
#include <list>
#include <unordered_map>
#include <utility>

#include "connection-accept.h"
#include "owned.h"

namespace {

constexpr goffset max_body_bytes = 4 * 1024 * 1024;
constexpr gint64 request_time_limit_us = 30 * G_USEC_PER_SEC;
constexpr gint64 linger_us = G_USEC_PER_SEC;
constexpr guint sweep_interval_ms = 1000;
// Descriptors left to the rest of the program (description fetches,
// subscriptions, SSDP) beside the connections of the event server.
constexpr rlim_t descriptor_reserve = 64;
// Devices send one event message at a time per subscription: far more
// connections than that come from an attacker, and each costs memory.
constexpr std::size_t most_connections = 8192;
// Shut down and not yet closed by libsoup, they still hold descriptors:
// at most this many at once. libsoup closes them at its next turn, unless a
// paused request keeps it from reading; those are not waited for past a
// second.
constexpr std::size_t most_closing = 16;
constexpr gint64 closing_wait_us = G_USEC_PER_SEC;
// Kept however short descriptors run: devices send to us at the same time.
constexpr std::size_t fewest_connections = 8;

struct Connection {
    Owned<GSocketAddress> remote;  // what libsoup's messages tell it by
    Owned<GSocket> socket;
    // libsoup 3.2 keeps one reference of every socket its own server
    // accepts and never drops it: without ours going with it, each such
    // connection would leave its socket behind for the rest of the run.
    bool stray = false;
    gint64 request_started_us = 0;  // 0: between requests, nothing owed
    gint64 refused_us = 0;          // when a 413 went out on it
    gint64 shut_us = 0;             // when shut down: in closing
};

using Connections = std::list<Connection>;
Connections connections;  // least recently active first
Connections closing;      // shut down, until libsoup closes them
std::unordered_map<GSocketAddress *, Connections::iterator> by_remote;
std::size_t full_cap = 0;
std::size_t cap = 0;  // lower while descriptors run short
guint sweep_source = 0;

bool keeps_accepted_sockets()
{
    return soup_get_major_version() == 3 && soup_get_minor_version() == 2;
}

std::size_t cap_for_descriptor_limit()
{
    struct rlimit limit {};
    rlim_t files = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
    rlim_t room = files > 2 * descriptor_reserve ? files - descriptor_reserve : files / 2;
    return std::size_t(std::clamp<rlim_t>(room, 1, most_connections));
}

void forget(Connections &list, Connections::iterator it)
{
    by_remote.erase(it->remote.get());
    if (it->stray)
        g_object_unref(it->socket.get());
    list.erase(it);
}

// Shut down, not closed: libsoup reads the end and lets the connection go.
void close_connection(Connections::iterator it)
{
    if (g_socket_is_closed(it->socket.get())) {
        forget(connections, it);
        return;
    }
    g_socket_shutdown(it->socket.get(), TRUE, TRUE, nullptr);
    it->shut_us = g_get_monotonic_time();
    closing.splice(closing.end(), connections, it);
}

// Shut down lately, and still open.
std::size_t closing_now()
{
    gint64 now = g_get_monotonic_time();
    std::size_t count = 0;
    for (auto it = closing.rbegin(); it != closing.rend() && now - it->shut_us < closing_wait_us;
         ++it)
        count++;
    return count;
}

void forget_closed(Connections &list)
{
    for (auto it = list.begin(); it != list.end();) {
        auto next = std::next(it);
        if (g_socket_is_closed(it->socket.get()))
            forget(list, it);
        it = next;
    }
}

// Closed for taking too long, or past the linger of its 413.
void sweep_connection(Connections::iterator it, gint64 now)
{
    if ((it->request_started_us && now - it->request_started_us > request_time_limit_us) ||
        (it->refused_us && now - it->refused_us >= linger_us))
        close_connection(it);
}

gboolean sweep_cb(gpointer)
{
    gint64 now = g_get_monotonic_time();
    forget_closed(connections);
    forget_closed(closing);
    for (auto it = connections.begin(); it != connections.end();)
        sweep_connection(it++, now);
    // The lack of descriptors is over once the server is well below its cap.
    if (cap < full_cap && connections.size() + closing.size() <= cap / 2)
        cap = std::min(full_cap, cap * 2);
    if (!connections.empty() || !closing.empty())
        return G_SOURCE_CONTINUE;
    sweep_source = 0;
    return G_SOURCE_REMOVE;
}

void track(GSocket *socket, GSocketAddress *remote, bool stray)
{
    Connection &connection = connections.emplace_back();
    connection.socket.reset(G_SOCKET(g_object_ref(socket)));
    connection.remote.reset(G_SOCKET_ADDRESS(g_object_ref(remote)));
    connection.stray = stray;
    by_remote[remote] = std::prev(connections.end());
    if (!sweep_source)
        sweep_source = g_timeout_add(sweep_interval_ms, sweep_cb, nullptr);
}

Connections::iterator *record_of(SoupServerMessage *message)
{
    auto it = by_remote.find(soup_server_message_get_remote_address(message));
    return it == by_remote.end() ? nullptr : &it->second;
}

Connection *connection_of(SoupServerMessage *message)
{
    Connections::iterator *record = record_of(message);
    return record ? &**record : nullptr;
}

// One that libsoup's own watch accepted while ours was paused.
void adopt(SoupServerMessage *message)
{
    GSocket *socket = soup_server_message_get_socket(message);
    GSocketAddress *remote = soup_server_message_get_remote_address(message);
    if (!socket || !remote)
        return;
    make_room_for_connection();
    track(socket, remote, keeps_accepted_sockets());
}

// To the end of the order in which they are closed past the cap.
void note_activity(Connections::iterator it)
{
    if (!it->shut_us)
        connections.splice(connections.end(), connections, it);
}

// --- request bodies --------------------------------------------------------

// libsoup cannot answer a request before its body is read, so the answer is
// written straight to the socket, and its sending side shut. What the client
// sends after it is read and thrown away for a second before the connection
// goes: closed at once, the unread data would reset the connection, and the
// client could lose the answer with it.
void refuse_oversized(SoupServerMessage *message)
{
    static constexpr char answer[] =
        "HTTP/1.1 413 Request Entity Too Large\r\nConnection: close\r\n"
        "Content-Length: 0\r\n\r\n";
    SoupMessageBody *body = soup_server_message_get_request_body(message);
    soup_message_body_set_accumulate(body, FALSE);
    soup_message_body_truncate(body);
    Connection *connection = connection_of(message);
    GSocket *socket =
        connection ? connection->socket.get() : soup_server_message_get_socket(message);
    if (!socket)
        return;
    g_socket_send(socket, answer, sizeof answer - 1, nullptr, nullptr);
    g_socket_shutdown(socket, FALSE, TRUE, nullptr);
    if (connection) {
        connection->request_started_us = 0;
        connection->refused_us = g_get_monotonic_time();
    } else {
        g_socket_shutdown(socket, TRUE, TRUE, nullptr);
    }
}

struct BodyCount {
    goffset bytes = 0;
    bool refused = false;
};

void got_chunk_cb(SoupServerMessage *message, GBytes *chunk, gpointer data)
{
    auto *count = static_cast<BodyCount *>(data);
    if (count->refused)
        return;
    count->bytes += goffset(g_bytes_get_size(chunk));
    if (count->bytes <= max_body_bytes)
        return;
    count->refused = true;
    refuse_oversized(message);
}

void free_body_count(gpointer data, GClosure *)
{
    delete static_cast<BodyCount *>(data);
}

// What the body will cost is known, or counted from here.
bool check_body(SoupServerMessage *message)
{
    SoupMessageHeaders *headers = soup_server_message_get_request_headers(message);
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
        soup_message_headers_get_content_length(headers) > max_body_bytes) {
        refuse_oversized(message);
        return false;
    }
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CHUNKED)
        g_signal_connect_data(message, "got-chunk", G_CALLBACK(got_chunk_cb), new BodyCount,
                              free_body_count, GConnectFlags(0));
    return true;
}

void got_headers_cb(SoupServerMessage *message, gpointer)
{
    bound_body(message);
}

// --- requests --------------------------------------------------------------

// Every request, whatever its path: an early handler of libsoup runs only
// where no other handler is more specific, and GUPnP has one for each
// subscription's callback path. The first request of a connection starts
// as it is accepted.
void request_started_cb(SoupServer *, SoupServerMessage *message, gpointer)
{
    g_signal_connect_data(message, "got-headers", G_CALLBACK(got_headers_cb), nullptr, nullptr,
                          GConnectFlags(0));
    if (!connection_of(message))
        adopt(message);
    if (Connections::iterator *record = record_of(message)) {
        (*record)->request_started_us = g_get_monotonic_time();
        note_activity(*record);
    }
}

// The whole request has come.
void request_read_cb(SoupServer *, SoupServerMessage *message, gpointer)
{
    if (Connections::iterator *record = record_of(message)) {
        (*record)->request_started_us = 0;
        note_activity(*record);
    }
}

}  // namespace

void raise_descriptor_limit()
{
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

void guard_connections(GUPnPContext *context)
{
    if (!full_cap)
        full_cap = cap = cap_for_descriptor_limit();
    SoupServer *server = gupnp_context_get_server(context);
    g_signal_connect_data(server, "request-started", G_CALLBACK(request_started_cb), nullptr,
                          nullptr, GConnectFlags(0));
    g_signal_connect_data(server, "request-read", G_CALLBACK(request_read_cb), nullptr,
                          nullptr, GConnectFlags(0));
    accept_connections(server);
}

bool bound_body(SoupServerMessage *message)
{
    static const GQuark checked = g_quark_from_static_string("connection-guard-body");
    gpointer seen = g_object_get_qdata(G_OBJECT(message), checked);
    if (seen)
        return GPOINTER_TO_INT(seen) == 1;
    bool taken = check_body(message);
    g_object_set_qdata(G_OBJECT(message), checked, GINT_TO_POINTER(taken ? 1 : 2));
    return taken;
}

void track_accepted(GSocket *socket, GSocketAddress *remote)
{
    track(socket, remote, false);
}

bool make_room_for_connection()
{
    forget_closed(closing);
    while (!connections.empty() && connections.size() >= cap && closing_now() < most_closing)
        close_connection(connections.begin());
    return connections.size() < cap;
}

void descriptors_ran_short()
{
    // The cap was too high for what the rest of the program holds: the
    // server keeps what it has, less a few, and those go to the rest of the
    // program and to the next connections.
    std::size_t held = connections.size();
    cap = std::max(fewest_connections, held > 2 * most_closing ? held - 2 * most_closing : held / 2);
    while (connections.size() > cap)
        close_connection(connections.begin());
}
