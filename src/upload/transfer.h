// SPDX-License-Identifier: GPL-2.0-or-later
// Having the MediaServer import one served file (ImportResource), and
// following it on the progress line until it ends.
#pragma once

#include "file-server.h"
#include "pending-calls.h"
#include "progress-line.h"
#include "soap-call.h"

#include <libgupnp/gupnp.h>

#include <functional>
#include <memory>
#include <string>

struct TransferSettings {
    // Give up after this long without a byte sent or a change in the
    // server's length; 0: never.
    guint stall_seconds = 60;
    // Whether the server offers StopTransferResource.
    bool can_stop = false;
    // A refused ImportResource is not reported: the caller makes the item
    // again.
    bool refusal_retried = false;
};

class Transfer {
public:
    // done(true) when the line ended "Done.", done(false) for any other end.
    using Done = std::function<void(bool uploaded)>;

    // Hosts the file on the context and sends ImportResource to cds; the
    // lines name the file shown_name.
    Transfer(std::unique_ptr<HostedFile> file, std::string shown_name, const char *import_uri,
             GUPnPContext *context, GUPnPServiceProxy *cds, TransferSettings settings, Done done);
    // Withdraws the file; no completion of this transfer runs afterwards.
    ~Transfer();
    Transfer(const Transfer &) = delete;
    Transfer &operator=(const Transfer &) = delete;

    // The server has left: no more requests, the line stays as it is.
    void pause();
    // The server is back (as cds): the transfer is asked for again at once.
    void resume(GUPnPServiceProxy *cds);
    // Ends the line with "Failed (WHY)." without asking the server; done is
    // not called.
    void abandon(const char *why);
    // The run is to stop: ends the line with "Failed (interrupted).", asks
    // the server to stop the transfer when it has started one and can, and
    // then calls done(false).
    void interrupt();
    // The server refused the ImportResource (a SOAP fault).
    bool import_refused() const { return import_refused_; }

private:
    static gboolean poll_cb(gpointer data);
    static gboolean quick_request_cb(gpointer data);

    AnswerSubject subject() const;
    void import_answered(const SoapAnswer *answer, GError **error);
    void progress_answered(const SoapAnswer *answer, GError **error);
    void progress_failed(const GError *error);
    void request_progress(bool quick);
    void start_polling();
    void stop_timer();
    // The call in flight, if any, is cancelled.
    void drop_call();
    void start_quick_requests();
    void schedule_quick_request();
    void whole_file_sent();
    void note_activity(guint64 reported_length);
    // Also notes the bytes sent since the last look.
    bool stalled();
    void end_stalled();
    // Asks the server to stop the transfer, where it can, then finishes.
    void stop_on_server();
    void finish(const std::string &line_end, bool uploaded);

    std::unique_ptr<HostedFile> file_;
    std::string shown_name_;
    // Open from the server's TransferID to the end of the transfer.
    ProgressLine line_;
    GUPnPServiceProxy *cds_;
    TransferSettings settings_;
    Done done_;
    guint transfer_id_ = 0;
    guint timer_id_ = 0;
    // Every call of the transfer is given its cancellable; one at a time
    // is in flight.
    PendingCalls calls_;
    bool calling_ = false;
    // Once the whole file has gone out, the server is soon done: it is
    // asked at once and then after pauses that double up to the usual
    // second. The next pause; 0 outside that span.
    guint quick_pause_ms_ = 0;
    // The request in flight is one of those: its answer shows no figure.
    bool quick_request_ = false;
    // The whole file went out while a request was in flight.
    bool ask_at_once_ = false;
    bool paused_ = false;
    // The request in flight is the first after the server came back.
    bool asking_again_ = false;
    guint failures_in_a_row_ = 0;
    bool import_refused_ = false;
    // What the stall check goes by.
    guint64 last_sent_ = 0;
    guint64 last_length_ = 0;
    gint64 last_activity_us_ = 0;
};

// What the progress line shows while a transfer runs: the server's figures
// once it reports a length (of a total), before that how much of the file
// our server has sent (sent of size bytes); neither beyond the file's size,
// which a larger total is scaled down to.
ProgressFigures shown_figures(guint64 length, guint64 total, guint64 sent, guint64 size);

// A progress value as the server sent it; what is not a number of 0 or more
// counts as 0.
guint64 progress_value(const char *text);

// Whether a status means the transfer is still running.
bool transfer_in_progress(const char *status);

// Whether a status means the transfer completed.
bool transfer_completed(const char *status);

// The ending of the progress line for a final status: "Done." or
// "Failed (STATUS).".
std::string transfer_outcome(const char *status);

// "Failed (WHY).", the ending of the line of a transfer that failed for why.
std::string failed_ending(const char *why);
