// SPDX-License-Identifier: GPL-2.0-or-later
// Event subscriptions of followed services: switched on once a service can
// print, taken up again when lost, ended when the device leaves or the
// program ends.
#include "subscription.h"

#include <algorithm>
#include <glib/gi18n.h>
#include <set>
#include <string>
#include <utility>

#include "text.h"

namespace {

constexpr guint first_retry_s = 1;
constexpr guint last_retry_s = 60;
constexpr guint unsubscribe_wait_ms = 2000;

struct Ending {
    bool active = false;
    bool sending = false;  // still queueing the UNSUBSCRIBEs
    std::set<SoupMessage *> unanswered;  // UNSUBSCRIBEs sent on the way out
    guint timeout_source = 0;
    void (*done)(gpointer) = nullptr;
    gpointer data = nullptr;
} ending;

SoupSession *session_of(GUPnPServiceProxy *proxy)
{
    return gupnp_context_get_session(gupnp_service_info_get_context(GUPNP_SERVICE_INFO(proxy)));
}

// A service as log lines name it: its id, its device and the device's UDN.
std::string named_service(const FollowedService &service)
{
    auto *info = GUPNP_SERVICE_INFO(service.proxy.get());
    g_autofree char *service_id = gupnp_service_info_get_id(info);
    // TRANSLATORS: a service id, its device's name and the device's UDN.
    g_autofree char *name = g_strdup_printf(
        _("%s of %s (%s)"), or_unknown(service_id),
        service.device_name ? service.device_name->c_str() : or_unknown(nullptr),
        or_unknown(gupnp_service_info_get_udn(info)));
    return name;
}

gboolean retry_cb(gpointer data)
{
    auto *service = static_cast<FollowedService *>(data);
    GUPnPServiceProxy *proxy = service->proxy.get();
    service->subscription.retry_source = 0;
    service->subscription.retrying = true;
    // Switched on still, switching on again would send nothing.
    if (gupnp_service_proxy_get_subscribed(proxy))
        gupnp_service_proxy_set_subscribed(proxy, FALSE);
    gupnp_service_proxy_set_subscribed(proxy, TRUE);
    return G_SOURCE_REMOVE;
}

void subscription_lost_cb(GUPnPServiceProxy *, const GError *reason, gpointer data)
{
    auto *service = static_cast<FollowedService *>(data);
    Subscription *subscription = &service->subscription;
    if (ending.active)
        return;
    // The library has switched the proxy off; it takes nothing up again itself.
    subscription->retrying = false;
    subscription->retry_delay_s =
        subscription->retry_delay_s
            ? std::min(subscription->retry_delay_s * 2, last_retry_s)
            : first_retry_s;
    g_log(nullptr, G_LOG_LEVEL_WARNING, _("Lost subscription to %s: %s; subscribing again in %u s"),
          named_service(*service).c_str(), reason ? reason->message : _("no reason given"),
          subscription->retry_delay_s);
    g_clear_handle_id(&subscription->retry_source, g_source_remove);
    subscription->retry_source =
        g_timeout_add(subscription->retry_delay_s * 1000, retry_cb, service);
}

std::string uri_text(GUri *uri)
{
    g_autofree char *text = uri ? g_uri_to_string(uri) : nullptr;
    return or_empty(text);
}

bool is_answer_to(SoupMessage *message, SoupSession *session, const FollowedService &service)
{
    if (session_of(service.proxy.get()) != session)
        return false;
    g_autofree char *url = gupnp_service_info_get_event_subscription_url(
        GUPNP_SERVICE_INFO(service.proxy.get()));
    g_autoptr(GUri) wanted = url ? g_uri_parse(url, GUriFlags(SOUP_HTTP_URI_FLAGS), nullptr) : nullptr;
    return wanted && uri_text(wanted) == uri_text(soup_message_get_uri(message));
}

// The library tells of a lost subscription, not of one that succeeds: a
// retry's answer is read here, as the session hands it over.
void note_subscribe_answer(SoupSession *session, SoupMessage *message)
{
    bool noted = false;
    for_each_followed_service([&](FollowedService &service) {
        Subscription &subscription = service.subscription;
        if (noted || !subscription.retrying || !is_answer_to(message, session, service))
            return;
        noted = true;
        subscription.retrying = false;
        bool accepted = SOUP_STATUS_IS_SUCCESSFUL(soup_message_get_status(message)) &&
                        soup_message_headers_get_one(
                            soup_message_get_response_headers(message), "SID");
        if (!accepted)
            return;  // the library reports it lost, and the next retry follows
        subscription.retry_delay_s = 0;
        g_log(nullptr, G_LOG_LEVEL_INFO, _("Subscribed again to %s"), named_service(service).c_str());
    });
}

bool has_method(SoupMessage *message, const char *method)
{
    return g_strcmp0(soup_message_get_method(message), method) == 0;
}

void finish_ending()
{
    if (!ending.done)
        return;
    g_clear_handle_id(&ending.timeout_source, g_source_remove);
    std::exchange(ending.done, nullptr)(ending.data);
}

gboolean ending_timeout_cb(gpointer)
{
    ending.timeout_source = 0;
    finish_ending();
    return G_SOURCE_REMOVE;
}

void note_request(SoupMessage *message)
{
    if (ending.active && has_method(message, "UNSUBSCRIBE"))
        ending.unanswered.insert(message);
}

void note_answer(SoupSession *session, SoupMessage *message)
{
    if (has_method(message, "SUBSCRIBE")) {
        note_subscribe_answer(session, message);
    } else if (ending.unanswered.erase(message) && ending.unanswered.empty() &&
               !ending.sending) {
        finish_ending();
    }
}

}  // namespace

void subscriptions_saw_request(SoupMessage *message)
{
    note_request(message);
}

void subscriptions_saw_answer(SoupSession *session, SoupMessage *message)
{
    note_answer(session, message);
}

void track_subscription(FollowedService &service)
{
    service.subscription.lost_handler = g_signal_connect_data(
        service.proxy.get(), "subscription-lost", G_CALLBACK(subscription_lost_cb), &service,
        nullptr, GConnectFlags(0));
}

void start_subscription(GUPnPServiceProxy *proxy)
{
    if (followed_service(proxy) && !ending.active)
        gupnp_service_proxy_set_subscribed(proxy, TRUE);
}

void end_subscription(FollowedService &service)
{
    g_clear_handle_id(&service.subscription.retry_source, g_source_remove);
    g_clear_signal_handler(&service.subscription.lost_handler, service.proxy.get());
    gupnp_service_proxy_set_subscribed(service.proxy.get(), FALSE);
}

void end_all_subscriptions(void (*done)(gpointer data), gpointer data)
{
    ending.active = true;
    ending.sending = true;
    ending.done = done;
    ending.data = data;
    // Each live subscription's UNSUBSCRIBE is queued on its session at once,
    // and counted there.
    for_each_followed_service([](FollowedService &service) {
        g_clear_handle_id(&service.subscription.retry_source, g_source_remove);
        gupnp_service_proxy_set_subscribed(service.proxy.get(), FALSE);
    });
    ending.sending = false;
    if (ending.unanswered.empty()) {
        finish_ending();
        return;
    }
    ending.timeout_source = g_timeout_add(unsubscribe_wait_ms, ending_timeout_cb, nullptr);
}
