// SPDX-License-Identifier: GPL-2.0-or-later
// How much of a MediaServer's answer the tool reads, and for how long.
#include "answer-bounds.h"

#include "error-report.h"
#include "owned.h"

#include <glib/gi18n.h>

#include <optional>
#include <utility>

namespace {

// Small enough that the bound is passed by at most one slice.
constexpr gsize SLICE_BYTES = 64 * 1024;

// Lets a unique_ptr hold the GByteArray, so a read that ends early frees what it had gathered.
struct ByteArrayUnref {
    void operator()(GByteArray *array) const { g_byte_array_unref(array); }
};

// One answer being read; owned by its task.
struct BoundedRead {
    Owned<SoupSession> session;
    Owned<SoupMessage> message;
    // Made here and handed to no caller: within this code only the deadline cancels it.
    Owned<GCancellable> cancellable{g_cancellable_new()};
    Owned<GInputStream> body_stream;
    std::unique_ptr<GByteArray, ByteArrayUnref> body{g_byte_array_new()};
    std::string action;
    AnswerSubject subject;
    guint deadline_seconds = ANSWER_MAX_SECONDS;
    guint timer_id = 0;
    // Set by the deadline before it cancels, so that the cancellation error which follows can be
    // told from a transport error.
    std::optional<AnswerBound> passed;

    ~BoundedRead()
    {
        if (timer_id != 0)
            g_source_remove(timer_id);
    }
};

BoundedRead *state_of(GTask *task)
{
    return static_cast<BoundedRead *>(g_task_get_task_data(task));
}

void free_state(gpointer data)
{
    delete static_cast<BoundedRead *>(data);
}

// At the end of the read, whatever it was: the deadline is no more.
BoundedRead *ended(GTask *task)
{
    BoundedRead *read = state_of(task);
    if (read->timer_id != 0)
        g_source_remove(std::exchange(read->timer_id, 0));
    return read;
}

// Ends the task with a bound's error. The text is built first, since giving up the task's
// reference may free the state it is made from.
void fail(GTask *task, AnswerBound bound)
{
    BoundedRead *read = ended(task);
    const std::string text =
        bound_passed_text(bound, read->action.c_str(), read->subject, read->deadline_seconds);
    g_task_return_new_error(task, ANSWER_BOUND_ERROR, static_cast<gint>(bound), "%s", text.c_str());
    g_object_unref(task);
}

// An error of the transport, or the cancellation of a bound passed.
void fail_with(GTask *task, GError *error)
{
    // When a bound was passed, fail() calls ended() again; that does no harm, because the first
    // call has left timer_id at 0.
    BoundedRead *read = ended(task);
    if (read->passed) {
        g_error_free(error);
        fail(task, *read->passed);
        return;
    }
    // The task takes over the error here, so only the branch above frees it.
    g_task_return_error(task, error);
    g_object_unref(task);
}

// Does not end the task itself: the send or read in flight still carries the task pointer.
// Cancelling makes that operation fail, and its callback reaches fail_with(), which reports the
// time bound.
gboolean deadline_cb(gpointer data)
{
    BoundedRead *read = state_of(G_TASK(data));
    // The source goes away with this return, so the id is cleared first; otherwise ended() would
    // remove a source that no longer exists.
    read->timer_id = 0;
    read->passed = AnswerBound::TIME;
    g_cancellable_cancel(read->cancellable.get());
    return G_SOURCE_REMOVE;
}

void read_slice(GTask *task);

// Takes one slice and asks for the next, so one read at most is in flight. The task's reference is
// passed along this chain and dropped where the chain ends.
void slice_read_cb(GObject *source, GAsyncResult *result, gpointer data)
{
    auto *task = G_TASK(data);
    GError *error = nullptr;
    g_autoptr(GBytes) slice =
        g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
    if (slice == nullptr) {
        fail_with(task, error);
        return;
    }
    BoundedRead *read = state_of(task);
    gsize size = 0;
    const auto *bytes = static_cast<const guint8 *>(g_bytes_get_data(slice, &size));
    // An empty slice is the end of the stream, and an answer without a body comes out as empty
    // bytes, not as an error.
    if (size == 0) {
        ended(task);
        // Turning the array into bytes consumes it, so the unique_ptr has to let go of it first.
        GByteArray *body = read->body.release();
        g_task_return_pointer(task, g_byte_array_free_to_bytes(body),
                              reinterpret_cast<GDestroyNotify>(g_bytes_unref));
        g_object_unref(task);
        return;
    }
    // Checked before appending, so the body never grows beyond the bound. With 100 bytes left, a
    // slice of 100 is kept and one of 101 fails the whole read; no partial body is delivered.
    if (read->body->len + size > ANSWER_MAX_BYTES) {
        fail(task, AnswerBound::SIZE);
        return;
    }
    g_byte_array_append(read->body.get(), bytes, static_cast<guint>(size));
    read_slice(task);
}

void read_slice(GTask *task)
{
    BoundedRead *read = state_of(task);
    g_input_stream_read_bytes_async(read->body_stream.get(), SLICE_BYTES, G_PRIORITY_DEFAULT,
                                    read->cancellable.get(), slice_read_cb, task);
}

// Runs once the headers are in. The HTTP status is not looked at: the body of an error answer is
// read like any other.
void sent_cb(GObject *source, GAsyncResult *result, gpointer data)
{
    auto *task = G_TASK(data);
    GError *error = nullptr;
    GInputStream *stream = soup_session_send_finish(SOUP_SESSION(source), result, &error);
    if (stream == nullptr) {
        fail_with(task, error);
        return;
    }
    BoundedRead *read = state_of(task);
    read->body_stream.reset(stream);
    // A length announced beyond the bound is not worth reading.
    SoupMessageHeaders *headers = soup_message_get_response_headers(read->message.get());
    // The length counts only when the headers announce one; a chunked answer, say, is bounded
    // slice by slice instead.
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
        soup_message_headers_get_content_length(headers) > static_cast<goffset>(ANSWER_MAX_BYTES)) {
        fail(task, AnswerBound::SIZE);
        return;
    }
    read_slice(task);
}

}  // namespace

