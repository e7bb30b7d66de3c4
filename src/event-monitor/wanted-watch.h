// SPDX-License-Identifier: GPL-2.0-or-later
// What the command line asked to follow (-u, -s) and the network has not
// shown: said once, ten seconds after the start, so that a first run with a
// mistyped UDN does not just stay silent; and said again once it appears.
#pragma once

#include <string>
#include <vector>

#include <glib.h>

#include "options.h"

class WantedWatch {
public:
    explicit WantedWatch(const Options &options);
    ~WantedWatch();
    WantedWatch(const WantedWatch &) = delete;
    WantedWatch &operator=(const WantedWatch &) = delete;

    // From now on, ten seconds.
    void start();

    // A device that -u selected by its own UDN is followed.
    void device_followed(const char *udn);
    // A service is followed, on the device of this UDN.
    void service_followed(const char *service_id, const char *service_type, const char *udn);

private:
    struct Wanted {
        std::string asked;
        bool seen = false;
        bool missed = false;  // said to be missing
    };

    static gboolean patience_over_cb(gpointer watch);
    template <typename Matches, typename Following>
    static void note_seen(std::vector<Wanted> &all, Matches matches, Following following);
    static void say_missing(std::vector<Wanted> &all, const char *format);

    std::vector<Wanted> devices_;
    std::vector<Wanted> services_;
    guint patience_source_ = 0;
};
