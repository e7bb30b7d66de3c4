// SPDX-License-Identifier: GPL-2.0-or-later
// What an SSDP announcement of a followed device tells of its life: pure.
//
// A new BOOTID.UPNP.ORG is a reboot, whose device has forgotten every
// subscription; a new CONFIGID.UPNP.ORG, or an ssdp:update, a new
// description. ssdp:update announces the BOOTID that follows (NEXTBOOTID),
// which is no reboot. A device that sends no BOOTID cannot say it rebooted:
// its subscriptions are checked instead.
#pragma once

#include <optional>
#include <string>

#include <libsoup/soup.h>

// The headers of an announcement (an ssdp:alive or ssdp:update, or an
// answer to a search) that tell of the device's life.
struct Announcement {
    bool update = false;  // ssdp:update
    std::optional<std::string> boot_id, next_boot_id, config_id;
};

// What the monitor knows of the device, from its earlier announcements.
struct DeviceIds {
    std::optional<std::string> boot_id, config_id;
};

// What to do about an announcement.
struct LifeStep {
    bool rebooted = false;         // subscribe anew
    bool new_description = false;  // fetch it again
    bool check_quiet = false;      // renew subscriptions not granted for a while
};

Announcement announcement_of(SoupMessageHeaders *headers);

// What the announcement means; known takes in what it tells.
LifeStep step_of(DeviceIds &known, const Announcement &said);
