// SPDX-License-Identifier: GPL-2.0-or-later
// One HTTP document read whole into memory, bounded in size and time.
//
// A peer that sends without end, or a byte now and then, must cost neither
// memory nor a wait without end: the body is read in slices, at most
// max_bytes of it, and all of it (headers and body) within the deadline
// counted from the request. A length announced beyond the bound is not
// read at all. Past either, or once the caller's cancellable is
// cancelled, the connection is dropped and the fetch ends with an error.
// The fetch is a GTask (its source tag bounded_fetch_async) whose source
// object is the session.
#pragma once

#include <libsoup/soup.h>

#include <functional>

#define BOUNDED_FETCH_ERROR (bounded_fetch_error_quark())
GQuark bounded_fetch_error_quark();

enum class FetchFailure {
    TOO_LARGE,  // longer than max_bytes
    TOO_SLOW,   // not whole within the deadline
    REFUSED,    // an HTTP status other than 2xx, when only success counts
};

// Asked, once the fetch holds all of its first room and more is to come,
// for room for up to more bytes; the fetch reads on once given() is
// called. given() after the fetch ended does nothing.
using RoomWanted = std::function<void(gsize more, std::function<void()> given)>;

struct FetchBounds {
    gsize max_bytes;
    guint deadline_seconds;
    // A status other than 2xx ends the fetch (REFUSED, its reason phrase
    // the message) without its body; else any body is read.
    bool success_only = true;
    // What the fetch may hold before it asks for room: 0 is max_bytes,
    // with nothing asked.
    gsize first_room = 0;
    RoomWanted room = {};
};

// Sends message on session and reads its whole body within bounds;
// callback gets a result for bounded_fetch_finish. The message's status
// and headers are the caller's to look at afterwards.
void bounded_fetch_async(SoupSession *session, SoupMessage *message, FetchBounds bounds,
                         GCancellable *cancellable, GAsyncReadyCallback callback, gpointer data);
// The body, or nullptr with the error: the transport's, G_IO_ERROR_CANCELLED,
// or a BOUNDED_FETCH_ERROR whose message says which bound ("longer than
// 4 MiB, abandoned").
GBytes *bounded_fetch_finish(GAsyncResult *result, GError **error);

// Whether error is a bound passed: too large or too slow.
bool beyond_bounds(const GError *error);
