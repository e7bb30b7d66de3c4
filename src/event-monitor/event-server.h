// SPDX-License-Identifier: GPL-2.0-or-later
// The context's own HTTP server, which takes the event messages: every
// host on the network can reach it, so it bounds what a request may cost.
#pragma once

#include <libgupnp/gupnp.h>

class ConnectionGuard;
class EventPrinter;
class Subscriptions;

// What the event server of every context works with: the guard of its
// connections; the subscriptions, where the service of a NOTIFY is looked
// up; the printer of its lines. All outlive every context.
struct EventTargets {
    ConnectionGuard &guard;
    Subscriptions &subscriptions;
    EventPrinter &printer;
};

// Takes over the server of a context: bounded requests, idle connections
// closed, the NOTIFYs of the subscriptions read here.
void serve_events(GUPnPContext *context, EventTargets &targets);
