// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <glib.h>

// A TCP port free on every IPv4 address of the machine right now, for the
// HTTP servers of all network contexts; 0 when none could be had, which
// leaves the choice to the library.
guint free_http_port();
