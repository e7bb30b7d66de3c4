// SPDX-License-Identifier: GPL-2.0-or-later
// References held by C++ objects: a GObject or a main loop, released when
// its holder goes.
#pragma once

#include <glib-object.h>

#include <memory>

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

template <typename T>
using Owned = std::unique_ptr<T, ObjectUnref>;

struct MainLoopUnref {
    void operator()(GMainLoop *loop) const { g_main_loop_unref(loop); }
};

using OwnedMainLoop = std::unique_ptr<GMainLoop, MainLoopUnref>;
