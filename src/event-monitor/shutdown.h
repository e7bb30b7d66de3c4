// The end of the run: SIGINT or SIGTERM.
#pragma once

#include <glib.h>

// The first of the two signals ends every subscription and then quits the
// loop; a second one quits it at once.
void quit_on_signals(GMainLoop *loop);
