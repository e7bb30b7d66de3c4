// SPDX-License-Identifier: GPL-2.0-or-later
// What a connection to a context's HTTP server may cost.
//
// libsoup's server is not meant to face untrusted clients, and this one
// faces every host on the network: a request body over 4 MiB is refused as
// soon as it is known (by its length, or counted as it arrives), a
// connection that has not brought a whole request within 30 s is closed,
// and past a cap on connections the one idle longest goes first, so that
// idle connections cannot take every descriptor. The connections are
// accepted by ConnectionAccept, each with its record here from the start.
#include "connection-guard.h"

#include <sys/resource.h>

#include <glib/gi18n.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <list>
#include <unordered_map>
#include <utility>

#include "owned.h"

namespace {

constexpr goffset MAX_BODY_BYTES = 4 * 1024 * 1024;
constexpr gint64 REQUEST_TIME_LIMIT_US = 30 * G_USEC_PER_SEC;
constexpr gint64 LINGER_US = G_USEC_PER_SEC;
constexpr guint SWEEP_INTERVAL_MS = 1000;
// Descriptors left to the rest of the program (description fetches,
// subscriptions, SSDP) beside the connections of the event server.
constexpr rlim_t DESCRIPTOR_RESERVE = 64;
// Devices send one event message at a time per subscription: far more
// connections than that come from an attacker, and each costs memory.
constexpr std::size_t MOST_CONNECTIONS = 8192;
// Shut down and not yet closed by libsoup, they still hold descriptors:
// at most this many at once. libsoup closes them at its next turn, unless a
// paused request keeps it from reading; those are not waited for past a
// second.
constexpr std::size_t MOST_CLOSING = 16;
constexpr gint64 CLOSING_WAIT_US = G_USEC_PER_SEC;
// Kept however short descriptors run: devices send to us at the same time.
constexpr std::size_t FEWEST_CONNECTIONS = 8;

std::size_t cap_for_descriptor_limit()
{
    struct rlimit limit {};
    rlim_t files = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
    rlim_t room = files > 2 * DESCRIPTOR_RESERVE ? files - DESCRIPTOR_RESERVE : files / 2;
    return std::size_t(std::clamp<rlim_t>(room, 1, MOST_CONNECTIONS));
}

struct BodyCount {
    ConnectionGuard *guard;
    goffset bytes = 0;
    bool refused = false;
};

void free_body_count(gpointer data, GClosure *)
{
    delete static_cast<BodyCount *>(data);
}

}  // namespace

ConnectionGuard::~ConnectionGuard()
{
    g_clear_handle_id(&sweep_source_, g_source_remove);
    accepts_.clear();
    for (Connections *list : {&connections_, &closing_})
        while (!list->empty())
            forget(*list, list->begin());
}

void ConnectionGuard::forget(Connections &list, Connections::iterator it)
{
    by_remote_.erase(it->remote.get());
    list.erase(it);
}

// Shut down, not closed: libsoup reads the end and lets the connection go.
void ConnectionGuard::close_connection(Connections::iterator it)
{
    if (g_socket_is_closed(it->socket.get())) {
        forget(connections_, it);
        return;
    }
    g_socket_shutdown(it->socket.get(), TRUE, TRUE, nullptr);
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

void ConnectionGuard::forget_closed(Connections &list)
{
    for (auto it = list.begin(); it != list.end();) {
        auto next = std::next(it);
        if (g_socket_is_closed(it->socket.get()))
            forget(list, it);
        it = next;
    }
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
    forget_closed(connections_);
    forget_closed(closing_);
    for (auto it = connections_.begin(); it != connections_.end();)
        sweep_connection(it++, now);
    // The lack of descriptors is over once the server is well below its cap.
    if (cap_ < full_cap_ && connections_.size() + closing_.size() <= cap_ / 2)
        cap_ = std::min(full_cap_, cap_ * 2);
    return !connections_.empty() || !closing_.empty();
}

void ConnectionGuard::track(GSocket *socket, GSocketAddress *remote)
{
    Connection &connection = connections_.emplace_back();
    connection.socket.reset(G_SOCKET(g_object_ref(socket)));
    connection.remote.reset(G_SOCKET_ADDRESS(g_object_ref(remote)));
    by_remote_[remote] = std::prev(connections_.end());
    if (!sweep_source_)
        sweep_source_ = g_timeout_add(SWEEP_INTERVAL_MS, sweep_cb, this);
}

ConnectionGuard::Connections::iterator *ConnectionGuard::record_of(SoupServerMessage *message)
{
    auto it = by_remote_.find(soup_server_message_get_remote_address(message));
    return it == by_remote_.end() ? nullptr : &it->second;
}

ConnectionGuard::Connection *ConnectionGuard::connection_of(SoupServerMessage *message)
{
    Connections::iterator *record = record_of(message);
    return record != nullptr ? &**record : nullptr;
}

// One that libsoup's own watch accepted before ours took over.
void ConnectionGuard::adopt(SoupServerMessage *message)
{
    GSocket *socket = soup_server_message_get_socket(message);
    GSocketAddress *remote = soup_server_message_get_remote_address(message);
    if ((socket == nullptr) || (remote == nullptr))
        return;
    make_room_for_connection();
    track(socket, remote);
}

// To the end of the order in which they are closed past the cap.
void ConnectionGuard::note_activity(Connections::iterator it)
{
    if (!it->shut_us)
        connections_.splice(connections_.end(), connections_, it);
}

// --- request bodies --------------------------------------------------------

// libsoup cannot answer a request before its body is read, so the answer is
// written straight to the socket, and its sending side shut. What the client
// sends after it is read and thrown away for a second before the connection
// goes: closed at once, the unread data would reset the connection, and the
// client could lose the answer with it.
void ConnectionGuard::refuse_oversized(SoupServerMessage *message)
{
    static constexpr char ANSWER[] =
        "HTTP/1.1 413 Request Entity Too Large\r\nConnection: close\r\n"
        "Content-Length: 0\r\n\r\n";
    SoupMessageBody *body = soup_server_message_get_request_body(message);
    soup_message_body_set_accumulate(body, FALSE);
    soup_message_body_truncate(body);
    Connection *connection = connection_of(message);
    GSocket *socket =
        connection != nullptr ? connection->socket.get() : soup_server_message_get_socket(message);
    if (socket == nullptr)
        return;
    g_socket_send(socket, ANSWER, sizeof ANSWER - 1, nullptr, nullptr);
    g_socket_shutdown(socket, FALSE, TRUE, nullptr);
    if (connection != nullptr) {
        connection->request_started_us = 0;
        connection->refused_us = g_get_monotonic_time();
    } else {
        g_socket_shutdown(socket, TRUE, TRUE, nullptr);
    }
}

void ConnectionGuard::got_chunk_cb(SoupServerMessage *message, GBytes *chunk, gpointer data)
{
    auto *count = static_cast<BodyCount *>(data);
    if (count->refused)
        return;
    count->bytes += goffset(g_bytes_get_size(chunk));
    if (count->bytes <= MAX_BODY_BYTES)
        return;
    count->refused = true;
    count->guard->refuse_oversized(message);
}

// What the body will cost is known, or counted from here.
bool ConnectionGuard::check_body(SoupServerMessage *message)
{
    SoupMessageHeaders *headers = soup_server_message_get_request_headers(message);
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
        soup_message_headers_get_content_length(headers) > MAX_BODY_BYTES) {
        refuse_oversized(message);
        return false;
    }
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CHUNKED)
        g_signal_connect_data(message, "got-chunk", G_CALLBACK(got_chunk_cb), new BodyCount{this},
                              free_body_count, GConnectFlags(0));
    return true;
}

