// Event subscriptions of service proxies: switched on once a service can
// print, taken up again when lost, ended when the device leaves or the
// program ends.
#pragma once

#include <libgupnp/gupnp.h>

// Readies a service proxy of the named device; nothing is sent yet.
void track_subscription(GUPnPServiceProxy *proxy, const char *device_name);

// Sends the SUBSCRIBE, once the service's notifications are registered. A
// proxy that is not tracked (its device has left meanwhile) stays as it is.
void start_subscription(GUPnPServiceProxy *proxy);

// The device has left: no retry, and an UNSUBSCRIBE if the subscription
// is live.
void end_subscription(GUPnPServiceProxy *proxy);

// Sends UNSUBSCRIBE for every live subscription and calls done once each
// has been answered, or after two seconds at most.
void end_all_subscriptions(void (*done)(gpointer data), gpointer data);
