// SPDX-License-Identifier: GPL-2.0-or-later
// The network contexts, the root devices on each and their services.
//
// Each context has an SSDP browser for root devices, and each device that
// it reports is one record here, with its services and their subscriptions,
// until the device leaves or its context goes. The description is fetched
// with a bound on its size (description-fetch), and the device proxy made
// from it (device-proxy).
#include "devices.h"

#include <glib/gi18n.h>

#include <algorithm>
#include <utility>

#include "description-fetch.h"
#include "device-life.h"
#include "device-proxy.h"
#include "event-printer.h"
#include "event-server.h"
#include "followed-services.h"
#include "interface-addresses.h"
#include "retry-pause.h"
#include "service-introspection.h"
#include "peer-url.h"
#include "ssdp-receive-buffers.h"
#include "subscriptions.h"
#include "terminal-text.h"
#include "text.h"
#include "named-source.h"

namespace {

constexpr char ROOT_DEVICE_TARGET[] = "upnp:rootdevice";
// A description that failed is fetched again after 1, 2, 4 … 300 s, and at
// the device's next announcement, if a second has passed since the last try.
constexpr guint FIRST_FETCH_PAUSE_S = 1;
constexpr guint LAST_FETCH_PAUSE_S = 300;
constexpr gint64 ANNOUNCED_FETCH_GAP_US = G_USEC_PER_SEC;

template <typename Instance, typename Handler>
void connect(Instance *instance, const char *signal, Handler handler, gpointer data)
{
    g_signal_connect_data(instance, signal, G_CALLBACK(handler), data, nullptr, GConnectFlags(0));
}

const char *host_ip(GUPnPContext *context)
{
    return or_unknown(gssdp_client_get_host_ip(GSSDP_CLIENT(context)));
}

// "uuid:...::upnp:rootdevice" to "uuid:...".
std::string udn_of(const char *usn)
{
    std::string text = or_empty(usn);
    return text.substr(0, text.find("::"));
}

GUPnPContext *context_of(GSSDPResourceBrowser *browser)
{
    return GUPNP_CONTEXT(gssdp_resource_browser_get_client(browser));
}

// A service is the same in a new description when its device, id and
// event URL are.
std::string service_key(const FollowedService &service)
{
    auto *info = GUPNP_SERVICE_INFO(service.proxy.get());
    g_autofree char *id = gupnp_service_info_get_id(info);
    g_autofree char *url = gupnp_service_info_get_event_subscription_url(info);
    return std::string(or_empty(gupnp_service_info_get_udn(info))) + '\n' + or_empty(id) + '\n' +
           or_empty(url);
}

// What a retry timer of a description fetch carries.
struct FetchRetry {
    Devices *devices;
    GUPnPContext *context;  // not held: the device goes with it
    std::string udn;
    guint64 appearance;
};

}  // namespace

Devices::Devices(const Options &options, EventTargets &targets, DescriptionFetches &descriptions)
    : options_(options), targets_(targets), subscriptions_(targets.subscriptions),
      descriptions_(descriptions), watch_(options)
{
}

Devices::~Devices()
{
    calls_.drop();
    g_clear_handle_id(&network_check_source_, g_source_remove);
    forget_all();
}

void Devices::follow(GUPnPContextManager *manager)
{
    manager_ = manager;
    connect(manager, "context-available", context_available_cb, this);
    connect(manager, "context-unavailable", context_unavailable_cb, this);
    watch_.start();
}

void Devices::stop_following()
{
    following_ = false;
    g_clear_handle_id(&network_check_source_, g_source_remove);
}

void Devices::forget_all()
{
    while (!contexts_.empty())
        drop_context(std::move(contexts_.extract(contexts_.begin()).mapped()));
}

void Devices::context_available_cb(GUPnPContextManager *, GUPnPContext *context, gpointer devices)
{
    static_cast<Devices *>(devices)->context_available(context);
}

void Devices::context_unavailable_cb(GUPnPContextManager *, GUPnPContext *context, gpointer devices)
{
    static_cast<Devices *>(devices)->context_unavailable(context);
}

