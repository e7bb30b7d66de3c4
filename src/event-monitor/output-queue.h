// SPDX-License-Identifier: GPL-2.0-or-later
// Standard output, written as fast as its reader takes it and never faster:
// the main loop goes on while the reader pauses.
#pragma once

#include <string_view>

#include <glib.h>

// Queues one event's line. While the queue holds 16 MiB, the line is
// dropped and counted instead.
void queue_output(std::string_view line);

// How the run learns that standard output cannot be written any more:
// the error number of the failed write (EPIPE: the reader has gone).
void on_output_failure(void (*failed)(int error_number, gpointer data), gpointer data);

// Calls done once everything queued has been written, at once when nothing
// is queued.
void drain_output(void (*done)(gpointer data), gpointer data);

// Drops what is still queued, and tells on standard error how many events
// the reader never got, unless writing has failed.
void drop_queued_output();
