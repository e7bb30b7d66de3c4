// SPDX-License-Identifier: GPL-2.0-or-later
// The requests to the event server, read by libmicrohttpd on the main loop.
//
// libsoup cost every connection objects, signal emissions and several
// wake-ups of the loop, and worker threads cost each request three hops
// between threads. libmicrohttpd, driven from the main loop through its
// epoll descriptor, reads a request, and the handler prints it and answers
// in the same call: one wake-up for what came, no thread woken. A request
// the handler keeps (its reader behind, its SID not yet known) is
// suspended and resumed with its answer. Bodies are bounded here, as they
// come; the records of the connections are the guard's.
//
// A NOTIFY's answer closes its connection, and our side is shut as soon as
// the answer has gone: devices open a connection for each event message
// (GUPnP's ask for the close), and one that reads the status line and closes
// first keeps its end in TIME_WAIT, so that each of its next connects
// searches longer for a free port (140 µs at 15,000 messages/s on loopback,
// more than the monitor's whole work per message). Closed from here first,
// the wait is ours, where it costs nothing.
#include "event-receiver.h"

#include <glib-unix.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "connection-guard.h"
#include "output-queue.h"
#include "named-source.h"
#include "socket-address.h"

namespace {

constexpr std::size_t MAX_BODY_BYTES = 4 * 1024 * 1024;
// The head of a request must fit, with the first bytes of its body.
constexpr std::size_t CONNECTION_MEMORY = 16 * 1024;
// The guard caps the connections well below this.
constexpr unsigned MOST_CONNECTIONS = 1 << 16;
// Connections first: each is a device waiting.
constexpr int PRIORITY = G_PRIORITY_DEFAULT - 1;
// The longest a connection's data may wait for its turn.
constexpr MHD_UNSIGNED_LONG_LONG RERUN_MS = 50;

std::optional<std::string> header(MHD_Connection *connection, const char *name)
{
    const char *value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

ConnectionGuard::Connection *record_of(MHD_Connection *connection)
{
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info != nullptr ? static_cast<ConnectionGuard::Connection *>(info->socket_context)
                           : nullptr;
}

std::string peer_address(MHD_Connection *connection)
{
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    return info != nullptr ? ip_text(info->client_addr) : std::string();
}

bool said_too_long(MHD_Connection *connection)
{
    std::optional<std::string> length = header(connection, MHD_HTTP_HEADER_CONTENT_LENGTH);
    return length && g_ascii_strtoull(length->c_str(), nullptr, 10) > MAX_BODY_BYTES;
}

// libmicrohttpd closes the descriptor only once the rest of its turn is done
// (MHD_USE_TURBO: without a shutdown), by which time the device has often
// closed first.
void shut_after_answer(MHD_Connection *connection)
{
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info != nullptr)
        shutdown(info->connect_fd, SHUT_WR);
}

void settle(ReceivedRequest *request, guint status)
{
    request->status = status;
    if (request->handling)
        request->answered = true;
    else
        request->receiver->resume(*request);
}

}  // namespace

void Unanswered::operator()(ReceivedRequest *request) const
{
    settle(request, 0);
}

void answer_request(PendingRequest request, guint status)
{
    settle(request.release(), status);
}

EventReceiver::EventReceiver(ConnectionGuard &guard, OutputQueue &output)
    : guard_(guard), output_(output)
{
    response_ = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    notify_response_ = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    MHD_add_response_header(notify_response_, MHD_HTTP_HEADER_CONNECTION, "close");
    daemon_ = MHD_start_daemon(
        MHD_USE_EPOLL | MHD_USE_NO_LISTEN_SOCKET | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_TURBO, 0,
        nullptr, nullptr, access_cb, this, MHD_OPTION_CONNECTION_LIMIT, MOST_CONNECTIONS,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, CONNECTION_MEMORY, MHD_OPTION_NOTIFY_COMPLETED,
        completed_cb, this, MHD_OPTION_NOTIFY_CONNECTION, connection_cb, this, MHD_OPTION_END);
    if (daemon_ == nullptr)
        g_error("the event receiver did not start: %s", g_strerror(errno));
    const MHD_DaemonInfo *info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_EPOLL_FD);
    GSource *source = g_unix_fd_source_new(info->epoll_fd, G_IO_IN);
    g_source_set_priority(source, PRIORITY);
    g_source_set_static_name(source, "event receiver");
    // Kept in the poll set as it runs, as the accept watch is: no wake-up of
    // the loop for each turn.
    g_source_set_can_recurse(source, TRUE);
    g_source_set_callback(source, G_SOURCE_FUNC(ready_cb), this, nullptr);
    ready_source_ = g_source_attach(source, nullptr);
    g_source_unref(source);
}

