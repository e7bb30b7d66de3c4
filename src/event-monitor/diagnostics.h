// SPDX-License-Identifier: GPL-2.0-or-later
// Standard error, written as fast as its reader takes it and never faster:
// GLib's log messages, our own warnings and the XML parser's complaints wait
// in a queue of their own, so a standard error that nobody reads never
// holds the main loop.
#pragma once

#include <string_view>

#include <syslog.h>

// Queues whole lines, each with its "\n". From a line that does not fit
// the queue of 1 MiB, lines are dropped and counted until the reader has
// made room for a quarter of it; then one line says how many. When
// standard error is the journal's stream each line carries its syslog
// priority (LOG_WARNING, LOG_INFO, ...) as a "<N>" prefix, which the
// journal takes off and keeps as the entry's priority.
void queue_diagnostic(std::string_view text, int priority = LOG_WARNING);

// Queues pieces of lines, as they come, once each line is whole.
void queue_diagnostic_piece(std::string_view piece);

// From here on GLib's log messages go through the queue, filtered and
// formatted as GLib's own writer does; fatal ones are written at once, the
// queue before them as far as it goes. At exit what is still queued is
// written as far as standard error takes it without blocking, the rest
// given up.
void install_diagnostics_writer();

// From here on the monitor's own notes (INFO and DEBUG of its log domain)
// are written too, whatever G_MESSAGES_DEBUG says; the libraries' stay as
// it says.
void show_own_notes();
