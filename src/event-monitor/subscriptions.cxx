// SPDX-License-Identifier: GPL-2.0-or-later
// The subscriptions of every followed service.
//
// Each SUBSCRIBE names a callback path of its own, "/gena/N": a NOTIFY for
// a subscription that has ended since (lost, made anew, its device gone)
// is told apart from one to a path that was never ours.
#include "subscriptions.h"

#include <glib/gi18n.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <string_view>

#include "callback-path.h"
#include "gena-timeout.h"
#include "peer-url.h"
#include "retry-pause.h"
#include "service-name.h"
#include "text.h"
#include "url-host.h"
#include "named-source.h"

namespace {

// The bounds lost() hands to next_pause_s(): a first loss waits 1 s, and repeated losses wait at
// most 60 s.
constexpr guint FIRST_RETRY_S = 1;
constexpr guint LAST_RETRY_S = 60;
// What a SUBSCRIBE or renewal may take, and an UNSUBSCRIBE of a device
// that leaves.
constexpr guint REQUEST_SECONDS = 30;
constexpr guint LEAVING_UNSUBSCRIBE_SECONDS = 10;
constexpr guint UNSUBSCRIBE_WAIT_MS = 2000;
// The wait in whole seconds, rounded up so that a request's own limit is not shorter than the
// wait: 2000 ms gives 2 s, and 2001 ms would give 3 s.
constexpr guint UNSUBSCRIBE_WAIT_S = (UNSUBSCRIBE_WAIT_MS + 999) / 1000;
// What the monitor asks for; the device decides.
constexpr char ASKED_TIMEOUT[] = "Second-1800";
// A device that announces itself after so long without granting a renewal
// is asked for one.
constexpr gint64 QUIET_US = 60 * G_USEC_PER_SEC;

GUPnPContext *context_of(const FollowedService &service)
{
    return gupnp_service_info_get_context(GUPNP_SERVICE_INFO(service.proxy.get()));
}

const char *interface_of(const FollowedService &service)
{
    return gssdp_client_get_interface(GSSDP_CLIENT(context_of(service)));
}

SoupSession *session_of(const FollowedService &service)
{
    return gupnp_context_get_session(context_of(service));
}

// The address the context's event server is reached at; an IPv6 one
// without its zone, which would mean nothing to the device.
std::string host_ip(GUPnPContext *context)
{
    return or_empty(gssdp_client_get_host_ip(GSSDP_CLIENT(context)));
}

// Gives back an empty holder when libsoup cannot make a message from the URL, so callers test it
// before they use it.
Owned<SoupMessage> gena_message(const char *method, const std::string &url,
                                std::initializer_list<std::pair<const char *, std::string>> headers)
{
    Owned<SoupMessage> message(soup_message_new(method, url.c_str()));
    if (!message)
        return message;
    SoupMessageHeaders *request_headers = soup_message_get_request_headers(message.get());
    for (const auto &[name, value] : headers)
        soup_message_headers_replace(request_headers, name, value.c_str());
    return message;
}

// A service as log lines name it: its id, its device and the device's UDN.
std::string named_service(const FollowedService &service)
{
    return service_name(GUPNP_SERVICE_INFO(service.proxy.get()), service.device_name);
}

// A successful status is not enough: without a SID no renewal or UNSUBSCRIBE could name the
// subscription, so a 200 with a missing or empty SID counts as refused.
bool accepted(const GenaAnswer &answer)
{
    return SOUP_STATUS_IS_SUCCESSFUL(answer.status) && answer.sid && !answer.sid->empty();
}

// Why a SUBSCRIBE or renewal did not make a subscription.
std::string refusal(const GenaAnswer &answer)
{
    // subscribed() asks only after accepted() has said no, so a successful status here can only
    // mean that the SID is missing or empty.
    if (answer.status != 0 && SOUP_STATUS_IS_SUCCESSFUL(answer.status))
        return _("the answer names no SID");
    return answer.failure;
}

template <typename Map>
void erase_if_maps_to(Map &map, const typename Map::key_type &key, const FollowedService *service)
{
    // An entry that leads to another service stays, so a service can take out only its own.
    auto it = map.find(key);
    if (it != map.end() && it->second == service)
        map.erase(it);
}

}  // namespace

Subscriptions::~Subscriptions()
{
    // This timer holds a bare pointer to the object and must not outlive it. The services' timers
    // reach the object through owner; stop_sending() clears those, not this destructor.
    g_clear_handle_id(&ending_.timeout_source, g_source_remove);
}

