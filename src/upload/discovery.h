// SPDX-License-Identifier: GPL-2.0-or-later
// Finding the target MediaServer by its UDN, and following it while it
// leaves and comes back.
#pragma once

#include "server-browser.h"

#include <libgupnp/gupnp.h>

#include <functional>
#include <memory>
#include <string>

class TargetSearch {
public:
    struct Events {
        // The target is there with its ContentDirectory: first found, or
        // back after it left. The proxy is borrowed; it lives until gone or
        // the search ends.
        std::function<void(GUPnPServiceProxy *cds)> available;
        // The target offers no ContentDirectory.
        std::function<void()> no_content_directory;
        // The target's description could not be had (the error names its
        // address).
        std::function<void(const GError *error)> undescribed;
        // The target said goodbye (or its announcement ran out).
        std::function<void()> gone;
        // Not found within the time-out: told by ServerSearch, which holds
        // the one time-out of every network searched.
        std::function<void()> timed_out;
    };

    TargetSearch(GUPnPContext *context, const char *udn, Events events);
    ~TargetSearch();
    TargetSearch(const TargetSearch &) = delete;
    TargetSearch &operator=(const TargetSearch &) = delete;

    // The target's model name, once it was found; empty before.
    const std::string &model_name() const { return model_name_; }

private:
    static gboolean grace_over_cb(gpointer data);
    static gboolean found_grace_over_cb(gpointer data);
    static void message_received_cb(GSSDPClient *client, const char *from, gushort port, int type,
                                    SoupMessageHeaders *headers, gpointer data);

    void device_proxy_available(GUPnPDeviceProxy *proxy);
    bool is_target(const char *udn) const;
    // Whether an SSDP USN is the target's own or one of its resources'.
    bool names_target(const char *usn) const;
    void expect_found();
    void leave(bool said_goodbye);
    void come_back();

    GUPnPContext *context_;
    std::unique_ptr<ServerBrowser> browser_;
    GUPnPServiceProxy *cds_ = nullptr;
    std::string udn_;
    std::string model_name_;
    // The target left and has not come back.
    bool away_ = false;
    // It sent a goodbye since it was last there.
    bool said_goodbye_ = false;
    // An alive announcement of the target came since its goodbye.
    bool heard_since_gone_ = false;
    // The library has the target back, without a word from it yet.
    bool held_back_ = false;
    // Waiting for the library to report the target after it was heard.
    guint grace_id_ = 0;
    Events events_;
};
