// SPDX-License-Identifier: GPL-2.0-or-later
// Standard output, written as fast as its reader takes it and never faster.
//
// The queue is the one the whole process writes its events into, from
// wherever they are made: it lives at namespace scope for that.
#include "output-queue.h"

#include <glib/gi18n.h>
#include <unistd.h>

#include <utility>

#include "error-report.h"
#include "write-queue.h"

namespace {

constexpr size_t QUEUE_LIMIT = 16 * 1024 * 1024;
// A reader that takes nothing for this long, while lines wait, has stopped.
constexpr gint64 STALL_US = 2 * G_USEC_PER_SEC;

void report_dropped();

struct StandardOutput {
    WriteQueue queue{STDOUT_FILENO, QUEUE_LIMIT};
    guint64 not_read = 0;      // events dropped, the reader stopped
    guint64 fell_behind = 0;   // the same, the reader still reading
    gint64 waiting_since = 0;  // since when lines wait in an empty queue's place
    // From a line that found no room until the queue has drained: whether
    // the reader took anything meanwhile tells why events were dropped.
    bool full = false;
    bool taken_since_full = false;
    void (*room_cb)(gpointer) = nullptr;
    gpointer room_data = nullptr;

    // Events are counted on standard error once the queue has drained.
    StandardOutput()
    {
        queue.on_room([this] {
            taken_since_full = full;
            if (room_cb != nullptr)
                room_cb(room_data);
            if (queue.queued() == 0) {
                full = false;
                report_dropped();
            }
        });
    }
} output;

// The line for a count, its format chosen for the number (ngettext).
template <typename Format>
void report_count(guint64 &counted, Format format)
{
    if (counted == 0)
        return;
    const guint64 dropped = std::exchange(counted, 0);
    g_autofree char *count = g_strdup_printf("%" G_GUINT64_FORMAT, dropped);
    g_autofree char *message = g_strdup_printf(format(gulong(dropped)), count);
    report_error("%s", message);
}

// English says "events" even for one: the line is the same as ever.
void report_dropped()
{
    output.not_read += output.queue.take_dropped();
    report_count(output.not_read, [](gulong count) {
        // TRANSLATORS: %s is the number of events.
        return ngettext("%s events dropped: standard output was not read",
                        "%s events dropped: standard output was not read", count);
    });
    report_count(output.fell_behind, [](gulong count) {
        // TRANSLATORS: %s is the number of events.
        return ngettext("%s events dropped: standard output fell behind",
                        "%s events dropped: standard output fell behind", count);
    });
}

}  // namespace

void queue_output(std::string_view line)
{
    if (output.queue.failed())
        return;
    if (!output_has_room(line.size())) {
        count_dropped_events(1);
        return;
    }
    if (output.queue.queued() == 0)
        output.waiting_since = g_get_monotonic_time();
    output.queue.push(line);
}

OutputBatch::OutputBatch()
{
    output.queue.hold();
}

OutputBatch::~OutputBatch()
{
    output.queue.release();
}

bool output_has_room(size_t bytes)
{
    if (output.queue.fits(bytes))
        return true;
    if (!std::exchange(output.full, true))
        output.taken_since_full = false;
    return false;
}

size_t queued_output_bytes()
{
    return output.queue.queued();
}

bool output_stalled()
{
    gint64 last = std::max(output.queue.last_write_time(), output.waiting_since);
    return output.queue.queued() > 0 && g_get_monotonic_time() - last >= STALL_US;
}

void count_dropped_events(guint64 count)
{
    (output.taken_since_full ? output.fell_behind : output.not_read) += count;
}

void on_output_room(void (*room)(gpointer data), gpointer data)
{
    output.room_cb = room;
    output.room_data = data;
}

void on_output_failure(void (*failed)(int error_number, gpointer data), gpointer data)
{
    output.queue.on_failure([failed, data](int error_number) { failed(error_number, data); });
}

void drain_output(void (*done)(gpointer data), gpointer data)
{
    output.queue.drain([done, data] { done(data); });
}

void drop_queued_output()
{
    // Once writing has failed, the reader is gone or has been told why.
    if (output.queue.failed())
        return;
    output.queue.discard();
    report_dropped();
}
