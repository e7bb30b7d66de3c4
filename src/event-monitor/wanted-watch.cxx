// SPDX-License-Identifier: GPL-2.0-or-later
// What the command line asked to follow and the network has not shown.
#include "wanted-watch.h"

#include <glib/gi18n.h>

#include "error-report.h"
#include "udn.h"
#include "named-source.h"

namespace {

constexpr guint PATIENCE_S = 10;

void say(const char *message)
{
    report_error("%s", message);
}

}  // namespace

// Marks what matches as seen, and tells of each that was said to be missing.
template <typename Matches, typename Following>
void WantedWatch::note_seen(std::vector<Wanted> &all, Matches matches, Following following)
{
    for (Wanted &wanted : all) {
        if (wanted.seen || !matches(wanted.asked))
            continue;
        wanted.seen = true;
        if (wanted.missed) {
            g_autofree char *message = following(wanted.asked);
            say(message);
        }
    }
}

void WantedWatch::say_missing(std::vector<Wanted> &all, const char *format)
{
    for (Wanted &wanted : all) {
        if (wanted.seen)
            continue;
        wanted.missed = true;
        g_autofree char *message = g_strdup_printf(format, wanted.asked.c_str(), PATIENCE_S);
        say(message);
    }
}

WantedWatch::WantedWatch(const Options &options)
{
    for (const std::string &udn : options.udns)
        devices_.push_back({normalized_udn(udn)});
    for (const std::string &service : options.services)
        services_.push_back({service});
}

WantedWatch::~WantedWatch()
{
    g_clear_handle_id(&patience_source_, g_source_remove);
}

void WantedWatch::start()
{
    if (devices_.empty() && services_.empty())
        return;
    patience_source_ = g_timeout_add_seconds(PATIENCE_S, patience_over_cb, this);
    named_source(patience_source_, "wanted devices patience");
}

void WantedWatch::device_followed(const char *udn)
{
    if (udn == nullptr)
        return;
    note_seen(
        devices_, [udn](const std::string &asked) { return same_udn(asked, udn); },
        [udn](const std::string &) { return g_strdup_printf(_("now following %s"), udn); });
}

void WantedWatch::service_followed(const char *service_id, const char *service_type,
                                   const char *udn)
{
    note_seen(
        services_,
        [=](const std::string &asked) { return service_matches(asked, service_id, service_type); },
        [udn](const std::string &asked) {
            // TRANSLATORS: a service id or type as asked, and its device's UDN.
            return g_strdup_printf(_("now following %s of %s"), asked.c_str(),
                                   udn != nullptr ? udn : "");
        });
}

gboolean WantedWatch::patience_over_cb(gpointer watch)
{
    auto *self = static_cast<WantedWatch *>(watch);
    self->patience_source_ = 0;
    // TRANSLATORS: a UDN as asked with -u, and a number of seconds.
    self->say_missing(self->devices_, _("no device %s seen in %u s; still waiting for it"));
    // TRANSLATORS: a service id or type as asked with -s, and a number of seconds.
    self->say_missing(self->services_, _("no service %s seen in %u s; still waiting for it"));
    return G_SOURCE_REMOVE;
}
