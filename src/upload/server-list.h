// SPDX-License-Identifier: GPL-2.0-or-later
// Listing the MediaServers on the network (--list without --udn).
#pragma once

#include "networks.h"

#include <libgupnp/gupnp.h>

#include <functional>
#include <map>
#include <string>

// The search time of a listing when the user gave none (0).
constexpr guint DEFAULT_LIST_SECONDS = 3;

class ServerList {
public:
    // Once started, searches for MediaServers for the given seconds, then
    // prints one line per server found and calls done, with whether any
    // was found.
    ServerList(guint seconds, std::function<void(bool found)> done);
    ~ServerList();
    ServerList(const ServerList &) = delete;
    ServerList &operator=(const ServerList &) = delete;

    // Searches on the interface (nullptr: on every network); false with
    // the error when its context cannot be made.
    bool start(const char *interface_name, GError **error);

private:
    struct ListedServer {
        std::string friendly_name;
        std::string model_name;
        bool present = true;
        bool uploads = false;
    };

    static void device_proxy_available_cb(GUPnPControlPoint *cp, GUPnPDeviceProxy *proxy,
                                          gpointer data);
    static void device_proxy_unavailable_cb(GUPnPControlPoint *cp, GUPnPDeviceProxy *proxy,
                                            gpointer data);
    static gboolean search_over_cb(gpointer data);
    static gboolean description_grace_over_cb(gpointer data);

    void describe_server(GUPnPDeviceInfo *device);
    bool print_servers() const;
    void end_when_described();

    void add(GUPnPContext *context);

    Networks networks_;
    std::map<GUPnPContext *, Owned<GUPnPControlPoint>> control_points_;
    GCancellable *descriptions_;
    std::map<std::string, ListedServer> servers_;  // by UDN
    guint seconds_;
    bool searching_ = true;
    guint pending_descriptions_ = 0;
    guint timer_id_ = 0;
    std::function<void(bool)> done_;
};
