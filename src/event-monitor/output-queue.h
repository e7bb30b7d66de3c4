// SPDX-License-Identifier: GPL-2.0-or-later
// Standard output, written as fast as its reader takes it and never faster:
// the main loop goes on while the reader pauses.
#pragma once

#include <string_view>

#include <glib.h>

#include "write-queue.h"

class OutputQueue {
public:
    // Events are counted on standard error once the queue has drained.
    OutputQueue();
    OutputQueue(const OutputQueue &) = delete;
    OutputQueue &operator=(const OutputQueue &) = delete;

    // Queues one event's line. While the queue holds 16 MiB, the line is
    // dropped and counted instead.
    void queue(std::string_view line);

    // The lines queued while one lives are written together as it goes.
    class Batch {
    public:
        explicit Batch(OutputQueue &output);
        ~Batch();
        Batch(const Batch &) = delete;
        Batch &operator=(const Batch &) = delete;

    private:
        OutputQueue &output_;
    };

    // Whether a line of this size would be queued now, not dropped.
    bool has_room(size_t bytes);

    // How much waits for the reader.
    size_t queued_bytes() const;

    // Whether the reader has stopped: nothing it took for two seconds while
    // lines wait.
    bool stalled() const;

    // Counts events that could not be queued: the reader stopped, or it
    // read too slowly to take them (told apart on standard error).
    void count_dropped_events(guint64 count);

    // Calls room once each time the reader has taken something.
    void on_room(void (*room)(gpointer data), gpointer data);

    // How the run learns that standard output cannot be written any more:
    // the error number of the failed write (EPIPE: the reader has gone).
    void on_failure(void (*failed)(int error_number, gpointer data), gpointer data);

    // Calls done once everything queued has been written, at once when
    // nothing is queued.
    void drain(void (*done)(gpointer data), gpointer data);

    // Drops what is still queued, and tells on standard error how many
    // events the reader never got, unless writing has failed.
    void drop_queued();

private:
    void report_dropped();

    WriteQueue queue_;
    guint64 not_read_ = 0;      // events dropped, the reader stopped
    guint64 fell_behind_ = 0;   // the same, the reader still reading
    gint64 waiting_since_ = 0;  // since when lines wait in an empty queue's place
    // From a line that found no room until the queue has drained: whether
    // the reader took anything meanwhile tells why events were dropped.
    bool full_ = false;
    bool taken_since_full_ = false;
    void (*room_cb_)(gpointer) = nullptr;
    gpointer room_data_ = nullptr;
};
