// SPDX-License-Identifier: GPL-2.0-or-later
// The context's own HTTP server, which takes the event messages: every
// host on the network can reach it, so it bounds what a request may cost.
#pragma once

#include <libgupnp/gupnp.h>

class Subscriptions;

// Takes over the server of a context: bounded requests, idle connections
// closed, the NOTIFYs of the subscriptions read here and printed by their
// service's event lines. The subscriptions outlive the context.
void serve_events(GUPnPContext *context, Subscriptions &subscriptions);
