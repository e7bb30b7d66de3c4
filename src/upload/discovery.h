// Finding the target MediaServer and its ContentDirectory.
#pragma once

#include <libgupnp/gupnp.h>

gboolean init_control_point(GUPnPContext *context, const char *udn, gint timeout);
void deinit_control_point();
