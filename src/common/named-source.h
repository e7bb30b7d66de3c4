// SPDX-License-Identifier: GPL-2.0-or-later
// A source of the default main context under a name of static storage,
// so that a debugger or profiler tells the program's sources apart.
#pragma once

#include <glib.h>

// Names the source of that id and hands the id back.
inline guint named_source(guint id, const char *name)
{
    g_source_set_static_name(g_main_context_find_source_by_id(nullptr, id), name);
    return id;
}
