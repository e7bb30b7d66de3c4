// SPDX-License-Identifier: GPL-2.0-or-later
// The port for the HTTP server of the upload tool's context.
#pragma once

#include <glib.h>

// A TCP port that nothing holds right now on any IPv4 address; 0 when none
// could be had, which leaves the choice to the library.
guint free_http_port();
