// SPDX-License-Identifier: GPL-2.0-or-later
// What a connection to a context's HTTP server may cost.
//
// libsoup's server is not meant to face untrusted clients, and this one
// faces every host on the network: a request body over 4 MiB is refused as
// soon as it is known (by its length, or counted as it arrives), and a
// connection that has not brought a whole request within 30 s is closed.
#include "connection-guard.h"

#include <libsoup/soup.h>

#include <iterator>
#include <map>

#include "owned.h"

namespace {

constexpr goffset max_body_bytes = 4 * 1024 * 1024;
constexpr gint64 request_time_limit_us = 30 * G_USEC_PER_SEC;
constexpr gint64 linger_us = G_USEC_PER_SEC;
constexpr guint sweep_interval_ms = 1000;

// libsoup 3.2 keeps one reference of every socket its server accepts and
// never drops it: each connection (one per event message, for most devices)
// would leave its socket behind, closed, for the rest of the run. Every
// socket seen is held here, and once nothing but that stray reference and
// ours are left, the connection is over and both go.
struct Connection {
    Owned<GSocket> socket;
    gint64 request_started_us = 0;  // 0: between requests, nothing owed
    gint64 refused_us = 0;          // when a 413 went out on it
};

std::map<GSocket *, Connection> connections;
guint sweep_source = 0;

bool keeps_accepted_sockets()
{
    return soup_get_major_version() == 3 && soup_get_minor_version() == 2;
}

bool connection_over(GSocket *socket)
{
    guint ours = keeps_accepted_sockets() ? 2 : 1;
    return guint(g_atomic_int_get(reinterpret_cast<gint *>(&G_OBJECT(socket)->ref_count))) ==
           ours;
}

// Shut down, not closed: libsoup reads the end and lets the connection go.
void drop_connection(GSocket *socket)
{
    g_socket_shutdown(socket, TRUE, TRUE, nullptr);
}

// The connection is over, or it is closed for taking too long.
bool sweep_connection(Connection &connection, gint64 now)
{
    if (connection_over(connection.socket.get())) {
        if (keeps_accepted_sockets())
            g_object_unref(connection.socket.get());  // the stray one
        return true;
    }
    if (connection.request_started_us &&
        now - connection.request_started_us > request_time_limit_us) {
        connection.request_started_us = 0;
        drop_connection(connection.socket.get());
    }
    if (connection.refused_us && now - connection.refused_us >= linger_us) {
        connection.refused_us = 0;
        drop_connection(connection.socket.get());
    }
    return false;
}

gboolean sweep_cb(gpointer)
{
    gint64 now = g_get_monotonic_time();
    for (auto it = connections.begin(); it != connections.end();)
        it = sweep_connection(it->second, now) ? connections.erase(it) : std::next(it);
    if (!connections.empty())
        return G_SOURCE_CONTINUE;
    sweep_source = 0;
    return G_SOURCE_REMOVE;
}

Connection *connection_of(SoupServerMessage *message)
{
    auto it = connections.find(soup_server_message_get_socket(message));
    return it == connections.end() ? nullptr : &it->second;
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
    GSocket *socket = soup_server_message_get_socket(message);
    if (!socket)
        return;
    g_socket_send(socket, answer, sizeof answer - 1, nullptr, nullptr);
    g_socket_shutdown(socket, FALSE, TRUE, nullptr);
    if (Connection *connection = connection_of(message)) {
        connection->request_started_us = 0;
        connection->refused_us = g_get_monotonic_time();
    } else {
        drop_connection(socket);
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
// subscription's callback path.
void request_started_cb(SoupServer *, SoupServerMessage *message, gpointer)
{
    g_signal_connect_data(message, "got-headers", G_CALLBACK(got_headers_cb), nullptr, nullptr,
                          GConnectFlags(0));
    GSocket *socket = soup_server_message_get_socket(message);
    if (!socket)
        return;
    auto [it, added] = connections.try_emplace(socket);
    if (added)
        it->second.socket.reset(G_SOCKET(g_object_ref(socket)));
    it->second.request_started_us = g_get_monotonic_time();
    if (!sweep_source)
        sweep_source = g_timeout_add(sweep_interval_ms, sweep_cb, nullptr);
}

// The whole request has come.
void request_read_cb(SoupServer *, SoupServerMessage *message, gpointer)
{
    if (Connection *connection = connection_of(message))
        connection->request_started_us = 0;
}

}  // namespace

void guard_connections(GUPnPContext *context)
{
    SoupServer *server = gupnp_context_get_server(context);
    g_signal_connect_data(server, "request-started", G_CALLBACK(request_started_cb), nullptr,
                          nullptr, GConnectFlags(0));
    g_signal_connect_data(server, "request-read", G_CALLBACK(request_read_cb), nullptr,
                          nullptr, GConnectFlags(0));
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
