// SPDX-License-Identifier: GPL-2.0-or-later
// One HTTP document read whole into memory, bounded in size and time.
#include "bounded-fetch.h"

#include "named-source.h"
#include "owned.h"

#include <glib/gi18n.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

namespace {

// Small enough that a bound is passed by at most one slice.
constexpr gsize SLICE_BYTES = 64 * 1024;

struct ByteArrayUnref {
    void operator()(GByteArray *array) const { g_byte_array_unref(array); }
};

struct SourceDestroy {
    void operator()(GSource *source) const
    {
        g_source_destroy(source);
        g_source_unref(source);
    }
};

// One document being read; owned by its task.
struct Fetch {
    Owned<SoupMessage> message;
    FetchBounds bounds;
    // Cancelled by the deadline and by the caller's cancellable: what the
    // reads wait on.
    Owned<GCancellable> stop{g_cancellable_new()};
    Owned<GCancellable> caller;
    gulong caller_handler = 0;
    Owned<GInputStream> body;
    std::unique_ptr<GByteArray, ByteArrayUnref> bytes{g_byte_array_new()};
    gsize room = 0;  // what it may hold
    gsize most = 0;  // what it can come to: its length, when said
    guint deadline_id = 0;
    std::optional<FetchFailure> passed;
    // While it waits for room: the stop, which no read waits on then.
    std::unique_ptr<GSource, SourceDestroy> stopped_while_waiting;
    bool over = false;

    ~Fetch()
    {
        if (deadline_id != 0)
            g_source_remove(deadline_id);
        if (caller_handler != 0)
            g_cancellable_disconnect(caller.get(), caller_handler);
    }
};

struct TaskUnref {
    void operator()(GTask *task) const { g_object_unref(task); }
};

Fetch *fetch_of(GTask *task)
{
    return static_cast<Fetch *>(g_task_get_task_data(task));
}

void free_fetch(gpointer data)
{
    delete static_cast<Fetch *>(data);
}

// The size in the words of an error: "4 MiB", "64 KiB", "100 bytes".
char *size_text(gsize bytes)
{
    if (bytes % (1024 * 1024) == 0)
        return g_strdup_printf(_("%zu MiB"), bytes / (1024 * 1024));
    if (bytes % 1024 == 0)
        return g_strdup_printf(_("%zu KiB"), bytes / 1024);
    return g_strdup_printf(_("%zu bytes"), bytes);
}

// At its end, whatever it is: nothing more is waited for. The task's
// reference goes with the result.
Fetch *ended(GTask *task)
{
    Fetch *fetch = fetch_of(task);
    fetch->over = true;
    g_clear_handle_id(&fetch->deadline_id, g_source_remove);
    fetch->stopped_while_waiting.reset();
    return fetch;
}

void fail(GTask *task, FetchFailure failure)
{
    Fetch *fetch = ended(task);
    if (failure == FetchFailure::TOO_LARGE) {
        g_autofree char *size = size_text(fetch->bounds.max_bytes);
        g_task_return_new_error(task, BOUNDED_FETCH_ERROR, int(failure),
                                _("longer than %s, abandoned"), size);
    } else {
        g_task_return_new_error(task, BOUNDED_FETCH_ERROR, int(failure),
                                _("took longer than %u s, abandoned"),
                                fetch->bounds.deadline_seconds);
    }
    g_object_unref(task);
}

// An error of the transport, or the cancellation of a bound passed.
void fail_with(GTask *task, GError *error)
{
    Fetch *fetch = ended(task);
    if (fetch->passed) {
        g_error_free(error);
        fail(task, *fetch->passed);
        return;
    }
    g_task_return_error(task, error);
    g_object_unref(task);
}

void succeed(GTask *task)
{
    Fetch *fetch = ended(task);
    g_task_return_pointer(task, g_byte_array_free_to_bytes(fetch->bytes.release()),
                          reinterpret_cast<GDestroyNotify>(g_bytes_unref));
    g_object_unref(task);
}

// A read that was done before the stop came ends the fetch all the same:
// whoever stopped it may be gone.
bool stopped(GTask *task)
{
    if (!g_cancellable_is_cancelled(fetch_of(task)->stop.get()))
        return false;
    fail_with(task, g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, g_strerror(ECANCELED)));
    return true;
}

gboolean deadline_cb(gpointer data)
{
    Fetch *fetch = fetch_of(G_TASK(data));
    fetch->deadline_id = 0;
    fetch->passed = FetchFailure::TOO_SLOW;
    g_cancellable_cancel(fetch->stop.get());
    return G_SOURCE_REMOVE;
}

void caller_cancelled_cb(GCancellable *, gpointer data)
{
    g_cancellable_cancel(static_cast<GCancellable *>(data));
}

gboolean stopped_while_waiting_cb(GCancellable *, gpointer data)
{
    stopped(G_TASK(data));
    return G_SOURCE_REMOVE;
}

void read_more(GTask *task);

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
    Fetch *fetch = fetch_of(task);
    if (stopped(task))
        return;
    gsize size = 0;
    const auto *bytes = static_cast<const guint8 *>(g_bytes_get_data(slice, &size));
    if (size == 0) {
        succeed(task);
        return;
    }
    if (fetch->bytes->len + size > fetch->bounds.max_bytes) {
        fail(task, FetchFailure::TOO_LARGE);
        return;
    }
    g_byte_array_append(fetch->bytes.get(), bytes, guint(size));
    read_more(task);
}

