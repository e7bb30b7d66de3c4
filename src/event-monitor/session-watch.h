// SPDX-License-Identifier: GPL-2.0-or-later
// The one watcher of a context's client session.
#pragma once

#include <libgupnp/gupnp.h>

// The SUBSCRIBEs and UNSUBSCRIBEs that go out with the session, and their
// answers, matter to two modules: the event server learns callback paths and
// SIDs from them, the subscriptions their retries' answers and the way out.
void watch_session(SoupSession *session);
