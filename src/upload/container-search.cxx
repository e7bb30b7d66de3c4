// SPDX-License-Identifier: GPL-2.0-or-later
// Reading the root container's children, among which the destinations are
// chosen.
#include "container-search.h"

#include "error-report.h"
#include "soap-call.h"
#include "terminal-text.h"

#include <gio/gio.h>
#include <glib/gi18n.h>
#include <utility>

namespace {

// Builds the arguments of a ContentDirectory Browse and turns its answer into children, a Result
// or a count. browse_root sends one Browse for the root and hands the answer to
// children_from_browse: a failed call or a missing Result gives nothing, while a Result that
// breaks off in parsing still gives the children read, marked as not complete. The other functions
// keep no state and also serve callers that browse further containers or pages.
std::optional<RootChildren> children_from_browse(const SoapAnswer *answer, GError **error)
{
    if (*error != nullptr) {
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

    // A parse error does not void the children returned with it. With complete false,
    // automatic_choice may still pick one of them, but no longer falls back to any container.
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

SoapArguments browse_arguments(const std::string &container_id, guint start, guint count)
{
    return {{"ObjectID", container_id},
            {"BrowseFlag", "BrowseDirectChildren"},
            {"Filter", "*"},
            {"StartingIndex", std::to_string(start)},
            {"RequestedCount", std::to_string(count)},
            {"SortCriteria", ""}};
}

const char *browse_result(const SoapAnswer *answer, GError **error)
{
    const char *didl = answer != nullptr ? answer->value("Result") : nullptr;
    if (*error == nullptr && didl == nullptr)
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA,
                            _("the MediaServer sent no Result"));
    // An error already set by the call wins over a Result.
    return *error == nullptr ? didl : nullptr;
}

void report_browse_failure(const std::string &container_id, const GError *error)
{
    if (!report_bound_passed(error))
        report_error(_("Failed to browse container '%s': %s"),
                     one_line_text(container_id.c_str()).c_str(),
                     one_line_text(error->message).c_str());
}

guint browse_count(const char *text)
{
    guint64 value = 0;
    // The whole text must be a decimal number from 0 to G_MAXUINT: "12" gives 12, while "12a",
    // "-1" and "4294967296" give 0, which DestinationList::browsed takes as no further page.
    if (text == nullptr || !g_ascii_string_to_unsigned(text, 10, 0, G_MAXUINT, &value, nullptr))
        return 0;
    return static_cast<guint>(value);
}

void browse_root(GUPnPServiceProxy *cds, GCancellable *cancellable,
                 std::function<void(std::optional<RootChildren>)> done)
{
    send_action(cds, "Browse", browse_arguments(ROOT_CONTAINER_ID, 0),
                AnswerSubject{"", ROOT_CONTAINER_ID}, cancellable,
                [done = std::move(done)](const SoapAnswer *answer, GError **error) {
                    done(children_from_browse(answer, error));
                });
}
