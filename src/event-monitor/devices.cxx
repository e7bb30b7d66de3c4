// SPDX-License-Identifier: GPL-2.0-or-later
// Network contexts, the root devices on each and their services.
//
// Each context has an SSDP browser for root devices, and each device that
// it reports is one record here, with its services and their subscriptions,
// until the device leaves or its context goes. The description is fetched
// with a bound on its size (description-fetch), and the device proxy made
// from it as GUPnP's control point would.
#include "devices.h"

#include <glib/gi18n.h>
#include <libxml/tree.h>

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "description-fetch.h"
#include "event-server.h"
#include "events.h"
#include "followed-device.h"
#include "followed-services.h"
#include "options.h"
#include "service-introspection.h"
#include "session-watch.h"
#include "subscription.h"
#include "text.h"

namespace {

constexpr char root_device_target[] = "upnp:rootdevice";

struct FollowedContext {
    Owned<GSSDPResourceBrowser> browser;
    std::map<std::string, std::unique_ptr<FollowedDevice>> devices;  // by UDN
};

// Everything the monitor follows: the contexts (the manager's, not held),
// and under each its devices, under each device its services.
std::map<GUPnPContext *, std::unique_ptr<FollowedContext>> contexts;
// Numbers each device that becomes available.
guint64 appearances = 0;
// The record of each followed service proxy.
std::unordered_map<GUPnPServiceProxy *, FollowedService *> services_by_proxy;

template <typename Instance, typename Handler>
void connect(Instance *instance, const char *signal, Handler handler)
{
    g_signal_connect_data(instance, signal, G_CALLBACK(handler), nullptr, nullptr,
                          GConnectFlags(0));
}

const char *host_ip(GUPnPContext *context)
{
    return or_unknown(gssdp_client_get_host_ip(GSSDP_CLIENT(context)));
}

bool context_followed(GUPnPContext *context)
{
    return interface_selected(gssdp_client_get_interface(GSSDP_CLIENT(context)));
}

// "uuid:...::upnp:rootdevice" to "uuid:...".
std::string udn_of(const char *usn)
{
    std::string text = or_empty(usn);
    return text.substr(0, text.find("::"));
}

std::string child_text(xmlNode *parent, const char *name)
{
    for (xmlNode *child = parent ? parent->children : nullptr; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE || g_strcmp0((const char *)child->name, name) != 0)
            continue;
        xmlChar *content = xmlNodeGetContent(child);
        std::string text = content ? g_strstrip((char *)content) : "";
        xmlFree(content);
        return text;
    }
    return {};
}

// The <device> element with this UDN, at any depth below parent.
xmlNode *find_device_element(xmlNode *parent, const std::string &udn)
{
    for (xmlNode *child = parent ? parent->children : nullptr; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE)
            continue;
        bool is_device = g_strcmp0((const char *)child->name, "device") == 0;
        if (is_device && child_text(child, "UDN") == udn)
            return child;
        if (is_device || g_strcmp0((const char *)child->name, "deviceList") == 0) {
            if (xmlNode *inner = find_device_element(child, udn))
                return inner;
        }
    }
    return nullptr;
}

// Relative URLs of the description are taken against <URLBase>, or else
// against its own address.
GUri *url_base_of(xmlNode *root, const std::string &location)
{
    std::string base = child_text(root, "URLBase");
    if (!base.empty()) {
        if (GUri *uri = g_uri_parse(base.c_str(), G_URI_FLAGS_NONE, nullptr))
            return uri;
    }
    return g_uri_parse(location.c_str(), G_URI_FLAGS_NONE, nullptr);
}

void forget_service(FollowedService &service)
{
    end_subscription(service);
    services_by_proxy.erase(service.proxy.get());
}

void forget_device(FollowedDevice &device)
{
    for (auto &service : device.services)
        forget_service(*service);
    device.services.clear();
}

void subscribe_service(FollowedService &service)
{
    auto *info = GUPNP_SERVICE_INFO(service.proxy.get());
    g_autofree char *service_id = gupnp_service_info_get_id(info);
    g_log(nullptr, G_LOG_LEVEL_INFO, _("Found new service proxy %s"), or_unknown(service_id));

    services_by_proxy[service.proxy.get()] = &service;
    track_subscription(service);
    // Subscribed once the introspection has registered the notifications:
    // the first event message carries every initial value.
    introspect_service_async(info, got_introspection_cb);
}

void device_available(FollowedDevice &device)
{
    auto *info = GUPNP_DEVICE_INFO(device.proxy.get());
    g_autofree char *name = gupnp_device_info_get_friendly_name(info);
    g_log(nullptr, G_LOG_LEVEL_INFO, _("New device %s, type %s at %s"), or_unknown(name),
          or_unknown(gupnp_device_info_get_device_type(info)),
          or_unknown(gupnp_device_info_get_location(info)));

    device.services = list_followed_services(info);
    for (auto &service : device.services)
        subscribe_service(*service);
}

// The proxy of the device, as GUPnP's control point makes it; nullptr
// when the description does not describe it.
GUPnPDeviceProxy *new_device_proxy(GUPnPContext *context, const FollowedDevice &device,
                                   xmlDoc *document)
{
    g_autoptr(GUPnPXMLDoc) held = gupnp_xml_doc_new(document);  // owns it from here
    xmlNode *root = xmlDocGetRootElement(document);
    xmlNode *element = find_device_element(root, device.udn);
    if (!element) {
        g_log(nullptr, G_LOG_LEVEL_WARNING, _("The description at %s does not describe %s"),
              device.location.c_str(), device.udn.c_str());
        return nullptr;
    }
    g_autoptr(GUri) url_base = url_base_of(root, device.location);
    return GUPNP_DEVICE_PROXY(g_object_new(
        GUPNP_TYPE_DEVICE_PROXY, "resource-factory", gupnp_resource_factory_get_default(),
        "context", context, "location", device.location.c_str(), "udn", device.udn.c_str(),
        "url-base", url_base, "document", held, "element", element, nullptr));
}

