// SPDX-License-Identifier: GPL-2.0-or-later
// Introspection of a service and the event lines of its event messages.
#pragma once

#include <libgupnp/gupnp.h>

void got_introspection_cb(GObject *source, GAsyncResult *result, gpointer user_data);