void room_given(GTask *task)
{
    Fetch *fetch = fetch_of(task);
    if (fetch->over || stopped(task))
        return;
    fetch->stopped_while_waiting.reset();
    fetch->room = fetch->most;
    read_more(task);
}

// Waits for room for all it can come to, stopped meanwhile by the deadline
// or the caller alone.
void wait_for_room(GTask *task)
{
    Fetch *fetch = fetch_of(task);
    GSource *source = g_cancellable_source_new(fetch->stop.get());
    g_source_set_static_name(source, "bounded-fetch-room");
    g_source_set_callback(source, G_SOURCE_FUNC(stopped_while_waiting_cb), task, nullptr);
    g_source_attach(source, nullptr);
    fetch->stopped_while_waiting.reset(source);
    // The task stays while the room may still come.
    std::shared_ptr<GTask> held(G_TASK(g_object_ref(task)), TaskUnref());
    fetch->bounds.room(fetch->most - fetch->room, [held] { room_given(held.get()); });
}

// Reads what its room holds; past it, waits for room for all it can come
// to; at that, reads one byte more: the end, or a document too long. A
// body that goes on past its length (one libsoup decodes: the length is
// that of the compressed body) is read on in slices while its room lasts.
void read_more(GTask *task)
{
    Fetch *fetch = fetch_of(task);
    const gsize held = fetch->bytes->len;
    const gsize may_hold = std::min(fetch->room, fetch->most);
    if (held >= may_hold && fetch->room < fetch->most) {
        wait_for_room(task);
        return;
    }
    const gsize until = held < may_hold ? may_hold : fetch->room;
    const gsize count = held < until ? std::min(SLICE_BYTES, until - held) : 1;
    g_input_stream_read_bytes_async(fetch->body.get(), count, G_PRIORITY_DEFAULT, fetch->stop.get(),
                                    slice_read_cb, task);
}

void sent_cb(GObject *source, GAsyncResult *result, gpointer data)
{
    auto *task = G_TASK(data);
    GError *error = nullptr;
    GInputStream *stream = soup_session_send_finish(SOUP_SESSION(source), result, &error);
    if (stream == nullptr) {
        fail_with(task, error);
        return;
    }
    Fetch *fetch = fetch_of(task);
    fetch->body.reset(stream);
    if (stopped(task))
        return;
    SoupMessage *message = fetch->message.get();
    const guint status = soup_message_get_status(message);
    if (fetch->bounds.success_only && !SOUP_STATUS_IS_SUCCESSFUL(status)) {
        const char *reason = soup_message_get_reason_phrase(message);
        ended(task);
        g_task_return_new_error(
            task, BOUNDED_FETCH_ERROR, int(FetchFailure::REFUSED), "%s",
            reason != nullptr && *reason != '\0' ? reason : soup_status_get_phrase(status));
        g_object_unref(task);
        return;
    }
    // A length said beyond the bound is not worth reading; one below it is
    // all the room the document needs.
    SoupMessageHeaders *headers = soup_message_get_response_headers(message);
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH) {
        const goffset length = soup_message_headers_get_content_length(headers);
        if (length > goffset(fetch->bounds.max_bytes)) {
            fail(task, FetchFailure::TOO_LARGE);
            return;
        }
        fetch->most = gsize(length);
    }
    read_more(task);
}

}  // namespace

G_DEFINE_QUARK(bounded - fetch - error - quark, bounded_fetch_error)

void bounded_fetch_async(SoupSession *session, SoupMessage *message, FetchBounds bounds,
                         GCancellable *cancellable, GAsyncReadyCallback callback, gpointer data)
{
    GTask *task = g_task_new(session, cancellable, callback, data);  // held by the reads
    g_task_set_source_tag(task, reinterpret_cast<gpointer>(bounded_fetch_async));
    g_task_set_name(task, "bounded-fetch");
    auto *fetch = new Fetch;
    fetch->message.reset(SOUP_MESSAGE(g_object_ref(message)));
    fetch->bounds = std::move(bounds);
    fetch->most = fetch->bounds.max_bytes;
    const gsize first_room = fetch->bounds.first_room;
    fetch->room = first_room != 0 && fetch->bounds.room ? first_room : fetch->bounds.max_bytes;
    g_task_set_task_data(task, fetch, free_fetch);
    if (cancellable != nullptr) {
        fetch->caller.reset(G_CANCELLABLE(g_object_ref(cancellable)));
        fetch->caller_handler = g_cancellable_connect(cancellable, G_CALLBACK(caller_cancelled_cb),
                                                      fetch->stop.get(), nullptr);
    }
    const guint seconds = fetch->bounds.deadline_seconds;
    fetch->deadline_id = named_source(seconds <= G_MAXUINT / 1000
                                          ? g_timeout_add(seconds * 1000, deadline_cb, task)
                                          : g_timeout_add_seconds(seconds, deadline_cb, task),
                                      "bounded-fetch-deadline");
    soup_session_send_async(session, message, G_PRIORITY_DEFAULT, fetch->stop.get(), sent_cb, task);
}

GBytes *bounded_fetch_finish(GAsyncResult *result, GError **error)
{
    g_return_val_if_fail(
        g_async_result_is_tagged(result, reinterpret_cast<gpointer>(bounded_fetch_async)), nullptr);
    return static_cast<GBytes *>(g_task_propagate_pointer(G_TASK(result), error));
}

bool beyond_bounds(const GError *error)
{
    return g_error_matches(error, BOUNDED_FETCH_ERROR, int(FetchFailure::TOO_LARGE)) ||
           g_error_matches(error, BOUNDED_FETCH_ERROR, int(FetchFailure::TOO_SLOW));
}
