// SPDX-License-Identifier: GPL-2.0-or-later
// Event subscriptions of followed services: switched on once a service can
// print, taken up again when lost, ended when the device leaves or the
// program ends.
#pragma once

#include <libgupnp/gupnp.h>

#include "followed-device.h"

// What the context's session sends and gets back (from the session watcher):
// the answers to retried SUBSCRIBEs, the UNSUBSCRIBEs of the way out.
void subscriptions_saw_request(SoupMessage *message);
void subscriptions_saw_answer(SoupSession *session, SoupMessage *message);

// Readies a followed service; nothing is sent yet.
void track_subscription(FollowedService &service);

// Sends the SUBSCRIBE, once the service's notifications are registered. A
// proxy that is not followed (its device has left meanwhile) stays as it is.
void start_subscription(GUPnPServiceProxy *proxy);

// The device has left: no retry, and an UNSUBSCRIBE if the subscription
// is live.
void end_subscription(FollowedService &service);

// Sends UNSUBSCRIBE for every live subscription and calls done once each
// has been answered, or after two seconds at most.
void end_all_subscriptions(void (*done)(gpointer data), gpointer data);
