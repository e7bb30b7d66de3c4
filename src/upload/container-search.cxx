// SPDX-License-Identifier: GPL-2.0-or-later
// Reading the root container's children, among which the destinations are
// chosen.
#include "container-search.h"

#include "error-report.h"
#include "soap-call.h"
#include "terminal-text.h"

#include <glib/gi18n.h>
#include <utility>

namespace {

// Turns one Browse answer into RootChildren for browse_root. The error is looked at before answer
// is touched. A failed call or a missing Result is reported here and gives nothing, so the
// receiver of done need not report it again.
std::optional<RootChildren> children_from_browse(const SoapAnswer *answer, GError **error)
{
    if (*error != nullptr) {
        // A bound passed prints its own full sentence; other errors get the general one, so the
        // user sees one message either way.
        if (!report_bound_passed(*error))
            report_error(_("Failed to browse root container: %s"),
                         one_line_text((*error)->message).c_str());
        return std::nullopt;
    }
    const char *didl = answer->value("Result");
    if (didl == nullptr) {
        report_error(_("Failed to browse root container: %s"), _("the MediaServer sent no Result"));
        return std::nullopt;
    }

    g_autoptr(GError) parse_error = nullptr;
    RootChildren root{children_from_didl(didl, &parse_error)};
    if (parse_error != nullptr) {
        report_error(_("Failed to parse result DIDL from MediaServer: %s"),
                     one_line_text(parse_error->message).c_str());
        // Children read before the parse error are kept, but the mark stops automatic_choice from
        // falling back to DLNA.ORG_AnyContainer.
        root.complete = false;
    }
    return root;
}

}  // namespace

SoapArguments browse_arguments(const std::string &container_id, guint start)
{
    // In ContentDirectory a RequestedCount of 0 asks for all children; start matters when a server
    // answers in pages anyway.
    return {{"ObjectID", container_id},
            {"BrowseFlag", "BrowseDirectChildren"},
            {"Filter", "*"},
            {"StartingIndex", std::to_string(start)},
            {"RequestedCount", "0"},
            {"SortCriteria", ""}};
}

guint browse_root(GUPnPServiceProxy *cds, std::function<void(std::optional<RootChildren>)> done)
{
    // done moves into the callback because the answer comes after this function's own parameter is
    // gone.
    return send_action(cds, "Browse", browse_arguments(ROOT_CONTAINER_ID, 0),
                       AnswerSubject{"", ROOT_CONTAINER_ID},
                       [done = std::move(done)](const SoapAnswer *answer, GError **error) {
                           done(children_from_browse(answer, error));
                       });
}