void Subscriptions::track(FollowedService &service)
{
    Subscription &subscription = service.subscription;
    g_autofree char *url =
        gupnp_service_info_get_event_subscription_url(GUPNP_SERVICE_INFO(service.proxy.get()));
    subscription.url = url != nullptr ? url_on_interface(url, interface_of(service)) : "";
    // The timer callbacks are handed only the service; owner leads them back to this object.
    subscription.owner = this;
    // Kept as a bare address: the service must neither move nor go before end() takes it out.
    services_[service.proxy.get()] = &service;
}

void Subscriptions::start(FollowedService &service)
{
    if (!ending())
        subscribe(service);
}

void Subscriptions::subscribe(FollowedService &service)
{
    Subscription &subscription = service.subscription;
    GUPnPContext *context = context_of(service);
    // Every attempt takes a new number, retries too. Counting up before use makes the first one 1,
    // which was_callback() relies on.
    std::string path = callback_path(++last_path_);
    std::string host = url_host(host_ip(context));
    std::string callback =
        "<" + http_url(host_ip(context), gupnp_context_get_port(context), path) + ">";
    auto message =
        gena_message("SUBSCRIBE", subscription.url,
                     {{"Callback", callback}, {"NT", "upnp:event"}, {"Timeout", ASKED_TIMEOUT}});
    // Leaves before path, SID or count are touched, and arms no retry: the URL would be the same
    // next time.
    if (!message) {
        g_log(G_LOG_DOMAIN, G_LOG_LEVEL_WARNING,
              _("Cannot subscribe to %s: its event URL \"%s\" is not an HTTP URL"),
              named_service(service).c_str(), subscription.url.c_str());
        return;
    }
    // The path is entered before the request goes out, because the device may send its first
    // NOTIFY before the answer is read, and at_path() must find the service by then.
    set_path(service, std::move(path));
    subscription.callback_host = std::move(host);
    subscription.sid.clear();
    // Counts the SUBSCRIBEs whose SID is still to come; subscribed() lets the held NOTIFYs go when
    // it is back at 0.
    subscription.unanswered++;
    // The answer's callback keeps this bare pointer, so the request must be cancelled, by the id
    // stored below, before the service goes.
    FollowedService *followed = &service;
    subscription.request = requests_.send(
        session_of(service), std::move(message), REQUEST_SECONDS,
        [this, followed](const GenaAnswer &answer) { subscribed(*followed, answer); });
}

void Subscriptions::renew(FollowedService &service)
{
    Subscription &subscription = service.subscription;
    // A renewal names the SID and leaves out Callback and NT, as GENA demands. The path stays the
    // same, and as the SID is known already, unanswered is not raised.
    auto message = gena_message("SUBSCRIBE", subscription.url,
                                {{"SID", subscription.sid}, {"Timeout", ASKED_TIMEOUT}});
    FollowedService *followed = &service;
    subscription.request =
        requests_.send(session_of(service), std::move(message), REQUEST_SECONDS,
                       [this, followed](const GenaAnswer &answer) { renewed(*followed, answer); });
}

void Subscriptions::unsubscribe(FollowedService &service, guint seconds, GenaDone done)
{
    Subscription &subscription = service.subscription;
    auto message = gena_message("UNSUBSCRIBE", subscription.url, {{"SID", subscription.sid}});
    // The message has its own copy of the SID by now. Emptying it here keeps a later renewal, or a
    // second UNSUBSCRIBE, from naming a subscription that is being ended.
    subscription.sid.clear();
    // Without a message, done is never called; in end_all() the timer then ends the wait.
    if (message)
        requests_.send(session_of(service), std::move(message), seconds, std::move(done));
}

void Subscriptions::subscribed(FollowedService &service, const GenaAnswer &answer)
{
    Subscription &subscription = service.subscription;
    subscription.request = 0;
    bool ok = accepted(answer);
    // Stored before the held NOTIFYs are released, since they waited for this SID.
    if (ok)
        subscription.sid = *answer.sid;
    // Done for a refusal too: the held requests then go on with no SID known instead of waiting
    // through the retries.
    if (--subscription.unanswered == 0)
        release_held(service);
    if (!ok) {
        lost(service, refusal(answer));
        return;
    }
    granted(service, answer);
    // Set by retry_cb() and subscribe_anew(). Once such an attempt succeeds, the pause goes back
    // to 0, so the next loss starts again at the first, short one.
    if (std::exchange(subscription.retrying, false)) {
        subscription.retry_delay_s = 0;
        g_log(G_LOG_DOMAIN, G_LOG_LEVEL_INFO, _("Subscribed again to %s"),
              named_service(service).c_str());
    } else {
        g_log(G_LOG_DOMAIN, G_LOG_LEVEL_INFO, _("Subscribed to %s"),
              named_service(service).c_str());
    }
}

