// SPDX-License-Identifier: GPL-2.0-or-later
// Hints for the user when the server refuses to create items: how to find a
// container that takes them, or that the server takes none at all.
#include "refusal-hint.h"

#include "terminal-text.h"

#include <glib.h>
#include <glib/gi18n.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// Gathers what a run learns about refused items and turns it into advice on standard error.
// Refusals update flags as they come, and the first one usually prints a hint at once; the closing
// step reads the same flags and prints at most one more. The automatic choice has to be noted
// before a refusal is handled, because its absence is taken to mean that the container came from
// -c.
void hint_any_container(const char *udn)
{
    g_printerr(_("Hint: the server refused to pick a folder itself (DLNA.ORG_AnyContainer); "
                 "list its folders with --list -u %s and name one with -c\n"),
               one_line_text(udn).c_str());
}

}  // namespace

void RefusalHint::note_root(const RootChildren &root)
{
    // An incomplete listing counts as having a folder, since a child not listed could still take
    // items.
    root_has_folder_ = !root.complete || std::ranges::any_of(root.containers, takes_some_item);
}

void RefusalHint::after_refusal(const char *udn, const std::string &container_id,
                                const std::string &reason)
{
    refused_ = true;
    udn_ = udn;
    // Starts true and stays false after the first differing reason: "not allowed" followed by
    // "disk full" rules out the closing hint about uploads switched off.
    all_not_allowed_ = all_not_allowed_ && says_not_allowed(reason);
    // Without a folder to name, listing the folders shows none: the hint at
    // the end says why.
    if (container_id == ANY_CONTAINER_ID && chosen_ && !root_has_folder_) {
        no_folder_refused_ = true;
        // Marked as hinted though nothing is printed, so that later refusals stay quiet too and
        // only the closing hint speaks.
        hinted_ = true;
        return;
    }
    // The flags above are updated before this return, so the closing hint takes account of
    // refusals that print nothing.
    if (std::exchange(hinted_, true))
        return;
    if (container_id == ANY_CONTAINER_ID) {
        hint_any_container(udn);
        return;
    }
    // The container was given with -c: the automatic choice is not the way
    // out, another folder of the server is.
    if (!chosen_) {
        g_printerr(_("Hint: the server refused items in container '%s'; list its folders with "
                     "--list -u %s and name another with -c\n"),
                   one_line_text(container_id).c_str(), one_line_text(udn).c_str());
        return;
    }
    g_printerr(_("Hint: the server refused items in '%s'; list its folders with --list -u %s, "
                 "or try -c DLNA.ORG_AnyContainer\n"),
               one_line_text(chosen_->title.c_str()).c_str(), one_line_text(udn).c_str());
}

void RefusalHint::at_end() const
{
    // One item made proves that the server takes uploads, whatever it refused besides.
    if (!refused_ || item_made_)
        return;
    if (no_folder_refused_) {
        const char *udn = udn_.c_str();
        if (rygel_)
            g_printerr(_("Hint: MediaServer %s has no folder that takes new items and refused to "
                         "pick one itself; uploads are likely switched off in its settings "
                         "(Rygel: allow-upload=true in rygel.conf)\n"),
                       one_line_text(udn).c_str());
        else
            g_printerr(_("Hint: MediaServer %s has no folder that takes new items and refused to "
                         "pick one itself; uploads are likely switched off in its settings\n"),
                       one_line_text(udn).c_str());
        return;
    }
    if (!all_not_allowed_)
        return;
    g_printerr(_("Hint: every container tried refused the items as not allowed; the server may "
                 "have uploads switched off in its settings (Rygel: allow-upload=true in "
                 "rygel.conf)\n"));
}

bool says_not_allowed(const std::string &reason)
{
    // Lowers ASCII letters only, whatever the locale, so "Not Allowed" matches as well.
    g_autofree char *lower = g_ascii_strdown(reason.c_str(), -1);
    return g_strstr_len(lower, -1, "not allowed") != nullptr;
}

bool is_rygel(const std::string &model_name)
{
    // The whole name must match, case aside: "rygel" does, "Rygel 2" does not.
    return g_ascii_strcasecmp(model_name.c_str(), "Rygel") == 0;
}

std::string no_folder_text(const char *udn, bool rygel)
{
    g_autofree char *text =
        rygel ? g_strdup_printf(_("MediaServer %s has no folder that takes new items: uploads are "
                                  "likely switched off in its settings (Rygel: allow-upload=true "
                                  "in rygel.conf)"),
                                one_line_text(udn).c_str())
              : g_strdup_printf(_("MediaServer %s has no folder that takes new items: uploads are "
                                  "likely switched off in its settings"),
                                one_line_text(udn).c_str());
    // The returned string copies the text before g_autofree releases it.
    return text;
}
