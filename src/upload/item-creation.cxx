// SPDX-License-Identifier: GPL-2.0-or-later
// Creating the item for one file on the MediaServer (CreateObject).
#include "item-creation.h"

#include "error-report.h"
#include "late-answers.h"
#include "terminal-text.h"

#include <glib/gi18n.h>
#include <string>
#include <utility>

namespace {

// What the answer needs of the request, which is gone by then.
struct AskedFor {
    std::string path;
    std::string shown_name;
    std::string container_id;
};

ItemCreated item_from_answer(GUPnPServiceProxyAction *action, GError *call_error,
                             const AskedFor &asked)
{
    const std::string &path = asked.path;
    if (call_error != nullptr) {
        report_error(_("CreateObject for '%s' in container '%s' failed: %s"),
                     asked.shown_name.c_str(), one_line_text(asked.container_id).c_str(),
                     one_line_text(call_error->message).c_str());
        return ItemCreated{std::nullopt, true, call_error->message};
    }

    g_autoptr(GError) error = nullptr;
    g_autofree char *didl = nullptr;
    g_autofree char *object_id = nullptr;
    // The ObjectID as text: it names the item when the Result does not.
    if (!gupnp_service_proxy_action_get_result(action, &error, "ObjectID", G_TYPE_STRING,
                                               &object_id, "Result", G_TYPE_STRING, &didl,
                                               nullptr)) {
        report_error(_("Failed to create new item on remote container: %s"),
                     one_line_text(error != nullptr ? error->message : "unknown error").c_str());
        return ItemCreated{std::nullopt, true};
    }
    if (didl == nullptr) {
        report_error(
            _("Failed to create new item on remote container. No reasons given by MediaServer."));
        return ItemCreated{object_id != nullptr ? std::optional<NewItem>(NewItem{object_id, ""})
                                                : std::nullopt};
    }

    g_autoptr(GError) parse_error = nullptr;
    NewItem item = new_item_from_didl(didl, &parse_error);
    if (item.id.empty() && object_id != nullptr)
        item.id = object_id;
    if (parse_error != nullptr)
        report_error(_("Failed to parse result DIDL from MediaServer: %s"),
                     one_line_text(parse_error->message).c_str());
    else if (item.import_uri.empty())
        report_error(_("The MediaServer's new item for '%s' has no import URI"),
                     one_line_text(path.c_str()).c_str());
    if (item.id.empty() && item.import_uri.empty())
        return ItemCreated{};
    return ItemCreated{std::move(item)};
}

}  // namespace

guint create_item(GUPnPServiceProxy *cds, const ItemRequest &request,
                  std::function<void(ItemCreated)> done)
{
    g_autofree char *didl = item_document(request.path, request.title, request.container_id,
                                          request.mime_type, request.upnp_class);
    if (didl == nullptr) {
        done(ItemCreated{});
        return 0;
    }
    g_autoptr(GUPnPServiceProxyAction) action = gupnp_service_proxy_action_new(
        "CreateObject", "ContainerID", G_TYPE_STRING, request.container_id, "Elements",
        G_TYPE_STRING, didl, nullptr);
    return send_action(cds, action,
                       [done = std::move(done),
                        asked = AskedFor{request.path, request.shown_name, request.container_id}](
                           GUPnPServiceProxyAction *answer, GError **error) {
                           done(item_from_answer(answer, *error, asked));
                       });
}
