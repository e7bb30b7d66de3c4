// SPDX-License-Identifier: GPL-2.0-or-later
// The context's own HTTP server, which takes the event messages.
//
// libsoup's server is not meant to face untrusted clients, and this one
// faces every host on the network: a request body over 4 MiB is refused as
// soon as it is known (by its length, or counted as it arrives), and a
// connection that has not brought a whole request within 30 s is closed.
//
// The NOTIFYs of our subscriptions are read here too, not by GUPnP: GUPnP
// hands notifications on from an idle source, which never runs while the
// sockets are busy, so a flood was answered at once and printed seconds
// later. Here a NOTIFY is answered only once its events are written, so a
// device waits while the monitor is behind. Its service, with the callback
// path and SID of its subscription, is looked up in the subscriptions.
#include "event-server.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "owned.h"
#include "property-set.h"
#include "event-printer.h"
#include "subscriptions.h"

namespace {

constexpr goffset max_body_bytes = 4 * 1024 * 1024;
constexpr gint64 request_time_limit_us = 30 * G_USEC_PER_SEC;
constexpr gint64 linger_us = G_USEC_PER_SEC;
constexpr guint sweep_interval_ms = 1000;

// --- connections -----------------------------------------------------------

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

void got_headers_cb(SoupServerMessage *message, gpointer request);

// What the handler of a request's headers needs: the server that has the
// subscription's callback path, and where subscriptions are looked up.
struct Request {
    SoupServer *server;
    EventTargets *targets;
};

void free_request(gpointer request, GClosure *)
{
    delete static_cast<Request *>(request);
}

// Every request, whatever its path: an early handler of libsoup runs only
// where no other handler is more specific, and GUPnP has one for each
// subscription's callback path.
void request_started_cb(SoupServer *server, SoupServerMessage *message, gpointer targets)
{
    g_signal_connect_data(message, "got-headers", G_CALLBACK(got_headers_cb),
                          new Request{server, static_cast<EventTargets *>(targets)},
                          free_request, GConnectFlags(0));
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

// Past the headers: what the body will cost is known, or counted from here.
bool bound_body(SoupServerMessage *message)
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

bool is_notify(SoupServerMessage *message)
{
    return g_strcmp0(soup_server_message_get_method(message), "NOTIFY") == 0;
}

FollowedService *service_at(Subscriptions &subscriptions, SoupServer *server,
                            SoupServerMessage *message)
{
    return subscriptions.at_path(server, g_uri_get_path(soup_server_message_get_uri(message)));
}

void got_headers_cb(SoupServerMessage *message, gpointer data)
{
    const auto *request = static_cast<const Request *>(data);
    if (!bound_body(message) || !is_notify(message))
        return;
    Subscriptions &subscriptions = request->targets->subscriptions;
    FollowedService *service = service_at(subscriptions, request->server, message);
    if (service && service->subscription.unanswered > 0)
        subscriptions.hold(*service, message);
}
// --- event messages --------------------------------------------------------

const char *server_header(SoupServerMessage *message, const char *name)
{
    return soup_message_headers_get_one(soup_server_message_get_request_headers(message), name);
}

// The answers of the UPnP eventing standard; on 200, the properties to print.
guint answer_event_message(const FollowedService &service, SoupServerMessage *message,
                           Properties &properties)
{
    if (g_strcmp0(server_header(message, "NT"), "upnp:event") != 0 ||
        g_strcmp0(server_header(message, "NTS"), "upnp:propchange") != 0)
        return SOUP_STATUS_BAD_REQUEST;
    const char *sid = server_header(message, "SID");
    const std::string &live = service.subscription.sid;
    if (!sid || live.empty() || live != sid)
        return SOUP_STATUS_PRECONDITION_FAILED;
    g_autoptr(GBytes) body = soup_message_body_flatten(soup_server_message_get_request_body(message));
    if (!parse_property_set(body, &properties))
        return SOUP_STATUS_BAD_REQUEST;
    return SOUP_STATUS_OK;
}

void request_read_cb(SoupServer *server, SoupServerMessage *message, gpointer data)
{
    if (Connection *connection = connection_of(message))
        connection->request_started_us = 0;
    if (!is_notify(message))
        return;
    auto *targets = static_cast<EventTargets *>(data);
    FollowedService *service = service_at(targets->subscriptions, server, message);
    if (!service)
        return;
    Properties properties;
    guint status = answer_event_message(*service, message, properties);
    // A status set here keeps the library's own handler from running; the
    // answer goes out once the lines are queued.
    soup_server_message_set_status(message, status, nullptr);
    if (status == SOUP_STATUS_OK && service->lines)
        targets->printer.print(service->lines->lines_of(std::move(properties)), message);
}

}  // namespace

void serve_events(GUPnPContext *context, EventTargets &targets)
{
    SoupServer *server = gupnp_context_get_server(context);
    g_signal_connect_data(server, "request-started", G_CALLBACK(request_started_cb), &targets,
                          nullptr, GConnectFlags(0));
    g_signal_connect_data(server, "request-read", G_CALLBACK(request_read_cb), &targets,
                          nullptr, GConnectFlags(0));
}
