// SPDX-License-Identifier: GPL-2.0-or-later
// The context's own HTTP server, which takes the event messages; what its
// connections may cost is bounded by the connection guard.
//
// The NOTIFYs of our subscriptions are read here too, not by GUPnP: GUPnP
// hands notifications on from an idle source, which never runs while the
// sockets are busy, so a flood was answered at once and printed seconds
// later. Here a NOTIFY is answered only once its events are written, so a
// device waits while the monitor is behind. That needs each subscription's
// callback path and SID, which the session shows as SUBSCRIBEs go out and
// their answers come in.
#include "event-server.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "connection-guard.h"
#include "owned.h"
#include "property-set.h"

namespace {

// --- subscriptions ---------------------------------------------------------

struct Listener {
    GUPnPServiceProxy *proxy;  // not held: forgotten when it goes
    SoupSession *session;
    SoupServer *server;
    std::string url;           // of its SUBSCRIBEs
    EventMessageHandler handler;
    std::string path;          // callback path, once a SUBSCRIBE named it
    std::string sid;           // of the live subscription
    int unanswered = 0;        // SUBSCRIBEs in flight
    // Event messages that overtook the answer to their SUBSCRIBE: the SID is
    // not known yet. Paused before their body is read.
    std::vector<Owned<SoupServerMessage>> held;
};

std::vector<std::unique_ptr<Listener>> listeners;
std::map<std::pair<SoupServer *, std::string>, Listener *> by_path;
std::map<SoupMessage *, Listener *> subscribing;  // SUBSCRIBEs in flight

std::string uri_text(GUri *uri)
{
    g_autofree char *text = uri ? g_uri_to_string(uri) : nullptr;
    return text ? text : "";
}

std::string normal_url(const char *url)
{
    g_autoptr(GUri) uri = url ? g_uri_parse(url, GUriFlags(SOUP_HTTP_URI_FLAGS), nullptr) : nullptr;
    return uri_text(uri);
}

// "<http://host:port/path>" to "/path".
std::string callback_path(const char *header)
{
    std::string text = header ? header : "";
    auto start = text.find('<');
    auto end = text.find('>', start);
    if (start == std::string::npos || end == std::string::npos)
        return {};
    g_autoptr(GUri) uri =
        g_uri_parse(text.substr(start + 1, end - start - 1).c_str(), G_URI_FLAGS_NONE, nullptr);
    return uri ? g_uri_get_path(uri) : "";
}

const char *request_header(SoupMessage *message, const char *name)
{
    return soup_message_headers_get_one(soup_message_get_request_headers(message), name);
}

bool has_method(SoupMessage *message, const char *method)
{
    return g_strcmp0(soup_message_get_method(message), method) == 0;
}

void forget_held_cb(SoupServerMessage *message, gpointer listener)
{
    std::erase_if(static_cast<Listener *>(listener)->held,
                  [message](const Owned<SoupServerMessage> &held) { return held.get() == message; });
}

// Out of the listener first: reading them on may hold them again.
void release_held(Listener &listener)
{
    auto held = std::exchange(listener.held, {});
    for (const auto &message : held) {
        g_signal_handlers_disconnect_by_func(message.get(), gpointer(forget_held_cb), &listener);
        soup_server_message_unpause(message.get());
    }
}

void set_path(Listener &listener, std::string path)
{
    if (listener.path == path)
        return;
    by_path.erase({listener.server, listener.path});
    listener.path = std::move(path);
    by_path[{listener.server, listener.path}] = &listener;
}

Listener *listener_for_subscribe(SoupSession *session, SoupMessage *message)
{
    std::string url = uri_text(soup_message_get_uri(message));
    for (auto &listener : listeners)
        if (listener->session == session && listener->url == url)
            return listener.get();
    return nullptr;
}

void note_request(SoupSession *session, SoupMessage *message)
{
    if (has_method(message, "UNSUBSCRIBE")) {
        const char *sid = request_header(message, "SID");
        for (auto &listener : listeners)
            if (sid && listener->sid == sid)
                listener->sid.clear();
        return;
    }
    // Renewals carry no callback: their path and SID are known already.
    const char *callback = request_header(message, "Callback");
    if (!has_method(message, "SUBSCRIBE") || !callback)
        return;
    Listener *listener = listener_for_subscribe(session, message);
    std::string path = callback_path(callback);
    if (!listener || path.empty())
        return;
    set_path(*listener, std::move(path));
    listener->sid.clear();
    listener->unanswered++;
    subscribing[message] = listener;
}

void note_answer(SoupMessage *message)
{
    auto it = subscribing.find(message);
    if (it == subscribing.end())
        return;
    Listener &listener = *it->second;
    subscribing.erase(it);
    const char *sid =
        soup_message_headers_get_one(soup_message_get_response_headers(message), "SID");
    if (SOUP_STATUS_IS_SUCCESSFUL(soup_message_get_status(message)) && sid)
        listener.sid = sid;
    if (--listener.unanswered == 0)
        release_held(listener);
}

void subscription_lost_cb(GUPnPServiceProxy *, const GError *, gpointer listener)
{
    static_cast<Listener *>(listener)->sid.clear();
}

void proxy_gone_cb(gpointer data, GObject *)
{
    auto *listener = static_cast<Listener *>(data);
    by_path.erase({listener->server, listener->path});
    std::erase_if(subscribing, [listener](const auto &entry) { return entry.second == listener; });
    release_held(*listener);
    std::erase_if(listeners, [listener](const auto &owned) { return owned.get() == listener; });
}

Listener *listener_at(SoupServer *server, SoupServerMessage *message)
{
    auto it = by_path.find({server, g_uri_get_path(soup_server_message_get_uri(message))});
    return it == by_path.end() ? nullptr : it->second;
}

// --- requests --------------------------------------------------------------

void got_headers_cb(SoupServerMessage *message, gpointer server);

// Every request, whatever its path: an early handler of libsoup runs only
// where no other handler is more specific, and GUPnP has one for each
// subscription's callback path.
void request_started_cb(SoupServer *server, SoupServerMessage *message, gpointer)
{
    g_signal_connect_data(message, "got-headers", G_CALLBACK(got_headers_cb), server, nullptr,
                          GConnectFlags(0));
}

bool is_notify(SoupServerMessage *message)
{
    return g_strcmp0(soup_server_message_get_method(message), "NOTIFY") == 0;
}

void got_headers_cb(SoupServerMessage *message, gpointer server)
{
    if (!bound_body(message) || !is_notify(message))
        return;
    Listener *listener = listener_at(static_cast<SoupServer *>(server), message);
    if (!listener || listener->unanswered == 0)
        return;
    soup_server_message_pause(message);
    listener->held.emplace_back(SOUP_SERVER_MESSAGE(g_object_ref(message)));
    g_signal_connect_data(message, "finished", G_CALLBACK(forget_held_cb), listener, nullptr,
                          GConnectFlags(0));
}

// --- event messages --------------------------------------------------------

const char *server_header(SoupServerMessage *message, const char *name)
{
    return soup_message_headers_get_one(soup_server_message_get_request_headers(message), name);
}

// The answers of the UPnP eventing standard; the events go out before 200.
guint answer_event_message(Listener &listener, SoupServerMessage *message)
{
    if (g_strcmp0(server_header(message, "NT"), "upnp:event") != 0 ||
        g_strcmp0(server_header(message, "NTS"), "upnp:propchange") != 0)
        return SOUP_STATUS_BAD_REQUEST;
    const char *sid = server_header(message, "SID");
    if (!sid || listener.sid.empty() || listener.sid != sid)
        return SOUP_STATUS_PRECONDITION_FAILED;
    g_autoptr(GBytes) body = soup_message_body_flatten(soup_server_message_get_request_body(message));
    Properties properties;
    if (!parse_property_set(body, &properties))
        return SOUP_STATUS_BAD_REQUEST;
    listener.handler(properties);
    return SOUP_STATUS_OK;
}

void request_read_cb(SoupServer *server, SoupServerMessage *message, gpointer)
{
    if (!is_notify(message))
        return;
    Listener *listener = listener_at(server, message);
    if (!listener)
        return;
    // A status set here keeps the library's own handler from running.
    soup_server_message_set_status(message, answer_event_message(*listener, message), nullptr);
}

}  // namespace

