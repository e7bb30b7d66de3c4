// SPDX-License-Identifier: GPL-2.0-or-later
// The port for the HTTP server of a network context: one that is free.
#pragma once

#include <glib.h>

// A TCP port that nothing holds right now on any address of the
// machine, of either family; 0 when none could be had, which leaves the
// choice to the library.
guint free_http_port();
