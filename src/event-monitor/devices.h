// SPDX-License-Identifier: GPL-2.0-or-later
// The network contexts, the root devices on each and their services, from
// the announcement of a device to its leaving.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <libgupnp/gupnp.h>
#include <libxml/tree.h>

#include "pending-calls.h"
#include "description-fetch.h"
#include "followed-device.h"
#include "location-check.h"
#include "options.h"
#include "ssdp-search.h"
#include "wanted-watch.h"

#include "event-server.h"

class Devices {
public:
    // All three outlive the devices.
    Devices(const Options &options, EventTargets &targets, DescriptionFetches &descriptions);
    ~Devices();
    Devices(const Devices &) = delete;
    Devices &operator=(const Devices &) = delete;

    // Follows every network context that the manager reports, and the root
    // devices on each; the manager must go before the devices do.
    void follow(GUPnPContextManager *manager);

    // Before the manager ends: no context is made anew from here on.
    void stop_following();

    // Lets go of every device and service that is left, once the manager,
    // which reports each context gone, has ended.
    void forget_all();

private:
    struct FollowedContext {
        Owned<GUPnPContext> own;  // one of ours, not the manager's
        std::string interface;
        std::string ip;
        gulong announcements = 0;  // the handler of the context's SSDP messages
        Owned<GSSDPResourceBrowser> browser;
        std::unique_ptr<SearchSchedule> searches;
        std::map<std::string, std::unique_ptr<FollowedDevice>> devices;  // by UDN
    };

    static void context_available_cb(GUPnPContextManager *manager, GUPnPContext *context,
                                     gpointer devices);
    static void context_unavailable_cb(GUPnPContextManager *manager, GUPnPContext *context,
                                       gpointer devices);
    static void resource_available_cb(GSSDPResourceBrowser *browser, const char *usn,
                                      GList *locations, gpointer devices);
    static void resource_unavailable_cb(GSSDPResourceBrowser *browser, const char *usn,
                                        gpointer devices);
    static void message_received_cb(GSSDPClient *client, const char *from_ip, guint from_port,
                                    int type, SoupMessageHeaders *headers, gpointer devices);
    static gboolean fetch_retry_cb(gpointer devices);
    static void introspected_cb(GObject *source, GAsyncResult *result, gpointer devices);

    void context_available(GUPnPContext *context);
    void context_unavailable(GUPnPContext *context);
    void resource_available(GUPnPContext *context, const std::string &udn, const char *location);
    void resource_unavailable(GUPnPContext *context, const std::string &udn);
    void announced(GUPnPContext *context, SoupMessageHeaders *headers);
    void fetch_description(GUPnPContext *context, FollowedDevice &device);
    void description_done(GUPnPContext *context, const std::string &udn, guint64 appearance,
                          guint64 number, xmlDoc *document, const GError *error);
    void description_failed(GUPnPContext *context, FollowedDevice &device, const GError *error);
    void description_changed(FollowedDevice &device, Owned<GUPnPDeviceProxy> proxy);
    void introspected(GUPnPServiceInfo *info, GUPnPServiceIntrospection *introspection,
                      const GError *error);

    void follow_context(GUPnPContext *context, Owned<GUPnPContext> own);
    FollowedContext *followed(GUPnPContext *context);
    FollowedDevice *find_device(GUPnPContext *context, const std::string &udn);
    void device_available(FollowedDevice &device);
    void subscribe_service(FollowedService &service);
    void lose_device(FollowedDevice &device);
    void drop_context(std::unique_ptr<FollowedContext> followed);
    // One device on a network is followed on one of its contexts; the
    // others stand by (devices.cxx).
    bool followed_on_network(const std::string &interface, const std::string &udn) const;
    void take_over(const std::string &interface, const std::string &udn);
    void take_over_all(const FollowedContext &gone);

    // The machine's own network changes (network-changes.cxx).
    static gboolean network_check_cb(gpointer devices);
    void network_disturbed(const std::string &interface);
    void check_network();
    void drop_gone_own_contexts(const std::map<std::string, std::vector<std::string>> &running);
    bool follows(const std::string &interface, const std::string &ip) const;
    void follow_own_context(const std::string &interface, const std::string &ip);
    void arm_network_check(guint ms);

    const Options &options_;
    EventTargets &targets_;
    Subscriptions &subscriptions_;
    DescriptionFetches &descriptions_;
    // The contexts (the manager's, not held), and under each its devices,
    // under each device its services.
    std::map<GUPnPContext *, std::unique_ptr<FollowedContext>> contexts_;
    // Numbers each device that becomes available.
    guint64 appearances_ = 0;
    // The LOCATIONs that are not fetched.
    LocationCheck locations_;
    // What -u and -s asked for, until it is seen.
    WantedWatch watch_;
    GUPnPContextManager *manager_ = nullptr;  // not held
    // Interfaces whose context went, until one of theirs is followed again.
    std::set<std::string> disturbed_;
    guint network_check_source_ = 0;
    bool following_ = true;
    // Every introspection under way; cancelled as the devices go.
    PendingCalls calls_;
};
