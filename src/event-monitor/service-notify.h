// SPDX-License-Identifier: GPL-2.0-or-later
// What the service manager is told of the run (systemd's Type=notify):
// ready once the first network is followed, stopping as the end begins.
// Outside a unit that asks for it (no NOTIFY_SOCKET) nothing is sent.
#pragma once

#include <libgupnp/gupnp.h>

#include "options.h"

// Tells READY=1 once the manager reports the first network that the
// options select. Options and manager outlive the run's main loop.
void notify_ready_on_first_network(GUPnPContextManager *manager, const Options &options);

// Tells STOPPING=1.
void notify_stopping();
