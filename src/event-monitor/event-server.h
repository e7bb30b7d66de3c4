// SPDX-License-Identifier: GPL-2.0-or-later
// The context's own HTTP server, which takes the event messages: every
// host on the network can reach it, so it bounds what a request may cost.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <libgupnp/gupnp.h>

// The variables of one event message, name and value, in document order.
using Properties = std::vector<std::pair<std::string, std::string>>;

// Called for each event message of a subscription before it is answered, so
// that a device waits while the monitor is behind.
using EventMessageHandler = std::function<void(const Properties &properties)>;

// Takes over the server of a context: bounded requests, idle connections
// closed, the NOTIFYs of subscriptions read here.
void serve_events(GUPnPContext *context);

// The event messages of the proxy's subscriptions go to the handler from now
// on, until the proxy goes; call it before the SUBSCRIBE is sent.
void take_events(GUPnPServiceProxy *proxy, EventMessageHandler handler);

// What the context's session sends and gets back (from the session watcher):
// SUBSCRIBEs name the callback path, their answers the SID.
void event_server_saw_request(SoupSession *session, SoupMessage *message);
void event_server_saw_answer(SoupMessage *message);
