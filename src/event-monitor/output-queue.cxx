// SPDX-License-Identifier: GPL-2.0-or-later
// Standard output, written as fast as its reader takes it and never faster.
//
// A pipe that polls writable takes PIPE_BUF bytes without blocking, so each
// write is at most that much, and only after poll said so; standard output
// keeps its flags, which it shares with whoever else holds it.
#include "output-queue.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <deque>
#include <string>
#include <utility>

#include <glib-unix.h>
#include <glib/gi18n.h>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr size_t queue_limit = 16 * 1024 * 1024;
// Writes per turn of the loop, so that a fast reader does not starve the rest.
constexpr int writes_per_turn = 64;
// A reader that takes nothing for this long, while lines wait, has stopped.
constexpr gint64 stall_us = 2 * G_USEC_PER_SEC;

struct Queue {
    std::string bytes;
    size_t written = 0;              // of bytes, from its start
    std::deque<size_t> line_ends;    // in bytes, of lines not yet written whole
    guint64 dropped = 0;             // events since the last report, the reader stopped
    guint64 fell_behind = 0;         // the same, the reader still reading
    gint64 last_taken_us = 0;        // when the reader last took something
    bool full = false;               // a line found no room, since the last that did
    bool taken_since_full = false;
    guint watch = 0;
    bool failed = false;
    void (*failed_cb)(int, gpointer) = nullptr;
    gpointer failed_data = nullptr;
    void (*drained_cb)(gpointer) = nullptr;
    gpointer drained_data = nullptr;
    void (*room_cb)(gpointer) = nullptr;
    gpointer room_data = nullptr;
} queue;

size_t queued_bytes()
{
    return queue.bytes.size() - queue.written;
}

// English says "events" even for one: the line is the same as ever.
void report_count(guint64 &counted, const char *one, const char *many)
{
    if (counted == 0)
        return;
    const guint64 dropped = std::exchange(counted, 0);
    g_autofree char *count = g_strdup_printf("%" G_GUINT64_FORMAT, dropped);
    g_autofree char *message = g_strdup_printf(ngettext(one, many, gulong(dropped)), count);
    std::fprintf(stderr, "upnp-event-monitor: %s\n", message);
}

void report_dropped()
{
    // TRANSLATORS: %s is the number of events.
    report_count(queue.dropped, N_("%s events dropped: standard output was not read"),
                 N_("%s events dropped: standard output was not read"));
    // TRANSLATORS: %s is the number of events.
    report_count(queue.fell_behind, N_("%s events dropped: standard output fell behind"),
                 N_("%s events dropped: standard output fell behind"));
}

void forget_written()
{
    while (!queue.line_ends.empty() && queue.line_ends.front() <= queue.written)
        queue.line_ends.pop_front();
    if (queue.written == queue.bytes.size()) {
        queue.bytes.clear();
        queue.written = 0;
    } else if (queue.written >= queue_limit / 4) {
        // Now and then, not on every write: the front moves in small steps.
        queue.bytes.erase(0, queue.written);
        for (size_t &end : queue.line_ends)
            end -= queue.written;
        queue.written = 0;
    }
}

void clear_queue()
{
    queue.bytes.clear();
    queue.written = 0;
    queue.line_ends.clear();
    g_clear_handle_id(&queue.watch, g_source_remove);
}

void drained()
{
    report_dropped();
    if (queue.drained_cb)
        std::exchange(queue.drained_cb, nullptr)(queue.drained_data);
}

void fail(int error_number)
{
    queue.failed = true;
    clear_queue();
    if (queue.failed_cb)
        queue.failed_cb(error_number, queue.failed_data);
    // Nothing more will be written: whoever waits for the queue waits no more.
    if (queue.drained_cb)
        std::exchange(queue.drained_cb, nullptr)(queue.drained_data);
}

bool writable_now()
{
    pollfd fd = {STDOUT_FILENO, POLLOUT, 0};
    // An error or a reader that has gone shows in the write that follows.
    return poll(&fd, 1, 0) > 0;
}

// Writes what the reader takes right now; false once writing has failed.
bool write_some()
{
    for (int i = 0; i < writes_per_turn && queued_bytes() > 0 && writable_now(); i++) {
        ssize_t n = write(STDOUT_FILENO, queue.bytes.data() + queue.written,
                          std::min(queued_bytes(), size_t(PIPE_BUF)));
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            fail(errno);
            return false;
        }
        queue.written += size_t(n);
        queue.last_taken_us = g_get_monotonic_time();
        queue.taken_since_full = true;
    }
    forget_written();
    return true;
}

void tell_room()
{
    if (queue.room_cb)
        queue.room_cb(queue.room_data);
}

gboolean writable_cb(gint, GIOCondition, gpointer)
{
    if (!write_some())
        return G_SOURCE_REMOVE;  // gone already, with the queue
    tell_room();
    if (queued_bytes() > 0)
        return G_SOURCE_CONTINUE;
    queue.watch = 0;
    drained();
    return G_SOURCE_REMOVE;
}

void write_queue()
{
    if (!write_some())
        return;
    if (queued_bytes() > 0)
        queue.watch = g_unix_fd_add(STDOUT_FILENO, GIOCondition(G_IO_OUT | G_IO_ERR),
                                    writable_cb, nullptr);
    else
        drained();
}

}  // namespace

void queue_output(std::string_view line)
{
    if (queue.failed)
        return;
    if (!output_has_room(line.size())) {
        count_dropped_events(1);
        return;
    }
    if (queued_bytes() == 0)
        queue.last_taken_us = g_get_monotonic_time();
    queue.full = false;
    queue.bytes.append(line);
    queue.line_ends.push_back(queue.bytes.size());
    if (!queue.watch)
        write_queue();
}

bool output_has_room(size_t bytes)
{
    // A line longer than the whole queue goes out alone.
    if (queued_bytes() == 0 || queued_bytes() + bytes <= queue_limit)
        return true;
    if (!std::exchange(queue.full, true))
        queue.taken_since_full = false;
    return false;
}

size_t queued_output_bytes()
{
    return queued_bytes();
}

bool output_stalled()
{
    return queued_bytes() > 0 && g_get_monotonic_time() - queue.last_taken_us >= stall_us;
}

void count_dropped_events(guint64 count)
{
    (queue.taken_since_full ? queue.fell_behind : queue.dropped) += count;
}

void on_output_room(void (*room)(gpointer data), gpointer data)
{
    queue.room_cb = room;
    queue.room_data = data;
}

void on_output_failure(void (*failed)(int error_number, gpointer data), gpointer data)
{
    queue.failed_cb = failed;
    queue.failed_data = data;
}

void drain_output(void (*done)(gpointer data), gpointer data)
{
    if (queue.failed || queued_bytes() == 0) {
        done(data);
        return;
    }
    queue.drained_cb = done;
    queue.drained_data = data;
}

void drop_queued_output()
{
    // Once writing has failed, the reader is gone or has been told why.
    if (queue.failed)
        return;
    queue.dropped += queue.line_ends.size();
    clear_queue();
    report_dropped();
}
