// Serving one file and having the MediaServer import it, with progress.
#pragma once

#include <libgupnp/gupnp.h>

#include <string>

void start_transfer(const char *path, const char *import_uri, GUPnPServiceProxy *cds, GUPnPContext *context);

// Ends the transfer in hand, if there is one, without waiting for the
// server: an open progress line ends in "Failed (WHY).", and the file is no
// longer served. transfer_completed is not called.
void abandon_transfer(const char *why);

// length × 100 / total, exact for any 64-bit values, held to 0-99 while a
// transfer runs, in two columns: each update overwrites the last one
// exactly. total must not be 0.
std::string progress_percentage(guint64 length, guint64 total);

// A progress value as the server sent it; what is not a number of 0 or more
// counts as 0.
guint64 progress_value(const char *text);

// Whether a status means the transfer is still running.
bool transfer_in_progress(const char *status);

// The text that closes the progress line for a final status.
std::string transfer_outcome(const char *status);
