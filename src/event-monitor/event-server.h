// SPDX-License-Identifier: GPL-2.0-or-later
// The context's own HTTP server, which takes the event messages: every
// host on the network can reach it, so it bounds what a request may cost.
#pragma once

#include <libgupnp/gupnp.h>

class ConnectionGuard;
class EventPrinter;
class EventReceiver;
class Subscriptions;

// What the event server of every context works with: the guard of its
// connections; the receiver, which reads its requests; the
// subscriptions, where the service of a NOTIFY is looked up; the printer of
// its lines. All outlive every context.
struct EventTargets {
    ConnectionGuard &guard;
    EventReceiver &receiver;
    Subscriptions &subscriptions;
    EventPrinter &printer;
};

// The event messages the receiver reads are answered and printed here,
// those that wait for their subscription's SID once it has come.
void take_event_messages(EventTargets &targets);

// Takes over the server of a context: bounded requests, idle connections
// closed, the NOTIFYs of the subscriptions read here.
void serve_events(GUPnPContext *context, EventTargets &targets);
