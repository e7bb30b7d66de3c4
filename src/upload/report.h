// SPDX-License-Identifier: GPL-2.0-or-later
// What upnp-upload writes beside its output: error lines past the progress
// line, and the libraries' complaints as debug messages.
#pragma once

#include "error-report.h"

// From here on report_error's lines go past the progress line, not into it.
void route_error_lines();

// The libraries' complaints about what the network sent (the XML parser's,
// which quote raw bytes of a device description, and the warnings of
// GUPnP and GSSDP about a malformed answer) become escaped debug messages
// instead of text on the terminal. Criticals stay as they are: they mean
// a programming error.
void route_library_messages();
