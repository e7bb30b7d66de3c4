// SPDX-License-Identifier: GPL-2.0-or-later
// The subscriptions of every followed service.
//
// GUPnP tells of a lost subscription, not of one that succeeds, and it
// reads the NOTIFYs itself: the SID and callback path that the event server
// needs are read here as the session hands the SUBSCRIBEs and their answers
// over.
#include "subscriptions.h"

#include <algorithm>
#include <glib/gi18n.h>
#include <libsoup/soup.h>

#include "callback-path.h"
#include "service-name.h"
#include "text.h"

namespace {

constexpr guint FIRST_RETRY_S = 1;
constexpr guint LAST_RETRY_S = 60;
constexpr guint UNSUBSCRIBE_WAIT_MS = 2000;

GUPnPContext *context_of(const FollowedService &service)
{
    return gupnp_service_info_get_context(GUPNP_SERVICE_INFO(service.proxy.get()));
}

std::string uri_text(GUri *uri)
{
    g_autofree char *text = uri != nullptr ? g_uri_to_string(uri) : nullptr;
    return or_empty(text);
}

// As the session shows the URL of a message it sends.
std::string normal_url(const char *url)
{
    g_autoptr(GUri) uri =
        url != nullptr ? g_uri_parse(url, GUriFlags(SOUP_HTTP_URI_FLAGS), nullptr) : nullptr;
    return uri_text(uri);
}

const char *request_header(SoupMessage *message, const char *name)
{
    return soup_message_headers_get_one(soup_message_get_request_headers(message), name);
}

bool has_method(SoupMessage *message, const char *method)
{
    return g_strcmp0(soup_message_get_method(message), method) == 0;
}

// A service as log lines name it: its id, its device and the device's UDN.
std::string named_service(const FollowedService &service)
{
    return service_name(GUPNP_SERVICE_INFO(service.proxy.get()), service.device_name);
}

template <typename Map>
void erase_if_maps_to(Map &map, const typename Map::key_type &key, const FollowedService *service)
{
    auto it = map.find(key);
    if (it != map.end() && it->second == service)
        map.erase(it);
}

}  // namespace

Subscriptions::~Subscriptions()
{
    g_clear_handle_id(&ending_.timeout_source, g_source_remove);
}

void Subscriptions::track(FollowedService &service)
{
    Subscription &subscription = service.subscription;
    g_autofree char *url =
        gupnp_service_info_get_event_subscription_url(GUPNP_SERVICE_INFO(service.proxy.get()));
    subscription.url = normal_url(url);
    subscription.owner = this;
    subscription.lost_handler = g_signal_connect_data(service.proxy.get(), "subscription-lost",
                                                      G_CALLBACK(subscription_lost_cb), &service,
                                                      nullptr, GConnectFlags(0));
    services_[service.proxy.get()] = &service;
    by_url_[{gupnp_context_get_session(context_of(service)), subscription.url}] = &service;
}

void Subscriptions::start(FollowedService &service)
{
    if (!ending())
        gupnp_service_proxy_set_subscribed(service.proxy.get(), TRUE);
}

void Subscriptions::end(FollowedService &service)
{
    Subscription &subscription = service.subscription;
    g_clear_handle_id(&subscription.retry_source, g_source_remove);
    g_clear_signal_handler(&subscription.lost_handler, service.proxy.get());
    gupnp_service_proxy_set_subscribed(service.proxy.get(), FALSE);

    GUPnPContext *context = context_of(service);
    erase_if_maps_to(by_url_, {gupnp_context_get_session(context), subscription.url}, &service);
    erase_if_maps_to(by_path_, {gupnp_context_get_server(context), subscription.path}, &service);
    std::erase_if(subscribing_, [&service](const auto &entry) { return entry.second == &service; });
    services_.erase(service.proxy.get());
    release_held(service);
}

void Subscriptions::end_all(std::function<void()> done)
{
    ending_.active = true;
    ending_.sending = true;
    ending_.done = std::move(done);
    // Each live subscription's UNSUBSCRIBE is queued on its session at once,
    // and counted there.
    for (auto &[proxy, service] : services_) {
        g_clear_handle_id(&service->subscription.retry_source, g_source_remove);
        gupnp_service_proxy_set_subscribed(service->proxy.get(), FALSE);
    }
    ending_.sending = false;
    if (ending_.unanswered.empty()) {
        finish_ending();
        return;
    }
    ending_.timeout_source = g_timeout_add(UNSUBSCRIBE_WAIT_MS, ending_timeout_cb, this);
}

void Subscriptions::hold(FollowedService &service, PendingRequest request)
{
    service.subscription.held.push_back(std::move(request));
}

void Subscriptions::on_released(void (*released)(PendingRequest request, gpointer data),
                                gpointer data)
{
    released_ = released;
    released_data_ = data;
}

// Out of the record first: reading them on may hold them again.
void Subscriptions::release_held(FollowedService &service)
{
    auto held = std::exchange(service.subscription.held, {});
    for (auto &request : held)
        if (released_ != nullptr)
            released_(std::move(request), released_data_);
}

FollowedService *Subscriptions::tracked(GUPnPServiceProxy *proxy) const
{
    auto it = services_.find(proxy);
    return it == services_.end() ? nullptr : it->second;
}