void Subscriptions::renewed(FollowedService &service, const GenaAnswer &answer)
{
    Subscription &subscription = service.subscription;
    subscription.request = 0;
    // Any failure to renew counts as a loss. The SID is dropped so that nothing renews or
    // unsubscribes it, and lost() arranges a new SUBSCRIBE with a path of its own. The SID of a
    // successful answer is not read; the old one stays.
    if (!SOUP_STATUS_IS_SUCCESSFUL(answer.status)) {
        subscription.sid.clear();
        lost(service, answer.failure);
        return;
    }
    granted(service, answer);
    g_log(G_LOG_DOMAIN, G_LOG_LEVEL_INFO, _("Renewed the subscription to %s"),
          named_service(service).c_str());
}

// Renewed at half the time granted, within bounds.
void Subscriptions::granted(FollowedService &service, const GenaAnswer &answer)
{
    Subscription &subscription = service.subscription;
    // The start of the quiet time that renew_if_quiet() measures; a monotonic clock is not thrown
    // off when the system's time is set.
    subscription.answered_us = g_get_monotonic_time();
    guint delay =
        renewal_delay_seconds(granted_seconds(answer.timeout ? answer.timeout->c_str() : nullptr));
    g_clear_handle_id(&subscription.renewal_source, g_source_remove);
    // Not g_timeout_add_seconds, which may come a little early.
    subscription.renewal_source = g_timeout_add(delay * 1000, renewal_cb, &service);
    named_source(subscription.renewal_source, "subscription renewal");
}

gboolean Subscriptions::renewal_cb(gpointer service)
{
    auto *followed = static_cast<FollowedService *>(service);
    // Returning G_SOURCE_REMOVE ends this source, so its id is forgotten first; a later clear
    // would otherwise try to remove a source that no longer exists.
    followed->subscription.renewal_source = 0;
    // Without a SID there is nothing to renew, and with a request in flight its answer arms the
    // next timer, for renewal or retry.
    if (!followed->subscription.sid.empty() && followed->subscription.request == 0)
        followed->subscription.owner->renew(*followed);
    return G_SOURCE_REMOVE;
}

void Subscriptions::renew_if_quiet(FollowedService &service)
{
    Subscription &subscription = service.subscription;
    // With a grant at 100 s on the clock, an announcement at 159 s does nothing and one at 160 s
    // renews.
    if (ending() || subscription.sid.empty() || subscription.request != 0 ||
        g_get_monotonic_time() - subscription.answered_us < QUIET_US)
        return;
    // Otherwise the timer could ask for a second renewal; granted() arms a new one when this one
    // succeeds.
    g_clear_handle_id(&subscription.renewal_source, g_source_remove);
    renew(service);
}

void Subscriptions::subscribe_anew(FollowedService &service)
{
    if (ending() || !service.lines)
        return;  // not subscribed yet: its first SUBSCRIBE is still to come
    stop_sending(service);
    // Dropped without an UNSUBSCRIBE, as the rebooted device no longer knows it.
    service.subscription.sid.clear();
    service.subscription.retry_delay_s = 0;
    service.subscription.retrying = true;
    g_log(G_LOG_DOMAIN, G_LOG_LEVEL_INFO, _("Subscribing anew to %s"),
          named_service(service).c_str());
    subscribe(service);
}

// No request of the service's in flight, no timer left.
void Subscriptions::stop_sending(FollowedService &service)
{
    // The SID is left alone: end() and end_all() call this first and still need it for the
    // UNSUBSCRIBE.
    Subscription &subscription = service.subscription;
    g_clear_handle_id(&subscription.retry_source, g_source_remove);
    g_clear_handle_id(&subscription.renewal_source, g_source_remove);
    if (subscription.request != 0)
        requests_.cancel(std::exchange(subscription.request, 0));
    // A cancelled SUBSCRIBE brings no SID, so the count starts over and the held NOTIFYs are
    // passed on now.
    subscription.unanswered = 0;
    release_held(service);
}

void Subscriptions::end(FollowedService &service)
{
    Subscription &subscription = service.subscription;
    stop_sending(service);
    // The callback captures nothing, because the service may be gone when the answer comes. Once
    // end_all() has begun, the UNSUBSCRIBEs are its own business.
    if (!subscription.sid.empty() && !ending())
        unsubscribe(service, LEAVING_UNSUBSCRIBE_SECONDS, [](const GenaAnswer &) {});
    // Later NOTIFYs to this path find no service, but was_callback() still knows its number.
    erase_if_maps_to(by_path_, {gupnp_context_get_server(context_of(service)), subscription.path},
                     &service);
    services_.erase(service.proxy.get());
}

