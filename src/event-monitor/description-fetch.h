// SPDX-License-Identifier: GPL-2.0-or-later
// Device and service descriptions, fetched with a bound on their size.
//
// GUPnP reads a whole description into memory before it looks at it, however
// long it is, and fetches the same one again while the first fetch runs. The
// monitor fetches them itself: at most 4 MiB, abandoned as soon as it is
// longer, and one fetch at a time per address, whose document every asker
// gets.
#pragma once

#include <functional>

#include <libgupnp/gupnp.h>
#include <libxml/tree.h>

// The parsed document, or why there is none; the document is the callee's
// to keep.
using DescriptionDone = std::function<void(xmlDoc *document, const GError *error)>;

// Fetches the description at url with the session of a context, and calls
// done once with the outcome, from the main loop.
void fetch_description(SoupSession *session, const char *url, DescriptionDone done);
