// SPDX-License-Identifier: GPL-2.0-or-later
// Listing the MediaServers on the network (--list without --udn).
#pragma once

#include "destination-list.h"
#include "networks.h"
#include "pending-calls.h"
#include "server-actions.h"
#include "server-browser.h"

#include <libgupnp/gupnp.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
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

    // Searches on the interface (nullptr: on every network), on family
    // (G_SOCKET_FAMILY_INVALID: both); false with the error when no
    // context can be made.
    bool start(const char *interface_name, GSocketFamily family, GError **error);

private:
    struct ListedServer {
        std::string friendly_name;
        std::string model_name;
        // The networks it is there on: a server of both families, or of a
        // global and a link-local address, is one server, there until it
        // has left every one.
        std::set<GUPnPContext *> present_on;
        bool uploads = false;
        // Its ContentDirectory's description is being read.
        bool reading = false;
        Owned<GUPnPServiceProxy> cds;
        // The walk of its folders, for one that takes new items; kept to
        // the end once it is over.
        std::unique_ptr<DestinationList> walk;
        bool walking = false;
    };

    static gboolean search_over_cb(gpointer data);
    static gboolean description_grace_over_cb(gpointer data);

    void server_available(GUPnPContext *context, GUPnPDeviceProxy *proxy);
    void server_unavailable(GUPnPContext *context, const char *udn);
    void server_undescribed(const char *udn, const char *location, const GError *error);
    void describe_server(const std::string &udn, GUPnPDeviceInfo *device);
    void actions_read(const std::string &udn, const ServerActions &actions);
    void walk_folders(const std::string &udn, ListedServer &server);
    void folders_walked(const std::string &udn, ListedFolders folders);
    bool print_servers() const;
    void end_when_described();

    void add(GUPnPContext *context);
    void remove(GUPnPContext *context);

    Networks networks_;
    std::map<GUPnPContext *, std::unique_ptr<ServerBrowser>> browsers_;
    std::map<std::string, ListedServer> servers_;  // by UDN
    // Those heard of whose device description is still being fetched, by
    // UDN: the address asked.
    std::map<std::string, std::string> undescribed_;
    guint seconds_;
    bool searching_ = true;
    guint pending_descriptions_ = 0;
    guint timer_id_ = 0;
    std::function<void(bool)> done_;
    // The reads of the ContentDirectories' descriptions.
    PendingCalls calls_;
};