void Devices::resource_available_cb(GSSDPResourceBrowser *browser, const char *usn,
                                    GList *locations, gpointer devices)
{
    std::string udn = udn_of(usn);
    if ((locations != nullptr) && !udn.empty())
        static_cast<Devices *>(devices)->resource_available(
            context_of(browser), udn, static_cast<const char *>(locations->data));
}

// The services of a device that leaves go with it: a device that comes back
// (GSSDP devices send a byebye of their own soon after they start) is
// subscribed afresh, and would print every change twice if the services of
// its first appearance stayed.
void Devices::resource_unavailable_cb(GSSDPResourceBrowser *browser, const char *usn,
                                      gpointer devices)
{
    static_cast<Devices *>(devices)->resource_unavailable(context_of(browser), udn_of(usn));
}

// Cancelled once the devices go, or at the end of the run.
void Devices::introspected_cb(GObject *source, GAsyncResult *result, gpointer devices)
{
    auto *info = GUPNP_SERVICE_INFO(source);
    g_autoptr(GError) error = nullptr;
    g_autoptr(GUPnPServiceIntrospection) introspection =
        introspect_service_finish(info, result, &error);
    if (cancelled(error))
        return;
    static_cast<Devices *>(devices)->introspected(info, introspection, error);
}

// GUPnP's Linux context manager reports a context again when its link
// comes back, but leaves it inactive: it would send nothing. One of our own
// takes its place.
void Devices::context_available(GUPnPContext *context)
{
    const char *interface = gssdp_client_get_interface(GSSDP_CLIENT(context));
    if (!options_.interface_selected(interface) || !carries_ssdp(host_ip(context)))
        return;
    g_log(G_LOG_DOMAIN, G_LOG_LEVEL_INFO, _("New context: %s"), host_ip(context));
    if (!gssdp_client_get_active(GSSDP_CLIENT(context))) {
        g_log(G_LOG_DOMAIN, G_LOG_LEVEL_INFO, _("Context %s is inactive: making one anew"),
              host_ip(context));
        network_disturbed(or_empty(interface));
        return;
    }
    if (follows(or_empty(interface), host_ip(context)))
        return;  // one of ours already
    follow_context(context, nullptr);
}

void Devices::follow_context(GUPnPContext *context, Owned<GUPnPContext> own)
{
    serve_events(context, targets_);
    auto followed = std::make_unique<FollowedContext>();
    followed->own = std::move(own);
    followed->interface = or_empty(gssdp_client_get_interface(GSSDP_CLIENT(context)));
    followed->ip = host_ip(context);
    followed->browser.reset(gssdp_resource_browser_new(GSSDP_CLIENT(context), ROOT_DEVICE_TARGET));
    connect(followed->browser.get(), "resource-available", resource_available_cb, this);
    connect(followed->browser.get(), "resource-unavailable", resource_unavailable_cb, this);
    // After the browser's own handler: a new device has its record when its
    // first announcement is read here.
    followed->announcements =
        g_signal_connect_data(context, "message-received", G_CALLBACK(message_received_cb), this,
                              nullptr, G_CONNECT_AFTER);
    // Many devices answer one search at once: room for the burst, and
    // searches again for the answers that were lost all the same.
    enlarge_receive_buffers(GSSDP_CLIENT(context));
    followed->searches = std::make_unique<SearchSchedule>(followed->browser.get());
    gssdp_resource_browser_set_active(followed->browser.get(), TRUE);
    contexts_[context] = std::move(followed);
}

// Its devices go with it.
void Devices::context_unavailable(GUPnPContext *context)
{
    if (!options_.interface_selected(gssdp_client_get_interface(GSSDP_CLIENT(context))) ||
        !carries_ssdp(host_ip(context)))
        return;
    auto node = contexts_.extract(context);
    if (!node.empty()) {
        g_clear_signal_handler(&node.mapped()->announcements, context);
        take_over_all(*node.mapped());
        drop_context(std::move(node.mapped()));
        network_disturbed(or_empty(gssdp_client_get_interface(GSSDP_CLIENT(context))));
    }
    g_log(G_LOG_DOMAIN, G_LOG_LEVEL_INFO, _("Context gone: %s"), host_ip(context));
}

