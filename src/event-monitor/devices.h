// SPDX-License-Identifier: GPL-2.0-or-later
// Network contexts, the root devices on each and their services.
#pragma once

#include <libgupnp/gupnp.h>

// Follows every network context that the manager reports, and the root
// devices on each.
void follow_contexts(GUPnPContextManager *manager);

// Lets go of every device and service that is left, once the loop and the
// manager, which reports each context gone, have ended.
void forget_contexts();
