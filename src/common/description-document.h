// SPDX-License-Identifier: GPL-2.0-or-later
// Device and service descriptions: fetched within their bounds, and read
// as GUPnP reads them.
//
// GUPnP reads a whole description into memory before it looks at it,
// however long it is. Both programs fetch descriptions themselves through
// the bounded fetch: at most 4 MiB, abandoned as soon as a document is
// longer or has taken 30 s.
#pragma once

#include "bounded-fetch.h"

#include <libsoup/soup.h>
#include <libxml/tree.h>

constexpr gsize DESCRIPTION_MAX_BYTES = 4 * 1024 * 1024;
constexpr guint DESCRIPTION_SECONDS = 30;

// The bounds of one description; a 2xx status only.
FetchBounds description_bounds();

// The document of the bytes fetched from url, or nullptr and why. The
// parser keeps what it read when elements nest deeper than it reads (the
// devices past 127 embedded levels): cut_off, if given, tells.
xmlDoc *description_document(GBytes *bytes, const char *url, GError **error,
                             bool *cut_off = nullptr);

// The error, naming the address without its user and password ("URL:
// longer than 4 MiB, abandoned").
GError *error_naming(const char *url, const GError *error);

// Fetches the description at url on session within its bounds; callback
// gets a result for fetch_description_finish.
void fetch_description_async(SoupSession *session, const char *url, GCancellable *cancellable,
                             GAsyncReadyCallback callback, gpointer data);
// The document, the caller's to free; or nullptr and the error, which
// names the address (but for G_IO_ERROR_CANCELLED).
xmlDoc *fetch_description_finish(GAsyncResult *result, GError **error);