void Devices::resource_available(GUPnPContext *context, const std::string &udn,
                                 const char *location)
{
    FollowedContext *in = followed(context);
    if ((in == nullptr) || in->devices.count(udn) || !locations_.accepts(context, udn, location))
        return;
    auto device = std::make_unique<FollowedDevice>();
    device->udn = udn;
    device->location = location;
    device->appearance = ++appearances_;
    device->standby = followed_on_network(in->interface, udn);
    FollowedDevice &added = *device;
    in->devices.emplace(udn, std::move(device));
    if (added.standby) {
        g_log(G_LOG_DOMAIN, G_LOG_LEVEL_INFO, _("Device %s also answers at %s; followed once"),
              udn.c_str(), shown_url(location).c_str());
        return;
    }
    fetch_description(context, added);
}

bool Devices::followed_on_network(const std::string &interface, const std::string &udn) const
{
    return std::any_of(contexts_.begin(), contexts_.end(), [&](const auto &entry) {
        const FollowedContext &other = *entry.second;
        auto device = other.devices.find(udn);
        return other.interface == interface && device != other.devices.end() &&
               !device->second->standby;
    });
}

// The device stays on its network on another context: the one it answered
// on first of those left follows it from here on.
void Devices::take_over(const std::string &interface, const std::string &udn)
{
    if (!following_ || followed_on_network(interface, udn))
        return;
    GUPnPContext *next = nullptr;
    FollowedDevice *standing_by = nullptr;
    for (auto &[context, followed] : contexts_) {
        auto device = followed->devices.find(udn);
        if (followed->interface != interface || device == followed->devices.end())
            continue;
        if (standing_by == nullptr || device->second->appearance < standing_by->appearance) {
            next = context;
            standing_by = device->second.get();
        }
    }
    if (standing_by == nullptr)
        return;
    standing_by->standby = false;
    g_log(G_LOG_DOMAIN, G_LOG_LEVEL_INFO, _("Following %s at %s from here on"), udn.c_str(),
          shown_url(standing_by->location).c_str());
    fetch_description(next, *standing_by);
}

void Devices::take_over_all(const FollowedContext &gone)
{
    for (const auto &[udn, device] : gone.devices)
        if (!device->standby)
            take_over(gone.interface, udn);
}

void Devices::fetch_description(GUPnPContext *context, FollowedDevice &device)
{
    g_clear_handle_id(&device.fetch_retry_source, g_source_remove);
    device.fetching = true;
    device.fetched_us = g_get_monotonic_time();
    guint64 number = ++device.fetch_number;
    std::string url = url_on_interface(device.location.c_str(),
                                       gssdp_client_get_interface(GSSDP_CLIENT(context)));
    descriptions_.fetch(gupnp_context_get_session(context), url.c_str(),
                        [this, context, udn = device.udn, appearance = device.appearance,
                         number](xmlDoc *document, const GError *error) {
                            description_done(context, udn, appearance, number, document, error);
                        });
}

void Devices::message_received_cb(GSSDPClient *client, const char *, guint, int,
                                  SoupMessageHeaders *headers, gpointer devices)
{
    static_cast<Devices *>(devices)->announced(GUPNP_CONTEXT(client), headers);
}

// Every SSDP message of a followed device that is not its byebye: each of
// its announcements comes as several, one per USN, and the first that
// tells something new does what it tells.
void Devices::announced(GUPnPContext *context, SoupMessageHeaders *headers)
{
    const char *usn = soup_message_headers_get_one(headers, "USN");
    const char *nts = soup_message_headers_get_one(headers, "NTS");
    if (usn == nullptr || g_strcmp0(nts, "ssdp:byebye") == 0)
        return;
    FollowedDevice *device = find_device(context, udn_of(usn));
    // Another context follows it: its boot and configuration are read there.
    if (device == nullptr || device->standby)
        return;
    LifeStep step = step_of(device->ids, announcement_of(headers));
    if (!device->proxy) {
        if (!device->fetching &&
            g_get_monotonic_time() - device->fetched_us >= ANNOUNCED_FETCH_GAP_US)
            fetch_description(context, *device);
        return;
    }
    if (step.rebooted) {
        g_log(G_LOG_DOMAIN, G_LOG_LEVEL_INFO, _("Device %s restarted; subscribing anew"),
              device->udn.c_str());
        for (auto &service : device->services)
            subscriptions_.subscribe_anew(*service);
    }
    if (step.new_description && !device->fetching) {
        g_log(G_LOG_DOMAIN, G_LOG_LEVEL_INFO, _("Device %s has a new description"),
              device->udn.c_str());
        fetch_description(context, *device);
    }
    if (step.check_quiet)
        for (auto &service : device->services)
            subscriptions_.renew_if_quiet(*service);
}