void Subscriptions::end_all(std::function<void()> done)
{
    // Set before anything is stopped, so that nothing set off below can start a subscription or a
    // retry.
    ending_.active = true;
    ending_.sending = true;
    ending_.done = std::move(done);
    // What is in flight is called off first: no UNSUBSCRIBE waits behind a
    // SUBSCRIBE to a host that never answers.
    for (auto &[proxy, service] : services_)
        stop_sending(*service);
    for (auto &[proxy, service] : services_) {
        if (service->subscription.sid.empty())
            continue;
        // Counted before sending, in case the answer comes from within the call. With three
        // services, the first answer could then take the count from 1 to 0 while two are still to
        // be sent; the sending flag keeps that from finishing early.
        ending_.unanswered++;
        unsubscribe(*service, UNSUBSCRIBE_WAIT_S, [this](const GenaAnswer &) {
            if (--ending_.unanswered == 0 && !ending_.sending)
                finish_ending();
        });
    }
    ending_.sending = false;
    // With nothing to wait for, done runs before end_all() returns.
    if (ending_.unanswered == 0) {
        finish_ending();
        return;
    }
    ending_.timeout_source = g_timeout_add(UNSUBSCRIBE_WAIT_MS, ending_timeout_cb, this);
    named_source(ending_.timeout_source, "UNSUBSCRIBE wait");
}

void Subscriptions::stop_requests()
{
    for (auto &[proxy, service] : services_)
        stop_sending(*service);
    // Also reaches the UNSUBSCRIBEs, whose ids no service keeps.
    requests_.cancel_all();
}

void Subscriptions::hold(FollowedService &service, PendingRequest request)
{
    // Only the last outstanding SUBSCRIBE answer or stop_sending() lets it go, so hold a request
    // only while unanswered is above 0.
    service.subscription.held.push_back(std::move(request));
}

void Subscriptions::on_released(void (*released)(PendingRequest request, gpointer data),
                                gpointer data)
{
    // There is one receiver; a second call replaces the first. While none is set, released
    // requests are simply dropped.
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

bool Subscriptions::was_callback(const char *path) const
{
    guint64 number = callback_number(or_empty(path));
    // With last_path_ at 7, number 7 is ours and 8 is not. Paths still in use pass as well, so
    // at_path() has to be asked first to tell an ended one.
    return number >= 1 && number <= last_path_;
}

void Subscriptions::set_path(FollowedService &service, std::string path)
{
    Subscription &subscription = service.subscription;
    SoupServer *server = gupnp_context_get_server(context_of(service));
    // The old entry goes while subscription.path still holds its key.
    erase_if_maps_to(by_path_, {server, subscription.path}, &service);
    subscription.path = std::move(path);
    by_path_[{server, subscription.path}] = &service;
}

void Subscriptions::lost(FollowedService &service, const std::string &reason)
{
    Subscription &subscription = service.subscription;
    if (ending())
        return;
    subscription.retrying = false;
    subscription.retry_delay_s =
        next_pause_s(subscription.retry_delay_s, FIRST_RETRY_S, LAST_RETRY_S);
    g_log(G_LOG_DOMAIN, G_LOG_LEVEL_WARNING,
          _("Lost subscription to %s: %s; subscribing again in %u s"),
          named_service(service).c_str(), reason.empty() ? _("no reason given") : reason.c_str(),
          subscription.retry_delay_s);
    // What is lost cannot be renewed; only the retry timer may remain, and just one of it.
    g_clear_handle_id(&subscription.renewal_source, g_source_remove);
    g_clear_handle_id(&subscription.retry_source, g_source_remove);
    subscription.retry_source =
        g_timeout_add(subscription.retry_delay_s * 1000, retry_cb, &service);
    named_source(subscription.retry_source, "subscription retry");
}

gboolean Subscriptions::retry_cb(gpointer service)
{
    auto *followed = static_cast<FollowedService *>(service);
    followed->subscription.retry_source = 0;
    followed->subscription.retrying = true;
    // A full SUBSCRIBE with a new path, not a renewal, since the old SID is gone.
    followed->subscription.owner->subscribe(*followed);
    return G_SOURCE_REMOVE;
}

void Subscriptions::finish_ending()
{
    // The last answer and the timer can both lead here; whichever comes second finds done empty
    // and does nothing.
    if (!ending_.done)
        return;
    g_clear_handle_id(&ending_.timeout_source, g_source_remove);
    // Emptied before it is called, so done cannot run twice even if it leads back here.
    std::exchange(ending_.done, nullptr)();
}

gboolean Subscriptions::ending_timeout_cb(gpointer subscriptions)
{
    auto *self = static_cast<Subscriptions *>(subscriptions);
    // Cleared first, or finish_ending() would remove the very source that is running and that the
    // return value ends.
    self->ending_.timeout_source = 0;
    self->finish_ending();
    return G_SOURCE_REMOVE;
}