EventReceiver::~EventReceiver()
{
    stop();
    if (response_ != nullptr)
        MHD_destroy_response(response_);
    if (notify_response_ != nullptr)
        MHD_destroy_response(notify_response_);
}

void EventReceiver::on_request(Handler handler, gpointer data)
{
    handler_ = handler;
    handler_data_ = data;
}

bool EventReceiver::take(int fd, const sockaddr *address, socklen_t length)
{
    return MHD_add_connection(daemon_, fd, address, length) == MHD_YES;
}

void EventReceiver::run()
{
    if (daemon_ == nullptr || running_)
        return;
    {
        // The lines of the requests read in one turn are written together.
        OutputQueue::Batch batch(output_);
        running_ = true;
        resumed_ = false;
        MHD_run(daemon_);
        running_ = false;
    }
    rearm_timeout();
}

// Whatever libmicrohttpd left for later: data it read but has not handled,
// connections resumed.
void EventReceiver::rearm_timeout()
{
    MHD_UNSIGNED_LONG_LONG ms = 0;
    const bool told = resumed_ || MHD_get_timeout(daemon_, &ms) == MHD_YES;
    // Its epoll is edge-triggered, and a request whose data it took but did
    // not handle can wait until the guard closes its connection: while any
    // is open, it runs again within a bound whatever it tells.
    if (guard_.holds_connections())
        ms = told ? std::min<MHD_UNSIGNED_LONG_LONG>(ms, RERUN_MS) : RERUN_MS;
    else if (!told) {
        g_clear_handle_id(&timeout_source_, g_source_remove);
        return;
    }
    run_within(std::min<MHD_UNSIGNED_LONG_LONG>(ms, G_MAXUINT));
}

// A timer already due by then is kept: a turn that comes early does no
// harm, and a new timer after every turn cost more than the turn.
void EventReceiver::run_within(guint64 ms)
{
    const gint64 due = g_get_monotonic_time() + gint64(ms) * 1000;
    if (timeout_source_ != 0 && timeout_due_us_ <= due)
        return;
    g_clear_handle_id(&timeout_source_, g_source_remove);
    timeout_source_ = g_timeout_add_full(PRIORITY, guint(ms), timeout_cb, this, nullptr);
    named_source(timeout_source_, "event receiver timeout");
    timeout_due_us_ = due;
}

// libmicrohttpd takes up what was resumed only when it runs next.
void EventReceiver::resume(ReceivedRequest &request)
{
    MHD_resume_connection(request.connection);
    resumed_ = true;
    if (!running_)
        run_within(0);
}

void EventReceiver::stop()
{
    if (daemon_ == nullptr)
        return;
    // Nothing is held: the requests suspended last are resumed, to be
    // closed, before the daemon may stop.
    run();
    g_clear_handle_id(&ready_source_, g_source_remove);
    g_clear_handle_id(&timeout_source_, g_source_remove);
    MHD_stop_daemon(std::exchange(daemon_, nullptr));
}

gboolean EventReceiver::ready_cb(gint, GIOCondition, gpointer receiver)
{
    static_cast<EventReceiver *>(receiver)->run();
    return G_SOURCE_CONTINUE;
}

gboolean EventReceiver::timeout_cb(gpointer data)
{
    auto *receiver = static_cast<EventReceiver *>(data);
    receiver->timeout_source_ = 0;
    receiver->run();
    return G_SOURCE_REMOVE;
}

