// The context's own HTTP server, which takes the event messages.
#pragma once

#include <libgupnp/gupnp.h>

// Lets the server give back each connection's socket once it is over.
void release_finished_connections(GUPnPContext *context);
