// Listing the MediaServers on the network (--list without --udn).
#pragma once

#include <libgupnp/gupnp.h>

// The search time of a listing when the user gave none (0 or less).
constexpr gint DEFAULT_LIST_SECONDS = 3;

// Searches for MediaServers for the given seconds, then prints one line per
// server found and ends the run. TRUE once the search has been started.
gboolean start_server_list(GUPnPContext *context, gint seconds);
void finish_server_list();