FollowedDevice *find_device(GUPnPContext *context, const std::string &udn)
{
    auto followed = contexts.find(context);
    if (followed == contexts.end())
        return nullptr;
    auto device = followed->second->devices.find(udn);
    return device == followed->second->devices.end() ? nullptr : device->second.get();
}

void description_done(GUPnPContext *context, const std::string &udn, guint64 appearance,
                      xmlDoc *document, const GError *error)
{
    // The device may have left, or left and come back, meanwhile.
    FollowedDevice *device = find_device(context, udn);
    if (!device || device->appearance != appearance || device->proxy) {
        if (document)
            xmlFreeDoc(document);
        return;
    }
    if (!document) {
        g_log(nullptr, G_LOG_LEVEL_WARNING, _("Failed to get the description of %s: %s"),
              udn.c_str(), error->message);
        return;
    }
    device->proxy.reset(new_device_proxy(context, *device, document));
    if (device->proxy)
        device_available(*device);
}

void resource_available_cb(GSSDPResourceBrowser *browser, const char *usn, GList *locations,
                           gpointer)
{
    auto *context = GUPNP_CONTEXT(gssdp_resource_browser_get_client(browser));
    auto followed = contexts.find(context);
    std::string udn = udn_of(usn);
    if (followed == contexts.end() || !locations || udn.empty() ||
        followed->second->devices.count(udn))
        return;
    auto device = std::make_unique<FollowedDevice>();
    device->udn = udn;
    device->location = static_cast<const char *>(locations->data);
    device->appearance = ++appearances;
    const std::string location = device->location;
    guint64 appearance = device->appearance;
    followed->second->devices.emplace(udn, std::move(device));
    fetch_description(gupnp_context_get_session(context), location.c_str(),
                      [context, udn, appearance](xmlDoc *document, const GError *error) {
                          description_done(context, udn, appearance, document, error);
                      });
}

void lose_device(FollowedDevice &device)
{
    if (!device.proxy)
        return;  // its description never came
    g_autofree char *name =
        gupnp_device_info_get_friendly_name(GUPNP_DEVICE_INFO(device.proxy.get()));
    g_log(nullptr, G_LOG_LEVEL_INFO, _("Lost service proxy %s"), or_unknown(name));
    forget_device(device);
}

// The services of a device that leaves go with it: a device that comes back
// (GSSDP devices send a byebye of their own soon after they start) is
// subscribed afresh, and would print every change twice if the services of
// its first appearance stayed.
void resource_unavailable_cb(GSSDPResourceBrowser *browser, const char *usn, gpointer)
{
    auto *context = GUPNP_CONTEXT(gssdp_resource_browser_get_client(browser));
    auto followed = contexts.find(context);
    if (followed == contexts.end())
        return;
    auto node = followed->second->devices.extract(udn_of(usn));
    if (!node.empty())
        lose_device(*node.mapped());
}

// Out of the table first: the browser reports its devices gone as it goes.
void drop_context(std::unique_ptr<FollowedContext> followed)
{
    for (auto &[udn, device] : followed->devices)
        lose_device(*device);
}

void context_available_cb(GUPnPContextManager *, GUPnPContext *context, gpointer)
{
    if (!context_followed(context))
        return;
    g_log(nullptr, G_LOG_LEVEL_INFO, _("New context: %s"), host_ip(context));
    serve_events(context);
    watch_session(gupnp_context_get_session(context));

    auto followed = std::make_unique<FollowedContext>();
    followed->browser.reset(gssdp_resource_browser_new(GSSDP_CLIENT(context), root_device_target));
    connect(followed->browser.get(), "resource-available", resource_available_cb);
    connect(followed->browser.get(), "resource-unavailable", resource_unavailable_cb);
    gssdp_resource_browser_set_active(followed->browser.get(), TRUE);
    contexts[context] = std::move(followed);
}

// Its devices go with it.
void context_unavailable_cb(GUPnPContextManager *, GUPnPContext *context, gpointer)
{
    if (!context_followed(context))
        return;
    auto node = contexts.extract(context);
    if (!node.empty())
        drop_context(std::move(node.mapped()));
    g_log(nullptr, G_LOG_LEVEL_INFO, _("Context gone: %s"), host_ip(context));
}

}  // namespace

FollowedService *followed_service(GUPnPServiceProxy *proxy)
{
    auto found = services_by_proxy.find(proxy);
    return found == services_by_proxy.end() ? nullptr : found->second;
}

void for_each_followed_service(const std::function<void(FollowedService &)> &visit)
{
    for (auto &[context, followed] : contexts)
        for (auto &[udn, device] : followed->devices)
            for (auto &service : device->services)
                visit(*service);
}

void follow_contexts(GUPnPContextManager *manager)
{
    connect(manager, "context-available", context_available_cb);
    connect(manager, "context-unavailable", context_unavailable_cb);
}

void forget_contexts()
{
    while (!contexts.empty())
        drop_context(std::move(contexts.extract(contexts.begin()).mapped()));
}