void EventReceiver::connection_cb(void *receiver, MHD_Connection *connection, void **record,
                                  MHD_ConnectionNotificationCode code)
{
    ConnectionGuard &guard = static_cast<EventReceiver *>(receiver)->guard_;
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        const MHD_ConnectionInfo *info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        *record = info != nullptr ? guard.started(info->connect_fd) : nullptr;
    } else if (*record != nullptr) {
        guard.closed(static_cast<ConnectionGuard::Connection *>(*record));
    }
}

void EventReceiver::completed_cb(void *receiver, MHD_Connection *connection, void **request,
                                 MHD_RequestTerminationCode code)
{
    std::unique_ptr<ReceivedRequest> done(
        static_cast<ReceivedRequest *>(std::exchange(*request, nullptr)));
    if (code == MHD_REQUEST_TERMINATED_COMPLETED_OK && done && done->notify)
        shut_after_answer(connection);
    if (ConnectionGuard::Connection *record = record_of(connection))
        static_cast<EventReceiver *>(receiver)->guard_.request_done(record);
}

MHD_Result EventReceiver::access_cb(void *receiver, MHD_Connection *connection, const char *url,
                                    const char *method, const char *, const char *upload_data,
                                    size_t *upload_data_size, void **request)
{
    auto *&received = reinterpret_cast<ReceivedRequest *&>(*request);
    return static_cast<EventReceiver *>(receiver)->read_request(connection, received, url, method,
                                                                upload_data, upload_data_size);
}

MHD_Result EventReceiver::read_request(MHD_Connection *connection, ReceivedRequest *&request,
                                       const char *url, const char *method, const char *upload_data,
                                       size_t *upload_data_size)
{
    if (request == nullptr) {
        start_request(connection, request, url, method);
        return MHD_YES;
    }
    if (*upload_data_size == 0)
        return complete(connection, *request);
    if (!request->refused) {
        if (request->body.size() + *upload_data_size <= MAX_BODY_BYTES) {
            request->body.append(upload_data, *upload_data_size);
        } else {
            request->refused = true;
            std::string().swap(request->body);
            if (ConnectionGuard::Connection *record = record_of(connection))
                guard_.refuse(record);
        }
    }
    *upload_data_size = 0;
    return MHD_YES;
}

// Its head has come.
void EventReceiver::start_request(MHD_Connection *connection, ReceivedRequest *&request,
                                  const char *url, const char *method)
{
    request = new ReceivedRequest;
    request->receiver = this;
    request->connection = connection;
    request->address = peer_address(connection);
    request->path = url != nullptr ? url : "";
    request->notify = g_strcmp0(method, "NOTIFY") == 0;
    ConnectionGuard::Connection *record = record_of(connection);
    request->server = record != nullptr ? record->server : nullptr;
    if (said_too_long(connection)) {
        request->refused = true;
        if (record != nullptr)
            guard_.refuse(record);
    }
}

// Its body has come, or it was resumed with its answer.
MHD_Result EventReceiver::complete(MHD_Connection *connection, ReceivedRequest &request)
{
    if (request.refused)
        return MHD_NO;  // its answer has gone
    if (request.suspended)
        return send_answer(request);
    if (ConnectionGuard::Connection *record = record_of(connection))
        guard_.request_read(record);
    if (!request.notify)
        return MHD_queue_response(connection, MHD_HTTP_NOT_FOUND, response_);
    request.nt = header(connection, "NT");
    request.nts = header(connection, "NTS");
    request.sid = header(connection, "SID");
    if (request.nt && request.nts && request.sid) {
        Properties properties;
        if (parse_property_set(request.body, &properties, &request.faults))
            request.properties = std::move(properties);
    }
    std::string().swap(request.body);
    return hand_over(request);
}

// Answered in the handler's call, or suspended until it is.
MHD_Result EventReceiver::hand_over(ReceivedRequest &request)
{
    request.handling = true;
    PendingRequest pending(&request);
    if (handler_ != nullptr)
        handler_(std::move(pending), handler_data_);
    else
        pending.reset();
    request.handling = false;
    if (request.answered)
        return send_answer(request);
    request.suspended = true;
    MHD_suspend_connection(request.connection);
    return MHD_YES;
}

MHD_Result EventReceiver::send_answer(ReceivedRequest &request)
{
    if (request.status == 0)
        return MHD_NO;
    return MHD_queue_response(request.connection, request.status, notify_response_);
}
