// SPDX-License-Identifier: GPL-2.0-or-later
// The context's own HTTP server, which takes the event messages: every
// host on the network can reach it, so it bounds what a request may cost.
#pragma once

#include <libgupnp/gupnp.h>

class EventPrinter;
class Subscriptions;

// Where the NOTIFYs of a subscription go: their service is looked up in
// the subscriptions, their lines printed by the printer. Both outlive every
// context.
struct EventTargets {
    Subscriptions &subscriptions;
    EventPrinter &printer;
};

// Takes over the server of a context: bounded requests, idle connections
// closed, the NOTIFYs of the subscriptions read here.
void serve_events(GUPnPContext *context, EventTargets &targets);