void Devices::resource_unavailable(GUPnPContext *context, const std::string &udn)
{
    FollowedContext *in = followed(context);
    if (in == nullptr)
        return;
    auto node = in->devices.extract(udn);
    if (node.empty() || node.mapped()->standby)
        return;
    lose_device(*node.mapped());
    take_over(in->interface, udn);
}

void Devices::description_done(GUPnPContext *context, const std::string &udn, guint64 appearance,
                               guint64 number, xmlDoc *document, const GError *error)
{
    // The device may have left, or left and come back, meanwhile, or a
    // later fetch may have begun.
    FollowedDevice *device = find_device(context, udn);
    if ((device == nullptr) || device->appearance != appearance || device->fetch_number != number) {
        if (document != nullptr)
            xmlFreeDoc(document);
        return;
    }
    device->fetching = false;
    if (document == nullptr) {
        if (!cancelled(error))
            description_failed(context, *device, error);
        return;
    }
    device->fetch_pause_s = 0;
    g_autoptr(GError) undescribed = nullptr;
    Owned<GUPnPDeviceProxy> proxy(
        new_device_proxy(context, device->udn, device->location, document, &undescribed));
    if (!proxy) {
        g_log(G_LOG_DOMAIN, G_LOG_LEVEL_WARNING, "%s", undescribed->message);
        return;
    }
    if (device->proxy) {
        description_changed(*device, std::move(proxy));
        return;
    }
    device->proxy = std::move(proxy);
    device_available(*device);
}

// Said once as a warning; the tries after it are notes.
void Devices::description_failed(GUPnPContext *context, FollowedDevice &device, const GError *error)
{
    if (device.fetch_pause_s == 0)
        g_log(G_LOG_DOMAIN, G_LOG_LEVEL_WARNING, _("Failed to get the description of %s: %s"),
              device.udn.c_str(), error->message);
    else
        g_log(G_LOG_DOMAIN, G_LOG_LEVEL_INFO, _("Failed again to get the description of %s: %s"),
              device.udn.c_str(), error->message);
    device.fetch_pause_s =
        next_pause_s(device.fetch_pause_s, FIRST_FETCH_PAUSE_S, LAST_FETCH_PAUSE_S);
    g_log(G_LOG_DOMAIN, G_LOG_LEVEL_INFO, _("Fetching the description of %s again in %u s"),
          device.udn.c_str(), device.fetch_pause_s);
    auto *retry = new FetchRetry{this, context, device.udn, device.appearance};
    device.fetch_retry_source =
        g_timeout_add_full(G_PRIORITY_DEFAULT, device.fetch_pause_s * 1000, fetch_retry_cb, retry,
                           [](gpointer data) { delete static_cast<FetchRetry *>(data); });
    named_source(device.fetch_retry_source, "description retry");
}

gboolean Devices::fetch_retry_cb(gpointer data)
{
    const auto &retry = *static_cast<FetchRetry *>(data);
    FollowedDevice *device = retry.devices->find_device(retry.context, retry.udn);
    if (device != nullptr && device->appearance == retry.appearance) {
        device->fetch_retry_source = 0;
        retry.devices->fetch_description(retry.context, *device);
    }
    return G_SOURCE_REMOVE;
}