void serve_events(GUPnPContext *context)
{
    guard_connections(context);
    SoupServer *server = gupnp_context_get_server(context);
    g_signal_connect_data(server, "request-started", G_CALLBACK(request_started_cb), nullptr,
                          nullptr, GConnectFlags(0));
    g_signal_connect_data(server, "request-read", G_CALLBACK(request_read_cb), nullptr,
                          nullptr, GConnectFlags(0));
}

void take_events(GUPnPServiceProxy *proxy, EventMessageHandler handler)
{
    auto *info = GUPNP_SERVICE_INFO(proxy);
    GUPnPContext *context = gupnp_service_info_get_context(info);
    g_autofree char *url = gupnp_service_info_get_event_subscription_url(info);
    auto listener = std::make_unique<Listener>(proxy, gupnp_context_get_session(context),
                                               gupnp_context_get_server(context),
                                               normal_url(url), std::move(handler));
    // Gone with the proxy.
    g_signal_connect_data(proxy, "subscription-lost", G_CALLBACK(subscription_lost_cb),
                          listener.get(), nullptr, GConnectFlags(0));
    g_object_weak_ref(G_OBJECT(proxy), proxy_gone_cb, listener.get());
    listeners.push_back(std::move(listener));
}

void event_server_saw_request(SoupSession *session, SoupMessage *message)
{
    note_request(session, message);
}

void event_server_saw_answer(SoupMessage *message)
{
    note_answer(message);
}
