// SPDX-License-Identifier: GPL-2.0-or-later
// The end of the run: SIGINT, SIGTERM or SIGHUP, or a standard output that
// can no longer be written.
#pragma once

#include <glib.h>

// The first of the signals, or a failed write of the events, ends every
// subscription and gives what is queued for standard output its last
// chance, for two seconds at most, and then quits the loop; a second
// signal quits it at once.
void quit_on_signals(GMainLoop *loop);

// The exit status of the run, once the loop has returned.
int exit_status();
