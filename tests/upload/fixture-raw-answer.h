// SPDX-License-Identifier: GPL-2.0-or-later
// The fixture's answers that no GUPnP service would send: a SOAP answer
// written straight to the control point's connection, padded with white
// space to any size (streamed, never held whole) or trickled a byte at a
// time, to show what the control point does with an answer too large or
// too slow.
#pragma once

#include <libgupnp/gupnp.h>

#include <string>

struct RawAnswerShape {
    // White space between the response element and the end of the body.
    guint64 padding = 0;
    // Chunked framing instead of a Content-Length.
    bool chunked = false;
    // One byte of the answer every this many milliseconds; 0: at once.
    guint byte_interval_ms = 0;

    bool wanted() const { return padding != 0 || byte_interval_ms != 0; }
};

// Takes the action's connection from the service and writes the answer
// with these out-arguments (already XML text) in that shape; the
// connection is closed once it is written or the peer has gone.
void send_raw_answer(GUPnPServiceAction *action, const std::string &action_name,
                     const std::string &arguments_xml, const RawAnswerShape &shape);
