// Introspection of a service and the event lines of its evented variables.
#pragma once

#include <libgupnp/gupnp.h>

void got_introspection_cb(GObject *source, GAsyncResult *result, gpointer user_data);

void notify_cb(GUPnPServiceProxy *proxy, const char *variable, GValue *value,
               gpointer user_data);
