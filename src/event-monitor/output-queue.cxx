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

struct Queue {
    std::string bytes;
    size_t written = 0;              // of bytes, from its start
    std::deque<size_t> line_ends;    // in bytes, of lines not yet written whole
    guint64 dropped = 0;             // events since the last report
    guint watch = 0;
    bool failed = false;
    void (*failed_cb)(int, gpointer) = nullptr;
    gpointer failed_data = nullptr;
    void (*drained_cb)(gpointer) = nullptr;
    gpointer drained_data = nullptr;
} queue;

size_t queued_bytes()
{
    return queue.bytes.size() - queue.written;
}

void report_dropped()
{
    if (queue.dropped == 0)
        return;
    const guint64 dropped = std::exchange(queue.dropped, 0);
    g_autofree char *count = g_strdup_printf("%" G_GUINT64_FORMAT, dropped);
    // English says "events" even for one: the line is the same as ever.
    // TRANSLATORS: %s is the number of events.
    g_autofree char *message = g_strdup_printf(
        ngettext("%s events dropped: standard output was not read",
                 "%s events dropped: standard output was not read", gulong(dropped)),
        count);
    std::fprintf(stderr, "upnp-event-monitor: %s\n", message);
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
    }
    forget_written();
    return true;
}

gboolean writable_cb(gint, GIOCondition, gpointer)
{
    if (!write_some())
        return G_SOURCE_REMOVE;  // gone already, with the queue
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
    if (queued_bytes() + line.size() > queue_limit) {
        queue.dropped++;
        return;
    }
    queue.bytes.append(line);
    queue.line_ends.push_back(queue.bytes.size());
    if (!queue.watch)
        write_queue();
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
