// SPDX-License-Identifier: GPL-2.0-or-later
// What an SSDP announcement of a followed device tells of its life.
#include "device-life.h"

#include <glib.h>

namespace {

// A missing header gives nullopt, but a blank one gives an empty string, which differ() compares
// like any other value.
std::optional<std::string> header(SoupMessageHeaders *headers, const char *name)
{
    const char *value = soup_message_headers_get_one(headers, name);
    if (value == nullptr)
        return std::nullopt;
    g_autofree char *stripped = g_strstrip(g_strdup(value));
    return std::string(stripped);
}

// An id missing on either side is no difference, so the first one heard is only stored.
bool differ(const std::optional<std::string> &known, const std::optional<std::string> &said)
{
    return known && said && *known != *said;
}

}  // namespace

Announcement announcement_of(SoupMessageHeaders *headers)
{
    Announcement said;
    said.update = g_strcmp0(soup_message_headers_get_one(headers, "NTS"), "ssdp:update") == 0;
    said.boot_id = header(headers, "BOOTID.UPNP.ORG");
    said.next_boot_id = header(headers, "NEXTBOOTID.UPNP.ORG");
    said.config_id = header(headers, "CONFIGID.UPNP.ORG");
    return said;
}

LifeStep step_of(DeviceIds &known, const Announcement &said)
{
    LifeStep step;
    step.check_quiet = !said.boot_id;
    if (said.update) {
        step.new_description = true;
        // With 5 known, an update naming 6 stores 6, and a later BOOTID of 6 is then no reboot.
        if (said.next_boot_id)
            known.boot_id = said.next_boot_id;
    } else {
        // Compared before the new id is stored, or no reboot would show; repeats of the same id
        // then report none.
        step.rebooted = differ(known.boot_id, said.boot_id);
        if (said.boot_id)
            known.boot_id = said.boot_id;
    }
    step.new_description = step.new_description || differ(known.config_id, said.config_id);
    // Without the header, the last known id stays for later comparisons.
    if (said.config_id)
        known.config_id = said.config_id;
    return step;
}
