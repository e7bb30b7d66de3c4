// SPDX-License-Identifier: GPL-2.0-or-later
// The requests to the event server, read on worker threads: the main loop
// gets each one whole, its event message parsed, and answers it when it has
// printed it. Everything else of the monitor stays on the main loop.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <glib.h>
#include <libsoup/soup.h>
#include <microhttpd.h>

#include "property-set.h"

class ConnectionGuard;

// A request read whole. Filled on a worker thread; from the hand-over on,
// the main thread's until it is answered.
struct ReceivedRequest {
    SoupServer *server = nullptr;  // whose listening socket it came to
    std::string path;
    bool notify = false;  // its method is NOTIFY
    std::optional<std::string> nt, nts, sid;
    // Of a NOTIFY with all three headers: its body, if it is a property set.
    std::optional<Properties> properties;

    // The receiver's own.
    MHD_Connection *connection = nullptr;
    std::string body;
    bool refused = false;  // answered 413 already
    bool handed = false;   // to the main thread
    guint status = 0;      // the answer; 0: closed without one
};

// Answers the request it holds as it goes: closes its connection without an
// answer, unless answer() was called.
struct Unanswered {
    void operator()(ReceivedRequest *request) const;
};
using PendingRequest = std::unique_ptr<ReceivedRequest, Unanswered>;

// Main thread: hands the request back to its worker, which sends the answer.
void answer_request(PendingRequest request, guint status);

class EventReceiver {
public:
    using Handler = void (*)(PendingRequest request, gpointer data);

    // Starts the workers. The guard keeps the records of the connections
    // and outlives the receiver.
    explicit EventReceiver(ConnectionGuard &guard);
    ~EventReceiver();
    EventReceiver(const EventReceiver &) = delete;
    EventReceiver &operator=(const EventReceiver &) = delete;

    // Where the main loop takes the requests, one call each.
    void on_request(Handler handler, gpointer data);

    // Main thread: a connection accepted from a server's listening socket,
    // its descriptor the receiver's from here on. False when it could not be
    // taken (it is closed).
    bool take(int fd, const sockaddr *address, socklen_t length);

    // The end of the run, once no request is held anywhere: the requests
    // not yet taken by the main loop are closed, the workers stop.
    void stop();

private:
    static gboolean handed_cb(gint fd, GIOCondition, gpointer receiver);
    static MHD_Result access_cb(void *receiver, MHD_Connection *connection, const char *url,
                                const char *method, const char *version, const char *upload_data,
                                size_t *upload_data_size, void **request);
    static void completed_cb(void *receiver, MHD_Connection *connection, void **request,
                             MHD_RequestTerminationCode code);
    static void connection_cb(void *receiver, MHD_Connection *connection, void **record,
                              MHD_ConnectionNotificationCode code);

    MHD_Result read_request(MHD_Connection *connection, ReceivedRequest *&request, const char *url,
                     const char *method, const char *upload_data, size_t *upload_data_size);
    void start_request(MHD_Connection *connection, ReceivedRequest *&request, const char *url,
                       const char *method);
    MHD_Result complete(MHD_Connection *connection, ReceivedRequest &request);
    bool hand_over(ReceivedRequest &request);
    void take_handed();

    ConnectionGuard &guard_;
    MHD_Daemon *daemon_ = nullptr;
    MHD_Response *response_ = nullptr;  // empty, for every answer
    int wake_fd_ = -1;  // the workers wake the main loop through it
    guint wake_source_ = 0;
    Handler handler_ = nullptr;
    gpointer handler_data_ = nullptr;

    std::mutex mutex_;  // of what follows
    std::vector<ReceivedRequest *> handed_;
    bool stopping_ = false;
    // From their suspension until their worker has them back: the workers
    // may not stop before.
    std::atomic<int> suspended_{0};
};
