// SPDX-License-Identifier: GPL-2.0-or-later
// The requests to the event server, read and parsed by libmicrohttpd on the
// main loop: each one read whole, its event message parsed, goes to the
// handler, and is answered once the handler has printed it.
#pragma once

#include <sys/socket.h>

#include <memory>
#include <optional>
#include <string>

#include <glib.h>
#include <libsoup/soup.h>
#include <microhttpd.h>

#include "output-queue.h"
#include "property-set.h"

class ConnectionGuard;
class EventReceiver;

// A request read whole.
struct ReceivedRequest {
    SoupServer *server = nullptr;  // whose listening socket it came to
    std::string address;           // of the peer, without zone
    std::string path;
    bool notify = false;  // its method is NOTIFY
    std::optional<std::string> nt, nts, sid;
    // Of a NOTIFY with all three headers: its body, if it is a property set.
    std::optional<Properties> properties;
    PropertySetFaults faults;  // of that body

    // The receiver's own.
    EventReceiver *receiver = nullptr;
    MHD_Connection *connection = nullptr;
    std::string body;
    bool refused = false;    // answered 413 already
    bool handling = false;   // in the handler's call
    bool answered = false;   // during that call
    bool suspended = false;  // held past it
    guint status = 0;        // the answer; 0: closed without one
};

// Answers the request it holds as it goes: closes its connection without an
// answer, unless answer() was called.
struct Unanswered {
    void operator()(ReceivedRequest *request) const;
};
using PendingRequest = std::unique_ptr<ReceivedRequest, Unanswered>;

// Sends the answer: at once when the handler answers in its call, else on
// the receiver's next turn.
void answer_request(PendingRequest request, guint status);

class EventReceiver {
public:
    using Handler = void (*)(PendingRequest request, gpointer data);

    // The guard keeps the records of the connections and outlives the
    // receiver.
    // The lines of the requests it reads in a turn go out together on
    // output, which outlives it.
    EventReceiver(ConnectionGuard &guard, OutputQueue &output);
    ~EventReceiver();
    EventReceiver(const EventReceiver &) = delete;
    EventReceiver &operator=(const EventReceiver &) = delete;

    // Where the requests go, one call each.
    void on_request(Handler handler, gpointer data);

    // A connection accepted from a server's listening socket, its
    // descriptor the receiver's from here on. False when it could not be
    // taken (it is closed).
    bool take(int fd, const sockaddr *address, socklen_t length);
    // Reads what has come on the connections: after taking some, so that
    // a request already there is read and answered in the same turn.
    void run();

    // A suspended request has its answer: sent on the next turn.
    void resume(ReceivedRequest &request);

    // The end of the run, once no request is held anywhere: the
    // connections are closed.
    void stop();

private:
    static gboolean ready_cb(gint fd, GIOCondition, gpointer receiver);
    static gboolean timeout_cb(gpointer receiver);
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
    MHD_Result hand_over(ReceivedRequest &request);
    MHD_Result send_answer(ReceivedRequest &request);
    void rearm_timeout();
    void run_within(guint64 ms);

    ConnectionGuard &guard_;
    OutputQueue &output_;
    MHD_Daemon *daemon_ = nullptr;
    MHD_Response *response_ = nullptr;         // empty, for requests that are not NOTIFYs
    MHD_Response *notify_response_ = nullptr;  // empty, and closes the connection
    guint ready_source_ = 0;
    guint timeout_source_ = 0;
    gint64 timeout_due_us_ = 0;  // monotonic
    bool running_ = false;       // within MHD_run
    bool resumed_ = false;       // since it last began
    Handler handler_ = nullptr;
    gpointer handler_data_ = nullptr;
};
