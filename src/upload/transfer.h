// Serving one file and having the MediaServer import it, with progress.
#pragma once

#include <libgupnp/gupnp.h>

#include <string>

void start_transfer(const char *path, const char *import_uri, GUPnPServiceProxy *cds, GUPnPContext *context);

// The path under which the context's HTTP server serves a file. That server
// decodes a request path once and then reads a '?' in it as the start of a
// query, so a path holding '?' is hosted with '%' and '?' escaped; every
// other path is hosted as it is.
char *hosted_path_for(const char *path);

// "http://HOST:PORT/PATH" with the hosted path percent-encoded, so that blanks, '#',
// '?', '%' and non-ASCII bytes reach the server intact.
char *source_uri_for(const char *host_ip, guint port, const char *path);

// length × 100 / total, exact for any 64-bit values, as the progress line
// shows it: at least two columns, right-aligned. total must not be 0.
std::string progress_percentage(guint64 length, guint64 total);

// The text that closes the progress line for a final status.
std::string transfer_outcome(const char *status);
