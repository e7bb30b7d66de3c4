// SPDX-License-Identifier: GPL-2.0-or-later
// Which actions the target's ContentDirectory offers, from its service
// description.
#include "server-actions.h"

#include "description-document.h"
#include "introspection-document.h"
#include "peer-url.h"
#include "pending-calls.h"
#include "terminal-text.h"

#include <memory>
#include <utility>

namespace {

bool offers(GUPnPServiceIntrospection *introspection, const char *action)
{
    return gupnp_service_introspection_get_action(introspection, action) != nullptr;
}

// Both ways of failing meet in one branch: with a null document error already holds the reason the
// fetch failed, otherwise introspection_of fills it. The branch reads (*error)->message, so a null
// document must come with error set.
ServerActions actions_of(xmlDoc *document, GError **error)
{
    g_autoptr(GUPnPServiceIntrospection) introspection =
        document != nullptr ? introspection_of(document, error) : nullptr;
    ServerActions actions;
    if (introspection == nullptr) {
        actions.unknown_why = one_line_text((*error)->message);
        g_debug("No description of the ContentDirectory: %s", actions.unknown_why.c_str());
        return actions;
    }
    actions.known = true;
    // Offering CreateObject without ImportResource gives known true and offers_uploads() false, so
    // takes_uploads() is false too. A description that could not be read leaves known false, and
    // takes_uploads() is then true.
    actions.create_object = offers(introspection, "CreateObject");
    actions.import_resource = offers(introspection, "ImportResource");
    actions.destroy_object = offers(introspection, "DestroyObject");
    actions.stop_transfer = offers(introspection, "StopTransferResource");
    return actions;
}

using ActionsDone = std::function<void(ServerActions)>;

void described_cb(GObject *, GAsyncResult *result, gpointer data)
{
    // Takes back the completion allocated in read_server_actions, so it is freed on each way out,
    // also when a cancelled read returns without calling it.
    std::unique_ptr<ActionsDone> done(static_cast<ActionsDone *>(data));
    g_autoptr(GError) error = nullptr;
    xmlDoc *document = fetch_description_finish(result, &error);
    if (cancelled(error))
        return;
    (*done)(actions_of(document, &error));
}

}  // namespace

void read_server_actions(GUPnPServiceInfo *cds, GCancellable *cancellable, ActionsDone done)
{
    g_autofree char *url = gupnp_service_info_get_scpd_url(cds);
    GUPnPContext *context = gupnp_service_info_get_context(cds);
    // The string behind c_str() is a temporary that lasts only until this call returns.
    fetch_description_async(gupnp_context_get_session(context),
                            url_on_interface(url != nullptr ? url : "",
                                             gssdp_client_get_interface(GSSDP_CLIENT(context)))
                                .c_str(),
                            cancellable, described_cb, new ActionsDone(std::move(done)));
}
