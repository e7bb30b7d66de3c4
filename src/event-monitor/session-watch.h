// SPDX-License-Identifier: GPL-2.0-or-later
// The one watcher of a context's client session.
#pragma once

#include <libgupnp/gupnp.h>

class Subscriptions;

// The SUBSCRIBEs and UNSUBSCRIBEs that go out with the session, and their
// answers, go to the subscriptions, which outlive the session.
void watch_session(SoupSession *session, Subscriptions &subscriptions);