void ConnectionGuard::got_headers_cb(SoupServerMessage *message, gpointer guard)
{
    static_cast<ConnectionGuard *>(guard)->bound_body(message);
}

// --- requests --------------------------------------------------------------

// Every request, whatever its path: an early handler of libsoup runs only
// where no other handler is more specific, and GUPnP has one for each
// subscription's callback path. The first request of a connection starts
// as it is accepted.
void ConnectionGuard::request_started_cb(SoupServer *, SoupServerMessage *message, gpointer guard)
{
    auto *self = static_cast<ConnectionGuard *>(guard);
    g_signal_connect_data(message, "got-headers", G_CALLBACK(got_headers_cb), self, nullptr,
                          GConnectFlags(0));
    if (self->connection_of(message) == nullptr)
        self->adopt(message);
    if (Connections::iterator *record = self->record_of(message)) {
        (*record)->request_started_us = g_get_monotonic_time();
        self->note_activity(*record);
    }
}

// The whole request has come.
void ConnectionGuard::request_read_cb(SoupServer *, SoupServerMessage *message, gpointer guard)
{
    auto *self = static_cast<ConnectionGuard *>(guard);
    if (Connections::iterator *record = self->record_of(message)) {
        (*record)->request_started_us = 0;
        self->note_activity(*record);
    }
}

void raise_descriptor_limit()
{
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

void ConnectionGuard::guard(GUPnPContext *context)
{
    if (!full_cap_)
        full_cap_ = cap_ = cap_for_descriptor_limit();
    SoupServer *server = gupnp_context_get_server(context);
    g_signal_connect_data(server, "request-started", G_CALLBACK(request_started_cb), this, nullptr,
                          GConnectFlags(0));
    g_signal_connect_data(server, "request-read", G_CALLBACK(request_read_cb), this, nullptr,
                          GConnectFlags(0));
    accepts_.push_back(std::make_unique<ConnectionAccept>(server, accept_events()));
}

ConnectionAccept::Events ConnectionGuard::accept_events()
{
    ConnectionAccept::Events events;
    events.room_for_one = [this] { return make_room_for_connection(); };
    events.accepted = [this](GSocket *socket, GSocketAddress *remote) { track(socket, remote); };
    events.ran_short = [this](const std::string &address, guint retry_ms) {
        g_log(G_LOG_DOMAIN, G_LOG_LEVEL_WARNING,
              _("Event server %s cannot accept connections: too many open files; "
                "trying again every %u ms"),
              address.c_str(), retry_ms);
        descriptors_ran_short();
    };
    events.accepting_again = [](const std::string &address) {
        g_log(G_LOG_DOMAIN, G_LOG_LEVEL_MESSAGE, _("Event server %s accepting connections again"),
              address.c_str());
    };
    return events;
}

bool ConnectionGuard::bound_body(SoupServerMessage *message)
{
    static const GQuark checked = g_quark_from_static_string("connection-guard-body");
    gpointer seen = g_object_get_qdata(G_OBJECT(message), checked);
    if (seen != nullptr)
        return GPOINTER_TO_INT(seen) == 1;
    bool taken = check_body(message);
    g_object_set_qdata(G_OBJECT(message), checked, GINT_TO_POINTER(taken ? 1 : 2));
    return taken;
}

bool ConnectionGuard::make_room_for_connection()
{
    forget_closed(closing_);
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
