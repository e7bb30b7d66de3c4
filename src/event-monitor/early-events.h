// Event messages that overtake the answer to their SUBSCRIBE.
#pragma once

#include <libgupnp/gupnp.h>

// Holds each event message that comes for a subscription whose SUBSCRIBE
// is unanswered until the answer is in.
void hold_events_until_subscribed(GUPnPContext *context);
