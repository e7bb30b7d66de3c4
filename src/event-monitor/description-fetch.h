// SPDX-License-Identifier: GPL-2.0-or-later
// Device and service descriptions, fetched with bounds on their size and
// time.
//
// GUPnP reads a whole description into memory before it looks at it, however
// long it is, and fetches the same one again while the first fetch runs. The
// monitor fetches them itself: at most 4 MiB, abandoned as soon as it is
// longer or has taken 30 s, and one fetch at a time per address, whose
// document every asker gets. The fetches go through a session of our own
// beside the context's (description-session), and take turns
// (description-turns): a few at a time to one host and port, and 32 MiB in
// all.
#pragma once

#include <functional>

#include <libgupnp/gupnp.h>
#include <libxml/tree.h>

// The parsed document, or why there is none; the document is the callee's
// to keep.
using DescriptionDone = std::function<void(xmlDoc *document, const GError *error)>;

// Fetches the description at url on the network of the context whose
// session this is, and calls done once with the outcome, from the main loop.
void fetch_description(SoupSession *session, const char *url, DescriptionDone done);

// At exit, after the main loop: every fetch stops, under way or waiting,
// and each asker still waiting is told so (G_IO_ERROR_CANCELLED), at once;
// the sessions of ours go.
void cancel_description_fetches();
