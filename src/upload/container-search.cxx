// SPDX-License-Identifier: GPL-2.0-or-later
// Reading the root container's children, among which the destinations are
// chosen.
#include "container-search.h"

#include "error-report.h"
#include "late-answers.h"
#include "terminal-text.h"

#include <glib/gi18n.h>
#include <utility>

namespace {

std::optional<RootChildren> children_from_browse(GUPnPServiceProxyAction *action, GError **error)
{
    g_autofree char *didl = nullptr;
    if (*error == nullptr)
        gupnp_service_proxy_action_get_result(action, error, "Result", G_TYPE_STRING, &didl,
                                              nullptr);
    if (*error != nullptr) {
        report_error(_("Failed to browse root container: %s"),
                     one_line_text((*error)->message).c_str());
        return std::nullopt;
    }
    if (didl == nullptr) {
        report_error(_("Failed to browse root container: %s"), _("the MediaServer sent no Result"));
        return std::nullopt;
    }

    g_autoptr(GError) parse_error = nullptr;
    RootChildren root{children_from_didl(didl, &parse_error)};
    if (parse_error != nullptr) {
        report_error(_("Failed to parse result DIDL from MediaServer: %s"),
                     one_line_text(parse_error->message).c_str());
        root.complete = false;
    }
    return root;
}

}  // namespace

guint browse_root(GUPnPServiceProxy *cds, std::function<void(std::optional<RootChildren>)> done)
{
    g_autoptr(GUPnPServiceProxyAction) action = gupnp_service_proxy_action_new(
        "Browse", "ObjectID", G_TYPE_STRING, "0", "BrowseFlag", G_TYPE_STRING,
        "BrowseDirectChildren", "Filter", G_TYPE_STRING, "*", "StartingIndex", G_TYPE_UINT, 0u,
        "RequestedCount", G_TYPE_UINT, 0u, "SortCriteria", G_TYPE_STRING, "", nullptr);
    return send_action(cds, action,
                       [done = std::move(done)](GUPnPServiceProxyAction *answer, GError **error) {
                           done(children_from_browse(answer, error));
                       });
}
