// SPDX-License-Identifier: GPL-2.0-or-later
// The requests to the event server, read on worker threads.
//
// One main loop could not keep up with devices that send as fast as they
// are answered: every connection cost it a wake-up, objects and signals of
// libsoup's. libmicrohttpd reads them on a few threads of its own, each with
// its epoll, and a request read whole is suspended and handed to the main
// loop, which prints it and hands it back with its answer: a device still
// waits until its lines are queued. The main loop is woken once for all
// the requests handed over meanwhile. Bodies are bounded here, as they
// come; the records of the connections are the guard's.
#include "event-receiver.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <glib-unix.h>
#include <libxml/parser.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <utility>

#include "connection-guard.h"
#include "output-queue.h"

namespace {

constexpr std::size_t MAX_BODY_BYTES = 4 * 1024 * 1024;
// Reading is cheap; the main loop prints. More threads would only wait.
constexpr guint MOST_WORKERS = 4;
// The head of a request must fit, with the first bytes of its body.
constexpr std::size_t CONNECTION_MEMORY = 16 * 1024;
// The guard caps the connections well below this.
constexpr unsigned MOST_CONNECTIONS = 1 << 16;
// How long the end of the run waits for the workers to let go of requests
// just handed back.
constexpr int STOP_WAIT_MS = 1000;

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

bool said_too_long(MHD_Connection *connection)
{
    std::optional<std::string> length = header(connection, MHD_HTTP_HEADER_CONTENT_LENGTH);
    return length && g_ascii_strtoull(length->c_str(), nullptr, 10) > MAX_BODY_BYTES;
}

void resume(ReceivedRequest *request, guint status)
{
    request->status = status;
    MHD_resume_connection(request->connection);
}

}  // namespace

void Unanswered::operator()(ReceivedRequest *request) const
{
    resume(request, 0);
}

void answer_request(PendingRequest request, guint status)
{
    resume(request.release(), status);
}

EventReceiver::EventReceiver(ConnectionGuard &guard) : guard_(guard)
{
    // Before any thread parses.
    xmlInitParser();
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    wake_source_ = g_unix_fd_add(wake_fd_, G_IO_IN, handed_cb, this);
    response_ = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    guint workers = std::clamp(g_get_num_processors(), 1U, MOST_WORKERS);
    daemon_ = MHD_start_daemon(
        MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_NO_LISTEN_SOCKET | MHD_ALLOW_SUSPEND_RESUME |
            MHD_USE_TURBO,
        0, nullptr, nullptr, access_cb, this, MHD_OPTION_THREAD_POOL_SIZE, workers,
        MHD_OPTION_CONNECTION_LIMIT, MOST_CONNECTIONS, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        CONNECTION_MEMORY, MHD_OPTION_NOTIFY_COMPLETED, completed_cb, this,
        MHD_OPTION_NOTIFY_CONNECTION, connection_cb, this, MHD_OPTION_END);
    if (daemon_ == nullptr)
        g_error("the event receiver's threads did not start: %s", g_strerror(errno));
}

EventReceiver::~EventReceiver()
{
    stop();
    g_clear_handle_id(&wake_source_, g_source_remove);
    if (wake_fd_ >= 0)
        close(wake_fd_);
    if (response_ != nullptr)
        MHD_destroy_response(response_);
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

void EventReceiver::stop()
{
    if (daemon_ == nullptr)
        return;
    std::vector<ReceivedRequest *> left;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        left.swap(handed_);
    }
    for (ReceivedRequest *request : left)
        resume(request, 0);
    for (int waited = 0; suspended_.load() > 0 && waited < STOP_WAIT_MS; waited++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    MHD_stop_daemon(std::exchange(daemon_, nullptr));
}

// --- the main thread -------------------------------------------------------

gboolean EventReceiver::handed_cb(gint fd, GIOCondition, gpointer receiver)
{
    eventfd_t count = 0;
    eventfd_read(fd, &count);
    static_cast<EventReceiver *>(receiver)->take_handed();
    return G_SOURCE_CONTINUE;
}

void EventReceiver::take_handed()
{
    std::vector<ReceivedRequest *> taken;
    {
        std::lock_guard lock(mutex_);
        taken.swap(handed_);
    }
    OutputBatch batch;
    for (ReceivedRequest *request : taken) {
        PendingRequest pending(request);
        if (handler_ != nullptr)
            handler_(std::move(pending), handler_data_);
    }
}

// --- the workers -----------------------------------------------------------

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
                                 MHD_RequestTerminationCode)
{
    delete static_cast<ReceivedRequest *>(std::exchange(*request, nullptr));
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
                                       const char *url, const char *method,
                                       const char *upload_data, size_t *upload_data_size)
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
    request->connection = connection;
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

// Its body has come, or the main thread has handed it back.
MHD_Result EventReceiver::complete(MHD_Connection *connection, ReceivedRequest &request)
{
    if (request.refused)
        return MHD_NO;  // its answer has gone
    if (request.handed) {
        suspended_--;
        if (request.status == 0)
            return MHD_NO;
        return MHD_queue_response(connection, request.status, response_);
    }
    if (ConnectionGuard::Connection *record = record_of(connection))
        guard_.request_read(record);
    if (!request.notify)
        return MHD_queue_response(connection, MHD_HTTP_NOT_FOUND, response_);
    request.nt = header(connection, "NT");
    request.nts = header(connection, "NTS");
    request.sid = header(connection, "SID");
    if (request.nt && request.nts && request.sid) {
        Properties properties;
        if (parse_property_set(request.body, &properties))
            request.properties = std::move(properties);
    }
    std::string().swap(request.body);
    return hand_over(request) ? MHD_YES : MHD_NO;
}

// Suspended before the main thread may hand it back.
bool EventReceiver::hand_over(ReceivedRequest &request)
{
    std::lock_guard lock(mutex_);
    if (stopping_)
        return false;
    request.handed = true;
    suspended_++;
    MHD_suspend_connection(request.connection);
    bool wake = handed_.empty();
    handed_.push_back(&request);
    if (wake)
        eventfd_write(wake_fd_, 1);
    return true;
}
