// SPDX-License-Identifier: GPL-2.0-or-later
// Errors the user sees: one line "upnp-upload: MESSAGE" on standard error.
#pragma once

#include <glib.h>

// Arguments that come from outside (names, server texts) go through
// terminal_text first.
void report_error(const char *format, ...) G_GNUC_PRINTF(1, 2);

// The libraries' complaints about what the network sent (the XML parser's,
// which quote raw bytes of a device description, and the warnings of
// GUPnP and GSSDP about a malformed answer) become escaped debug messages
// instead of text on the terminal. Criticals stay as they are: they mean
// a programming error.
void route_library_messages();
