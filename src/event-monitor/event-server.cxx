// SPDX-License-Identifier: GPL-2.0-or-later
// The context's own HTTP server, which takes the event messages; what its
// connections may cost is bounded by the connection guard, and its
// requests are read by the event receiver.
//
// The NOTIFYs of our subscriptions are answered here, not by GUPnP: GUPnP
// hands notifications on from an idle source, which never runs while the
// sockets are busy, so a flood was answered at once and printed seconds
// later. Here a NOTIFY is answered only once its events are queued, so a
// device waits while the monitor is behind. Its service, with the callback
// path and SID of its subscription, is looked up in the subscriptions.
#include "event-server.h"

#include <libsoup/soup.h>

#include <string>
#include <utility>

#include "connection-guard.h"
#include "event-printer.h"
#include "event-receiver.h"
#include "notify-answer.h"
#include "subscriptions.h"

namespace {

void event_message_cb(PendingRequest request, gpointer data)
{
    auto *targets = static_cast<EventTargets *>(data);
    FollowedService *service =
        targets->subscriptions.at_path(request->server, request->path.c_str());
    if (service == nullptr) {
        // A subscription of ours that has ended is told so, as a stranger's SID is.
        bool ours = targets->subscriptions.was_callback(request->path.c_str());
        answer_request(std::move(request),
                       ours ? SOUP_STATUS_PRECONDITION_FAILED : SOUP_STATUS_NOT_FOUND);
        return;
    }
    // It overtook the answer to its SUBSCRIBE, which tells the SID.
    if (service->subscription.unanswered > 0) {
        targets->subscriptions.hold(*service, std::move(request));
        return;
    }
    guint status = answer_of(service->subscription.sid, *request);
    if (status != SOUP_STATUS_OK || !service->lines) {
        answer_request(std::move(request), status);
        return;
    }
    auto lines = service->lines->lines_of(std::move(*request->properties), request->faults,
                                          targets->printer.time_now(), request->address);
    targets->printer.print(std::move(lines), std::move(request));
}

}  // namespace

void take_event_messages(EventTargets &targets)
{
    targets.receiver.on_request(event_message_cb, &targets);
    targets.subscriptions.on_released(event_message_cb, &targets);
}

void serve_events(GUPnPContext *context, EventTargets &targets)
{
    targets.guard.guard(context, targets.receiver);
}
