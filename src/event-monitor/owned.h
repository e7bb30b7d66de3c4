// SPDX-License-Identifier: GPL-2.0-or-later
// A reference to a GObject, held by a C++ container.
#pragma once

#include <memory>

#include <glib-object.h>

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

template <typename T>
using Owned = std::unique_ptr<T, ObjectUnref>;
