// SPDX-License-Identifier: GPL-2.0-or-later
// Standard output, written as fast as its reader takes it and never faster.
#include "output-queue.h"

#include <glib/gi18n.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "error-report.h"

namespace {

constexpr size_t QUEUE_LIMIT = 16 * 1024 * 1024;
// A reader that takes nothing for this long, while lines wait, has stopped.
constexpr gint64 STALL_US = 2 * G_USEC_PER_SEC;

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

}  // namespace

OutputQueue::OutputQueue() : queue_(STDOUT_FILENO, QUEUE_LIMIT)
{
    queue_.on_room([this] {
        taken_since_full_ = full_;
        if (room_cb_ != nullptr)
            room_cb_(room_data_);
        if (queue_.queued() == 0) {
            full_ = false;
            report_dropped();
        }
    });
}

// English says "events" even for one: the line has one form for every count.
void OutputQueue::report_dropped()
{
    not_read_ += queue_.take_dropped();
    report_count(not_read_, [](gulong count) {
        // TRANSLATORS: %s is the number of events.
        return ngettext("%s events dropped: standard output was not read",
                        "%s events dropped: standard output was not read", count);
    });
    report_count(fell_behind_, [](gulong count) {
        // TRANSLATORS: %s is the number of events.
        return ngettext("%s events dropped: standard output fell behind",
                        "%s events dropped: standard output fell behind", count);
    });
}

void OutputQueue::queue(std::string_view line)
{
    if (queue_.failed())
        return;
    if (!has_room(line.size())) {
        count_dropped_events(1);
        return;
    }
    if (queue_.queued() == 0)
        waiting_since_ = g_get_monotonic_time();
    queue_.push(line);
}

OutputQueue::Batch::Batch(OutputQueue &output) : output_(output)
{
    output_.queue_.hold();
}

OutputQueue::Batch::~Batch()
{
    output_.queue_.release();
}

bool OutputQueue::has_room(size_t bytes)
{
    if (queue_.fits(bytes))
        return true;
    if (!std::exchange(full_, true))
        taken_since_full_ = false;
    return false;
}

size_t OutputQueue::queued_bytes() const
{
    return queue_.queued();
}

bool OutputQueue::stalled() const
{
    gint64 last = std::max(queue_.last_write_time(), waiting_since_);
    return queue_.queued() > 0 && g_get_monotonic_time() - last >= STALL_US;
}

void OutputQueue::count_dropped_events(guint64 count)
{
    (taken_since_full_ ? fell_behind_ : not_read_) += count;
}

void OutputQueue::on_room(void (*room)(gpointer data), gpointer data)
{
    room_cb_ = room;
    room_data_ = data;
}

void OutputQueue::on_failure(void (*failed)(int error_number, gpointer data), gpointer data)
{
    queue_.on_failure([failed, data](int error_number) { failed(error_number, data); });
}

void OutputQueue::drain(void (*done)(gpointer data), gpointer data)
{
    queue_.drain([done, data] { done(data); });
}

void OutputQueue::drop_queued()
{
    // Once writing has failed, the reader is gone or has been told why.
    if (queue_.failed())
        return;
    queue_.discard();
    report_dropped();
}
