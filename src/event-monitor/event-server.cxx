// SPDX-License-Identifier: GPL-2.0-or-later
// The context's own HTTP server, which takes the event messages; what its
// connections may cost is bounded by the connection guard.
//
// The NOTIFYs of our subscriptions are read here too, not by GUPnP: GUPnP
// hands notifications on from an idle source, which never runs while the
// sockets are busy, so a flood was answered at once and printed seconds
// later. Here a NOTIFY is answered only once its events are written, so a
// device waits while the monitor is behind. Its service, with the callback
// path and SID of its subscription, is looked up in the subscriptions.
#include "event-server.h"

#include <libsoup/soup.h>

#include <string>
#include <utility>

#include "connection-guard.h"
#include "event-printer.h"
#include "property-set.h"
#include "subscriptions.h"

namespace {

// --- requests --------------------------------------------------------------

void got_headers_cb(SoupServerMessage *message, gpointer request);

// What the handler of a request's headers needs: the server that has the
// subscription's callback path, and where subscriptions are looked up.
struct Request {
    SoupServer *server;
    EventTargets *targets;
};

void free_request(gpointer request, GClosure *)
{
    delete static_cast<Request *>(request);
}

// Every request, whatever its path: an early handler of libsoup runs only
// where no other handler is more specific, and GUPnP has one for each
// subscription's callback path.
void request_started_cb(SoupServer *server, SoupServerMessage *message, gpointer targets)
{
    g_signal_connect_data(message, "got-headers", G_CALLBACK(got_headers_cb),
                          new Request{server, static_cast<EventTargets *>(targets)}, free_request,
                          GConnectFlags(0));
}

bool is_notify(SoupServerMessage *message)
{
    return g_strcmp0(soup_server_message_get_method(message), "NOTIFY") == 0;
}

FollowedService *service_at(Subscriptions &subscriptions, SoupServer *server,
                            SoupServerMessage *message)
{
    return subscriptions.at_path(server, g_uri_get_path(soup_server_message_get_uri(message)));
}

void got_headers_cb(SoupServerMessage *message, gpointer data)
{
    const auto *request = static_cast<const Request *>(data);
    if (!request->targets->guard.bound_body(message) || !is_notify(message))
        return;
    Subscriptions &subscriptions = request->targets->subscriptions;
    FollowedService *service = service_at(subscriptions, request->server, message);
    if ((service != nullptr) && service->subscription.unanswered > 0)
        subscriptions.hold(*service, message);
}

// --- event messages --------------------------------------------------------

const char *server_header(SoupServerMessage *message, const char *name)
{
    return soup_message_headers_get_one(soup_server_message_get_request_headers(message), name);
}

// The answers of the UPnP eventing standard; on 200, the properties to print.
guint answer_event_message(const FollowedService &service, SoupServerMessage *message,
                           Properties &properties)
{
    if (g_strcmp0(server_header(message, "NT"), "upnp:event") != 0 ||
        g_strcmp0(server_header(message, "NTS"), "upnp:propchange") != 0)
        return SOUP_STATUS_BAD_REQUEST;
    const char *sid = server_header(message, "SID");
    const std::string &live = service.subscription.sid;
    if ((sid == nullptr) || live.empty() || live != sid)
        return SOUP_STATUS_PRECONDITION_FAILED;
    g_autoptr(GBytes) body =
        soup_message_body_flatten(soup_server_message_get_request_body(message));
    if (!parse_property_set(body, &properties))
        return SOUP_STATUS_BAD_REQUEST;
    return SOUP_STATUS_OK;
}

void request_read_cb(SoupServer *server, SoupServerMessage *message, gpointer data)
{
    if (!is_notify(message))
        return;
    auto *targets = static_cast<EventTargets *>(data);
    FollowedService *service = service_at(targets->subscriptions, server, message);
    if (service == nullptr)
        return;
    Properties properties;
    guint status = answer_event_message(*service, message, properties);
    // A status set here keeps the library's own handler from running; the
    // answer goes out once the lines are queued.
    soup_server_message_set_status(message, status, nullptr);
    if (status == SOUP_STATUS_OK && service->lines)
        targets->printer.print(service->lines->lines_of(std::move(properties)), message);
}

}  // namespace

void serve_events(GUPnPContext *context, EventTargets &targets)
{
    targets.guard.guard(context);
    SoupServer *server = gupnp_context_get_server(context);
    g_signal_connect_data(server, "request-started", G_CALLBACK(request_started_cb), &targets,
                          nullptr, GConnectFlags(0));
    g_signal_connect_data(server, "request-read", G_CALLBACK(request_read_cb), &targets, nullptr,
                          GConnectFlags(0));
}
