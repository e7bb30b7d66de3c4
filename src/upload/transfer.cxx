// SPDX-License-Identifier: GPL-2.0-or-later
// Having the MediaServer import one served file (ImportResource), and
// following it on the progress line until it ends.
#include "transfer.h"

#include "error-report.h"
#include "named-source.h"
#include "soap-call.h"
#include "terminal-text.h"

#include <glib/gi18n.h>

#include <algorithm>
#include <utility>

namespace {

constexpr guint FIRST_QUICK_PAUSE_MS = 10;
constexpr guint POLL_INTERVAL_MS = 1000;
// One failed request may be a hiccup; this many in a row are not.
constexpr guint FAILURES_TO_GIVE_UP = 3;

// Missing or malformed values count as 0.
void read_progress(const SoapAnswer &answer, char **status, guint64 *length, guint64 *total)
{
    *status = g_strdup(answer.value("TransferStatus"));
    *length = progress_value(answer.value("TransferLength"));
    *total = progress_value(answer.value("TransferTotal"));
}

// A missing or malformed TransferID is no transfer, not a 0.
bool read_transfer_id(const SoapAnswer &answer, guint *transfer_id, GError **error)
{
    const char *text = answer.value("TransferID");
    if (text == nullptr) {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA,
                            _("no TransferID in the answer"));
        return false;
    }
    g_autofree char *stripped = g_strstrip(g_strdup(text));
    guint64 value = 0;
    if (!g_ascii_string_to_unsigned(stripped, 10, 0, G_MAXUINT32, &value, nullptr)) {
        g_set_error(error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA, _("invalid TransferID '%s'"),
                    stripped);
        return false;
    }
    *transfer_id = static_cast<guint>(value);
    return true;
}

std::string byte_count(guint64 bytes)
{
    return std::to_string(bytes);
}

}  // namespace

Transfer::Transfer(std::unique_ptr<HostedFile> file, std::string shown_name, const char *import_uri,
                   GUPnPContext *context, GUPnPServiceProxy *cds, TransferSettings settings,
                   Done done)
    : file_(std::move(file)), shown_name_(std::move(shown_name)), line_(shown_name_),
      cds_(GUPNP_SERVICE_PROXY(g_object_ref(cds))), settings_(settings), done_(std::move(done))
{
    file_->host(context, import_uri);
    file_->on_whole_file_sent([this] { whole_file_sent(); });

    calling_ = true;
    send_action(cds_, "ImportResource",
                {{"SourceURI", file_->uri()}, {"DestinationURI", import_uri}}, subject(),
                calls_.cancellable(), [this](const SoapAnswer *answer, GError **error) {
                    calling_ = false;
                    import_answered(answer, error);
                });
}

Transfer::~Transfer()
{
    stop_timer();
    g_object_unref(cds_);
}

AnswerSubject Transfer::subject() const
{
    return AnswerSubject{shown_name_, ""};
}

void Transfer::import_answered(const SoapAnswer *answer, GError **error)
{
    if (*error == nullptr && !read_transfer_id(*answer, &transfer_id_, error)) {
        // The server took the import without a transfer to follow.
        line_.start(shown_figures(0, 0, file_->bytes_sent(), file_->size()));
        line_.end(failed_ending(_("invalid TransferID")));
        report_error(_("Failed to start file transfer: %s for '%s'"),
                     one_line_text((*error)->message).c_str(), shown_name_.c_str());
        finish("", false);
        return;
    }
    if (report_bound_passed(*error)) {
        finish("", false);
        return;
    }
    if (*error != nullptr) {
        import_refused_ = (*error)->domain == GUPNP_CONTROL_ERROR;
        if (!import_refused_ || !settings_.refusal_retried)
            report_error(_("Failed to start file transfer: %s"),
                         one_line_text((*error)->message).c_str());
        finish("", false);
        return;
    }

    line_.start(shown_figures(0, 0, file_->bytes_sent(), file_->size()));
    last_activity_us_ = g_get_monotonic_time();
    if (paused_)
        return;
    if (file_->whole_file_sent())
        start_quick_requests();
    else
        start_polling();
}

void Transfer::start_polling()
{
    timer_id_ = named_source(g_timeout_add_seconds(1, poll_cb, this), "transfer-poll");
}

void Transfer::drop_call()
{
    if (std::exchange(calling_, false))
        calls_.drop();
}

void Transfer::stop_timer()
{
    if (timer_id_ != 0)
        g_source_remove(std::exchange(timer_id_, 0));
}

