// SPDX-License-Identifier: GPL-2.0-or-later
// Removing an item whose file did not arrive (DestroyObject), so that no
// empty or partial item stays on the server.
#include "item-removal.h"

#include "error-report.h"
#include "late-answers.h"
#include "terminal-text.h"

#include <glib/gi18n.h>
#include <utility>

guint remove_item(GUPnPServiceProxy *cds, const std::string &object_id,
                  const std::string &shown_name, std::function<void()> done)
{
    g_autoptr(GUPnPServiceProxyAction) action = gupnp_service_proxy_action_new(
        "DestroyObject", "ObjectID", G_TYPE_STRING, object_id.c_str(), nullptr);
    return send_action(
        cds, action,
        [done = std::move(done), shown_name](GUPnPServiceProxyAction *answer, GError **error) {
            if (*error == nullptr)
                gupnp_service_proxy_action_get_result(answer, error, nullptr);
            if (*error != nullptr)
                report_error(_("Failed to remove the unfinished item of %s: %s"),
                             shown_name.c_str(), one_line_text((*error)->message).c_str());
            done();
        });
}
