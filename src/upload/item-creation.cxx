// SPDX-License-Identifier: GPL-2.0-or-later
// Creating the item for one file on the MediaServer (CreateObject).
#include "item-creation.h"

#include "error-report.h"
#include "soap-call.h"
#include "terminal-text.h"

#include <glib/gi18n.h>
#include <string>
#include <utility>

namespace {

// What the answer needs of the request, which is gone by then.
struct AskedFor {
    // Owned copies, where ItemRequest has bare pointers: the answer arrives after create_item has
    // returned, when the caller's strings may be gone.
    std::string path;
    std::string shown_name;
    std::string container_id;
};

// The answer is read only when call_error is null. An item is returned as soon as the server named
// one, even if it cannot be filled, so that the caller can still remove it.
ItemCreated item_from_answer(const SoapAnswer *answer, const GError *call_error,
                             const AskedFor &asked)
{
    const std::string &path = asked.path;
    if (call_error != nullptr) {
        // An answer cut short tells nothing of the item, not even a refusal.
        if (report_bound_passed(call_error))
            return ItemCreated{};
        report_error(_("CreateObject for '%s' in container '%s' failed: %s"),
                     asked.shown_name.c_str(), one_line_text(asked.container_id).c_str(),
                     one_line_text(call_error->message).c_str());
        // The one outcome marked as refused. The reason keeps the server's text as it came, while
        // the printed line has it made into one line.
        return ItemCreated{std::nullopt, true, call_error->message};
    }

    const char *didl = answer->value("Result");
    // The ObjectID names the item when the Result does not.
    const char *object_id = answer->value("ObjectID");
    // Without a Result there is no import URI to be had; an ObjectID of "42" alone still gives an
    // item with id "42" and an empty URI.
    if (didl == nullptr) {
        report_error(
            _("Failed to create new item on remote container. No reasons given by MediaServer."));
        return ItemCreated{object_id != nullptr ? std::optional<NewItem>(NewItem{object_id, ""})
                                                : std::nullopt};
    }

    g_autoptr(GError) parse_error = nullptr;
    NewItem item = new_item_from_didl(didl, &parse_error);
    // The id in the DIDL wins; the ObjectID only fills a gap, also after a parse error.
    if (item.id.empty() && object_id != nullptr)
        item.id = object_id;
    // One report at most: after a parse error a missing URI is no separate news.
    if (parse_error != nullptr)
        report_error(_("Failed to parse result DIDL from MediaServer: %s"),
                     one_line_text(parse_error->message).c_str());
    else if (item.import_uri.empty())
        report_error(_("The MediaServer's new item for '%s' has no import URI"),
                     one_line_text(path.c_str()).c_str());
    // Either of the two is enough to hand the item on.
    if (item.id.empty() && item.import_uri.empty())
        return ItemCreated{};
    return ItemCreated{std::move(item)};
}

}  // namespace

void create_item(GUPnPServiceProxy *cds, const ItemRequest &request, GCancellable *cancellable,
                 std::function<void(ItemCreated)> done)
{
    g_autofree char *didl = item_document(request.path, request.title, request.container_id,
                                          request.mime_type, request.upnp_class);
    // Nothing was sent, so done runs before create_item returns, with no item and refused left
    // false.
    if (didl == nullptr) {
        done(ItemCreated{});
        return;
    }
    send_action(cds, "CreateObject", {{"ContainerID", request.container_id}, {"Elements", didl}},
                AnswerSubject{request.shown_name, ""}, cancellable,
                [done = std::move(done),
                 asked = AskedFor{request.path, request.shown_name, request.container_id}](
                    const SoapAnswer *answer, GError **error) {
                    done(item_from_answer(answer, *error, asked));
                });
}