FollowedService *Subscriptions::at_path(SoupServer *server, const char *path) const
{
    auto it = by_path_.find({server, or_empty(path)});
    return it == by_path_.end() ? nullptr : it->second;
}

void Subscriptions::saw_request(SoupSession *session, SoupMessage *message)
{
    if (has_method(message, "UNSUBSCRIBE")) {
        const char *sid = request_header(message, "SID");
        for (auto &[proxy, service] : services_)
            if ((sid != nullptr) && service->subscription.sid == sid)
                service->subscription.sid.clear();
        if (ending())
            ending_.unanswered.insert(message);
        return;
    }
    // Renewals carry no callback: their path and SID are known already.
    const char *callback = request_header(message, "Callback");
    if (!has_method(message, "SUBSCRIBE") || (callback == nullptr))
        return;
    auto it = by_url_.find({session, uri_text(soup_message_get_uri(message))});
    if (it != by_url_.end())
        subscribe_sent(*it->second, message, callback);
}

void Subscriptions::saw_answer(SoupSession *, SoupMessage *message)
{
    if (auto it = subscribing_.find(message); it != subscribing_.end()) {
        FollowedService &service = *it->second;
        subscribing_.erase(it);
        subscribe_answered(service, message);
    } else if (ending_.unanswered.erase(message) && ending_.unanswered.empty() &&
               !ending_.sending) {
        finish_ending();
    }
}

void Subscriptions::subscribe_sent(FollowedService &service, SoupMessage *message,
                                   const char *callback)
{
    std::string path = callback_path(callback);
    if (path.empty())
        return;
    set_path(service, std::move(path));
    service.subscription.sid.clear();
    service.subscription.unanswered++;
    subscribing_[message] = &service;
}

void Subscriptions::subscribe_answered(FollowedService &service, SoupMessage *message)
{
    Subscription &subscription = service.subscription;
    const char *sid =
        soup_message_headers_get_one(soup_message_get_response_headers(message), "SID");
    bool accepted = SOUP_STATUS_IS_SUCCESSFUL(soup_message_get_status(message)) && (sid != nullptr);
    if (accepted)
        subscription.sid = sid;
    if (--subscription.unanswered == 0)
        release_held(service);
    if (!std::exchange(subscription.retrying, false) || !accepted)
        return;  // a refused retry: the library reports it lost, and the next follows
    subscription.retry_delay_s = 0;
    g_log(G_LOG_DOMAIN, G_LOG_LEVEL_INFO, _("Subscribed again to %s"),
          named_service(service).c_str());
}

void Subscriptions::set_path(FollowedService &service, std::string path)
{
    Subscription &subscription = service.subscription;
    if (subscription.path == path)
        return;
    SoupServer *server = gupnp_context_get_server(context_of(service));
    erase_if_maps_to(by_path_, {server, subscription.path}, &service);
    subscription.path = std::move(path);
    by_path_[{server, subscription.path}] = &service;
}

void Subscriptions::subscription_lost_cb(GUPnPServiceProxy *, const GError *reason,
                                         gpointer service)
{
    auto *followed = static_cast<FollowedService *>(service);
    followed->subscription.sid.clear();
    followed->subscription.owner->lost(*followed, reason);
}

void Subscriptions::lost(FollowedService &service, const GError *reason)
{
    Subscription &subscription = service.subscription;
    if (ending())
        return;
    // The library has switched the proxy off; it takes nothing up again itself.
    subscription.retrying = false;
    subscription.retry_delay_s = subscription.retry_delay_s
                                     ? std::min(subscription.retry_delay_s * 2, LAST_RETRY_S)
                                     : FIRST_RETRY_S;
    g_log(G_LOG_DOMAIN, G_LOG_LEVEL_WARNING,
          _("Lost subscription to %s: %s; subscribing again in %u s"),
          named_service(service).c_str(),
          reason != nullptr ? reason->message : _("no reason given"), subscription.retry_delay_s);
    g_clear_handle_id(&subscription.retry_source, g_source_remove);
    subscription.retry_source =
        g_timeout_add(subscription.retry_delay_s * 1000, retry_cb, &service);
}

gboolean Subscriptions::retry_cb(gpointer service)
{
    auto *followed = static_cast<FollowedService *>(service);
    GUPnPServiceProxy *proxy = followed->proxy.get();
    followed->subscription.retry_source = 0;
    followed->subscription.retrying = true;
    // Switched on still, switching on again would send nothing.
    if (gupnp_service_proxy_get_subscribed(proxy))
        gupnp_service_proxy_set_subscribed(proxy, FALSE);
    gupnp_service_proxy_set_subscribed(proxy, TRUE);
    return G_SOURCE_REMOVE;
}

void Subscriptions::finish_ending()
{
    if (!ending_.done)
        return;
    g_clear_handle_id(&ending_.timeout_source, g_source_remove);
    std::exchange(ending_.done, nullptr)();
}

gboolean Subscriptions::ending_timeout_cb(gpointer subscriptions)
{
    auto *self = static_cast<Subscriptions *>(subscriptions);
    self->ending_.timeout_source = 0;
    self->finish_ending();
    return G_SOURCE_REMOVE;
}
