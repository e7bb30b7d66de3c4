// SPDX-License-Identifier: GPL-2.0-or-later
// Removing an item whose file did not arrive (DestroyObject), so that no
// empty or partial item stays on the server.
#include "item-removal.h"

#include "error-report.h"
#include "soap-call.h"
#include "terminal-text.h"

#include <glib/gi18n.h>
#include <utility>

guint remove_item(GUPnPServiceProxy *cds, const std::string &object_id,
                  const std::string &shown_name, std::function<void()> done)
{
    return send_action(
        cds, "DestroyObject", {{"ObjectID", object_id}}, AnswerSubject{shown_name, ""},
        [done = std::move(done), shown_name](const SoapAnswer *, GError **error) {
            if (*error != nullptr && !report_bound_passed(*error))
                report_error(_("Failed to remove the unfinished item of %s: %s"),
                             shown_name.c_str(), one_line_text((*error)->message).c_str());
            done();
        });
}