gboolean Transfer::poll_cb(gpointer data)
{
    auto *self = static_cast<Transfer *>(data);
    if (self->stalled()) {
        self->timer_id_ = 0;
        self->end_stalled();
        return G_SOURCE_REMOVE;
    }
    // A slow server gets no second request while one is pending.
    if (!self->calling_)
        self->request_progress(false);
    return G_SOURCE_CONTINUE;
}

gboolean Transfer::quick_request_cb(gpointer data)
{
    auto *self = static_cast<Transfer *>(data);
    self->timer_id_ = 0;
    self->request_progress(true);
    return G_SOURCE_REMOVE;
}

void Transfer::request_progress(bool quick)
{
    quick_request_ = quick;
    calling_ = true;
    send_action(cds_, "GetTransferProgress", {{"TransferID", std::to_string(transfer_id_)}},
                subject(), calls_.cancellable(), [this](const SoapAnswer *answer, GError **error) {
                    calling_ = false;
                    progress_answered(answer, error);
                });
}

// The polling timer gives way to the quick requests.
void Transfer::start_quick_requests()
{
    stop_timer();
    quick_pause_ms_ = FIRST_QUICK_PAUSE_MS;
    if (!calling_)
        request_progress(true);
    else
        ask_at_once_ = true;
}

// After an answer during the quick requests: the next one, or back to the
// usual polling once the pause has grown to its interval.
void Transfer::schedule_quick_request()
{
    if (std::exchange(ask_at_once_, false)) {
        request_progress(true);
        return;
    }
    if (quick_pause_ms_ < POLL_INTERVAL_MS) {
        timer_id_ = named_source(g_timeout_add(quick_pause_ms_, quick_request_cb, this),
                                 "transfer-quick-request");
        quick_pause_ms_ *= 2;
        return;
    }
    quick_pause_ms_ = 0;
    start_polling();
}

void Transfer::whole_file_sent()
{
    // Before the server has given a TransferID, import_answered looks; while
    // the server is away, the quick requests wait for its return.
    if (!line_.is_open())
        return;
    if (paused_) {
        quick_pause_ms_ = FIRST_QUICK_PAUSE_MS;
        return;
    }
    start_quick_requests();
}

void Transfer::note_activity(guint64 reported_length)
{
    if (reported_length != last_length_) {
        last_length_ = reported_length;
        last_activity_us_ = g_get_monotonic_time();
    }
}

bool Transfer::stalled()
{
    if (file_->bytes_sent() != last_sent_) {
        last_sent_ = file_->bytes_sent();
        last_activity_us_ = g_get_monotonic_time();
    }
    return settings_.stall_seconds != 0 && !paused_ &&
           g_get_monotonic_time() - last_activity_us_ >=
               static_cast<gint64>(settings_.stall_seconds) * G_USEC_PER_SEC;
}

void Transfer::end_stalled()
{
    drop_call();
    stop_timer();
    line_.end(failed_ending(_("stalled")));
    stop_on_server();
}

// The server is told to give up too, before the next file goes to it or its
// item is removed.
void Transfer::stop_on_server()
{
    if (!settings_.can_stop) {
        finish("", false);
        return;
    }
    calling_ = true;
    send_action(cds_, "StopTransferResource", {{"TransferID", std::to_string(transfer_id_)}},
                subject(), calls_.cancellable(), [this](const SoapAnswer *, GError **error) {
                    calling_ = false;
                    if (*error != nullptr && !report_bound_passed(*error))
                        report_error(_("Failed to stop the transfer of %s: %s"),
                                     shown_name_.c_str(), one_line_text((*error)->message).c_str());
                    finish("", false);
                });
}

void Transfer::progress_failed(const GError *error)
{
    // An answer past its bounds is not asked for again.
    if (const char *word = bound_passed_word(error)) {
        line_.end(failed_ending(word));
        report_error("%s", error->message);
        finish("", false);
        return;
    }
    // A server that restarted knows no transfer of before: it says so with
    // a SOAP fault.
    if (std::exchange(asking_again_, false) && error->domain == GUPNP_CONTROL_ERROR) {
        finish(failed_ending(_("server restarted")), false);
        return;
    }
    if (++failures_in_a_row_ >= FAILURES_TO_GIVE_UP) {
        line_.end(failed_ending(_("tracking failed")));
        report_error(_("Failed to track file transfer: %s"), one_line_text(error->message).c_str());
        finish("", false);
        return;
    }
    g_debug("Failed to track file transfer, asking again: %s",
            one_line_text(error->message).c_str());
    if (quick_pause_ms_ != 0)
        schedule_quick_request();
    else if (timer_id_ == 0)
        start_polling();
}

