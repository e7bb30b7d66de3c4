// SPDX-License-Identifier: GPL-2.0-or-later
// The name of a source on the main context, as profilers and debuggers
// show it.
#pragma once

#include <glib.h>

// For a source added by its id (g_timeout_add, g_idle_add, g_unix_fd_add).
inline void name_source(guint id, const char *name)
{
    g_source_set_static_name(g_main_context_find_source_by_id(nullptr, id), name);
}