// The macro turns its first argument into a string, so the minus signs are text and not
// arithmetic.
G_DEFINE_QUARK(answer - bound - error - quark, answer_bound_error)

guint answer_deadline_seconds()
{
    // Only a plain decimal number from 1 up is taken; anything else leaves the default. The upper
    // limit keeps the later conversion to milliseconds within a guint: 4294967 s becomes
    // 4294967000 ms, which still fits.
    const char *hook = g_getenv(ANSWER_SECONDS_VARIABLE);
    guint64 seconds = 0;
    if (hook != nullptr &&
        g_ascii_string_to_unsigned(hook, 10, 1, G_MAXUINT / 1000, &seconds, nullptr))
        return static_cast<guint>(seconds);
    return ANSWER_MAX_SECONDS;
}

// A file name takes precedence over a container, and with neither only the action is named. The
// deadline appears in the text for the time bound alone.
std::string bound_passed_text(AnswerBound bound, const char *action, const AnswerSubject &subject,
                              guint deadline_seconds)
{
    g_autofree char *text = nullptr;
    const char *file = subject.file.c_str();
    const char *container = subject.container.c_str();
    if (bound == AnswerBound::SIZE) {
        const auto mib = static_cast<guint>(ANSWER_MAX_MIB);
        if (!subject.file.empty())
            text = g_strdup_printf(_("The MediaServer's answer to %s for '%s' exceeds %u MiB"),
                                   action, file, mib);
        else if (!subject.container.empty())
            text = g_strdup_printf(
                _("The MediaServer's answer to %s for container '%s' exceeds %u MiB"), action,
                container, mib);
        else
            text = g_strdup_printf(_("The MediaServer's answer to %s exceeds %u MiB"), action, mib);
    } else {
        if (!subject.file.empty())
            text =
                g_strdup_printf(_("The MediaServer's answer to %s for '%s' took longer than %u s"),
                                action, file, deadline_seconds);
        else if (!subject.container.empty())
            text = g_strdup_printf(
                _("The MediaServer's answer to %s for container '%s' took longer than %u s"),
                action, container, deadline_seconds);
        else
            text = g_strdup_printf(_("The MediaServer's answer to %s took longer than %u s"),
                                   action, deadline_seconds);
    }
    return text;
}

// Null for no error or one of another domain, which makes this the test for a bound error as well.
const char *bound_passed_word(const GError *error)
{
    if (error == nullptr || error->domain != ANSWER_BOUND_ERROR)
        return nullptr;
    return error->code == static_cast<gint>(AnswerBound::SIZE) ? _("answer too large")
                                                               : _("answer too slow");
}

// False means nothing was printed and the error is still to be reported. The error is not freed in
// either case.
bool report_bound_passed(const GError *error)
{
    if (bound_passed_word(error) == nullptr)
        return false;
    report_error("%s", error->message);
    return true;
}

void read_bounded_answer_async(SoupSession *session, SoupMessage *message, const char *action,
                               AnswerSubject subject, GAsyncReadyCallback callback, gpointer data)
{
    // The task gets no cancellable of its own: GLib would then replace the bound's error with a
    // plain cancellation.
    GTask *task = g_task_new(nullptr, nullptr, callback, data);
    auto *read = new BoundedRead;
    read->session.reset(SOUP_SESSION(g_object_ref(session)));
    read->message.reset(SOUP_MESSAGE(g_object_ref(message)));
    read->action = action;
    read->subject = std::move(subject);
    read->deadline_seconds = answer_deadline_seconds();
    g_task_set_task_data(task, read, free_state);
    // The timer holds no reference to the task, which is why each ending removes it before the
    // task is let go. It covers the sending and the whole body, and is not restarted by a slice.
    read->timer_id = g_timeout_add(read->deadline_seconds * 1000, deadline_cb, task);
    soup_session_send_async(session, message, G_PRIORITY_DEFAULT, read->cancellable.get(), sent_cb,
                            task);
}

// The caller owns the bytes returned; null means that error has been set.
GBytes *read_bounded_answer_finish(GAsyncResult *result, GError **error)
{
    return static_cast<GBytes *>(g_task_propagate_pointer(G_TASK(result), error));
}
