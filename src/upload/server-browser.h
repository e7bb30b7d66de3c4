// SPDX-License-Identifier: GPL-2.0-or-later
// The MediaServers on one network, each described from its own bounded
// fetch of its description.
//
// GUPnP's control point reads the description of every device it finds
// whole into memory, however long, so any MediaServer on the network could
// take the tool's memory. The browser here follows the SSDP announcements
// of MediaServers, fetches each description within the bounds of a
// description (description-document) and makes the device proxy from it
// (device-proxy), as the control point would.
#pragma once

#include "owned.h"

#include <libgupnp/gupnp.h>

#include <functional>
#include <map>
#include <string>

constexpr char MEDIA_SERVER_TYPE[] = "urn:schemas-upnp-org:device:MediaServer:1";

class ServerBrowser {
public:
    struct Events {
        // A MediaServer was heard of, and its description is being fetched
        // from location (may be left empty).
        std::function<void(const char *udn, const char *location)> heard;
        // A MediaServer was described; the proxy is borrowed, held by the
        // browser until the server leaves.
        std::function<void(GUPnPDeviceProxy *proxy)> available;
        // One that was available left (a goodbye, or its announcement ran
        // out).
        std::function<void(const char *udn)> unavailable;
        // Its description could not be had (location: where it was asked
        // for): too long, too slow, refused, not XML, or not of that UDN.
        std::function<void(const char *udn, const char *location, const GError *error)> undescribed;
    };

    ServerBrowser(GUPnPContext *context, Events events);
    ~ServerBrowser();
    ServerBrowser(const ServerBrowser &) = delete;
    ServerBrowser &operator=(const ServerBrowser &) = delete;

    // Whether the description of the server with this UDN (in any case)
    // is being fetched.
    bool describing(const char *udn) const;

    // The search starts afresh: what was heard is forgotten, without a
    // word of its leaving, and every server is described again.
    void search_again();

private:
    struct Server {
        std::string location;
        Owned<GCancellable> fetch;
        Owned<GUPnPDeviceProxy> proxy;
    };
    struct Described;

    static void resource_available_cb(GSSDPResourceBrowser *browser, const char *usn,
                                      GList *locations, gpointer self);
    static void resource_unavailable_cb(GSSDPResourceBrowser *browser, const char *usn,
                                        gpointer self);
    static void described_cb(GObject *source, GAsyncResult *result, gpointer data);

    void describe(const std::string &udn, const char *location);
    void described(const std::string &udn, xmlDoc *document, const GError *error);
    void forget_all();

    GUPnPContext *context_;
    Owned<GSSDPResourceBrowser> browser_;
    std::map<std::string, Server> servers_;  // by UDN
    Events events_;
};