void Transfer::progress_answered(const SoapAnswer *answer, GError **error)
{
    g_autofree char *status = nullptr;
    guint64 length = 0;
    guint64 total = 0;
    if (*error == nullptr)
        read_progress(*answer, &status, &length, &total);
    if (*error != nullptr) {
        progress_failed(*error);
        return;
    }
    failures_in_a_row_ = 0;
    asking_again_ = false;

    if (transfer_in_progress(status)) {
        note_activity(length);
        // Quick answers change nothing on the terminal unless they end it.
        if (!quick_request_)
            line_.update(shown_figures(length, total, file_->bytes_sent(), file_->size()));
        if (stalled())
            end_stalled();
        else if (quick_pause_ms_ != 0)
            schedule_quick_request();
        else if (timer_id_ == 0)
            start_polling();
        return;
    }

    // A server that says it has it all while we have not sent it all has
    // not got the file.
    if (transfer_completed(status) && file_->bytes_sent() < file_->size()) {
        line_.end(failed_ending(_("incomplete")));
        report_error(_("The MediaServer reported '%s' complete after fetching %s of %s bytes"),
                     shown_name_.c_str(), byte_count(file_->bytes_sent()).c_str(),
                     byte_count(file_->size()).c_str());
        finish("", false);
        return;
    }
    finish(transfer_outcome(status), transfer_completed(status));
}

void Transfer::pause()
{
    paused_ = true;
    stop_timer();
    // The answer to ImportResource is still wanted: it names the transfer
    // to ask for once the server is back.
    if (line_.is_open())
        drop_call();
}

void Transfer::resume(GUPnPServiceProxy *cds)
{
    g_object_unref(std::exchange(cds_, GUPNP_SERVICE_PROXY(g_object_ref(cds))));
    paused_ = false;
    // ImportResource may still be unanswered; its answer goes on as before.
    if (!line_.is_open() || calling_)
        return;
    last_activity_us_ = g_get_monotonic_time();
    asking_again_ = true;
    request_progress(false);
}

void Transfer::abandon(const char *why)
{
    drop_call();
    stop_timer();
    line_.end(failed_ending(why));
}

void Transfer::interrupt()
{
    // The line opens with the server's TransferID: before that there is no
    // transfer to name, and withdrawing the file is all there is to do.
    const bool started = line_.is_open();
    drop_call();
    stop_timer();
    line_.end(failed_ending(_("interrupted")));
    if (started && !paused_)
        stop_on_server();
    else
        finish("", false);
}

// The last thing a transfer does: done may destroy it.
void Transfer::finish(const std::string &line_end, bool uploaded)
{
    drop_call();
    stop_timer();
    line_.end(line_end);
    Done done = std::move(done_);
    done(uploaded);
}

ProgressFigures shown_figures(guint64 length, guint64 total, guint64 sent, guint64 size)
{
    // Whatever the server reports, the bytes of the file: a total other
    // than the file's size is scaled to it, the share kept.
    if (length > 0 && total > 0) {
        const guint64 done = std::min(length, total);
        if (total == size)
            return ProgressFigures{done, total};
        // Scaled up to the byte above, so that the share shows as the
        // server's; scaled down to the byte below, so that it never shows
        // the end before it came.
        const auto product = static_cast<unsigned __int128>(done) * size;
        const unsigned __int128 scaled =
            total < size ? (product + total - 1) / total : product / total;
        return ProgressFigures{static_cast<guint64>(scaled), size};
    }
    return ProgressFigures{std::min(sent, size), size};
}

guint64 progress_value(const char *text)
{
    if (text == nullptr)
        return 0;
    g_autofree char *stripped = g_strstrip(g_strdup(text));
    guint64 value = 0;
    if (!g_ascii_string_to_unsigned(stripped, 10, 0, G_MAXUINT64, &value, nullptr))
        return 0;
    return value;
}

bool transfer_in_progress(const char *status)
{
    return status != nullptr && g_ascii_strcasecmp(status, "IN_PROGRESS") == 0;
}

bool transfer_completed(const char *status)
{
    return status != nullptr && g_ascii_strcasecmp(status, "COMPLETED") == 0;
}

std::string failed_ending(const char *why)
{
    // TRANSLATORS: %s is why: "stalled", "incomplete" ... or the server's own
    // status (such as ERROR), which stays as the server sent it.
    g_autofree char *ending = g_strdup_printf(_("Failed (%s)."), why);
    return ending;
}

std::string transfer_outcome(const char *status)
{
    if (transfer_completed(status))
        return _("Done.");
    return failed_ending(status != nullptr ? one_line_text(status).c_str() : _("no status"));
}