// Services kept keep their subscriptions; new ones are subscribed, and
// those the new description leaves out are ended, each said once.
void Devices::description_changed(FollowedDevice &device, Owned<GUPnPDeviceProxy> proxy)
{
    auto fresh = list_followed_services(GUPNP_DEVICE_INFO(proxy.get()), options_, watch_);
    std::vector<std::unique_ptr<FollowedService>> services;
    for (auto &old : device.services) {
        std::string key = service_key(*old);
        auto same = std::find_if(fresh.begin(), fresh.end(), [&key](const auto &service) {
            return service_key(*service) == key;
        });
        if (same != fresh.end()) {
            fresh.erase(same);
            services.push_back(std::move(old));
            continue;
        }
        g_autofree char *id = gupnp_service_info_get_id(GUPNP_SERVICE_INFO(old->proxy.get()));
        g_log(G_LOG_DOMAIN, G_LOG_LEVEL_INFO, _("Service %s of %s is gone; unsubscribing"),
              or_unknown(id), device.udn.c_str());
        subscriptions_.end(*old);
    }
    device.proxy = std::move(proxy);
    for (auto &added : fresh) {
        subscribe_service(*added);
        services.push_back(std::move(added));
    }
    device.services = std::move(services);
}

void Devices::introspected(GUPnPServiceInfo *info, GUPnPServiceIntrospection *introspection,
                           const GError *error)
{
    g_autofree char *service_id = gupnp_service_info_get_id(info);
    if (error != nullptr) {
        g_log(G_LOG_DOMAIN, G_LOG_LEVEL_WARNING, _("Failed to introspect service proxy %s: %s"),
              or_unknown(service_id), error->message);
        return;
    }
    g_log(G_LOG_DOMAIN, G_LOG_LEVEL_INFO, _("Got introspection for %s"), or_unknown(service_id));
    // Its device may have left meanwhile.
    FollowedService *followed = subscriptions_.tracked(GUPNP_SERVICE_PROXY(info));
    if (followed == nullptr)
        return;
    FollowedService &service = *followed;
    service.lines = std::make_shared<EventLines>(
        service.proxy.get(), service.device_name, introspection,
        LineFormat{options_.json, output_is_terminal()}, options_.expand);
    subscriptions_.start(service);
}

Devices::FollowedContext *Devices::followed(GUPnPContext *context)
{
    auto it = contexts_.find(context);
    return it == contexts_.end() ? nullptr : it->second.get();
}

FollowedDevice *Devices::find_device(GUPnPContext *context, const std::string &udn)
{
    FollowedContext *in = followed(context);
    if (in == nullptr)
        return nullptr;
    auto device = in->devices.find(udn);
    return device == in->devices.end() ? nullptr : device->second.get();
}

void Devices::device_available(FollowedDevice &device)
{
    auto *info = GUPNP_DEVICE_INFO(device.proxy.get());
    g_autofree char *name = gupnp_device_info_get_friendly_name(info);
    g_log(G_LOG_DOMAIN, G_LOG_LEVEL_INFO, _("New device %s, type %s at %s"), or_unknown(name),
          or_unknown(gupnp_device_info_get_device_type(info)),
          shown_url(or_unknown(gupnp_device_info_get_location(info))).c_str());

    targets_.printer.device_followed(device.udn.c_str());
    device.services = list_followed_services(info, options_, watch_);
    for (auto &service : device.services)
        subscribe_service(*service);
}

void Devices::subscribe_service(FollowedService &service)
{
    auto *info = GUPNP_SERVICE_INFO(service.proxy.get());
    g_autofree char *service_id = gupnp_service_info_get_id(info);
    g_log(G_LOG_DOMAIN, G_LOG_LEVEL_INFO, _("Found new service proxy %s"), or_unknown(service_id));

    subscriptions_.track(service);
    // Subscribed once the introspection has made its event lines: the first
    // event message carries every initial value.
    introspect_service_async(info, descriptions_, calls_.cancellable(), introspected_cb, this);
}

void Devices::lose_device(FollowedDevice &device)
{
    if (!device.proxy)
        return;  // its description never came
    g_autofree char *name =
        gupnp_device_info_get_friendly_name(GUPNP_DEVICE_INFO(device.proxy.get()));
    g_log(G_LOG_DOMAIN, G_LOG_LEVEL_INFO, _("Lost service proxy %s"), or_unknown(name));
    targets_.printer.device_left(device.udn.c_str());
    for (auto &service : device.services)
        subscriptions_.end(*service);
    device.services.clear();
}

// Out of the table first: the browser reports its devices gone as it goes.
void Devices::drop_context(std::unique_ptr<FollowedContext> followed)
{
    for (auto &[udn, device] : followed->devices)
        lose_device(*device);
}
