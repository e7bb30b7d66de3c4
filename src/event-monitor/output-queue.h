// SPDX-License-Identifier: GPL-2.0-or-later
// Standard output, written as fast as its reader takes it and never faster:
// the main loop goes on while the reader pauses.
#pragma once

#include <string_view>

#include <glib.h>

// Queues one event's line. While the queue holds 16 MiB, the line is
// dropped and counted instead.
void queue_output(std::string_view line);

// The lines queued while one lives are written together as it goes.
class OutputBatch {
public:
    OutputBatch();
    ~OutputBatch();
    OutputBatch(const OutputBatch &) = delete;
    OutputBatch &operator=(const OutputBatch &) = delete;
};

// Whether a line of this size would be queued now, not dropped.
bool output_has_room(size_t bytes);

// How much waits for the reader.
size_t queued_output_bytes();

// Whether the reader has stopped: nothing it took for two seconds while
// lines wait.
bool output_stalled();

// Counts events that could not be queued: the reader stopped, or it read
// too slowly to take them (told apart on standard error).
void count_dropped_events(guint64 count);

// Calls room once each time the reader has taken something.
void on_output_room(void (*room)(gpointer data), gpointer data);

// How the run learns that standard output cannot be written any more:
// the error number of the failed write (EPIPE: the reader has gone).
void on_output_failure(void (*failed)(int error_number, gpointer data), gpointer data);

// Calls done once everything queued has been written, at once when nothing
// is queued.
void drain_output(void (*done)(gpointer data), gpointer data);

// Drops what is still queued, and tells on standard error how many events
// the reader never got, unless writing has failed.
void drop_queued_output();
