// SPDX-License-Identifier: GPL-2.0-or-later
// Which actions the target's ContentDirectory offers, from its service
// description.
#include "server-actions.h"

#include "description-document.h"
#include "introspection-document.h"
#include "late-answers.h"
#include "owned.h"
#include "terminal-text.h"

#include <utility>

namespace {

bool offers(GUPnPServiceIntrospection *introspection, const char *action)
{
    return gupnp_service_introspection_get_action(introspection, action) != nullptr;
}

}  // namespace

guint read_server_actions(GUPnPServiceInfo *cds, std::function<void(ServerActions)> done)
{
    Owned<GCancellable> cancellable(g_cancellable_new());
    const guint ticket = expect_answer(
        [done = std::move(done)](GObject *, GAsyncResult *result) {
            g_autoptr(GError) error = nullptr;
            xmlDoc *document = fetch_description_finish(result, &error);
            g_autoptr(GUPnPServiceIntrospection) introspection =
                document != nullptr ? introspection_of(document, &error) : nullptr;
            ServerActions actions;
            if (introspection == nullptr) {
                actions.unknown_why = one_line_text(error->message);
                g_debug("No description of the ContentDirectory: %s", actions.unknown_why.c_str());
                done(actions);
                return;
            }
            actions.known = true;
            actions.create_object = offers(introspection, "CreateObject");
            actions.import_resource = offers(introspection, "ImportResource");
            actions.destroy_object = offers(introspection, "DestroyObject");
            actions.stop_transfer = offers(introspection, "StopTransferResource");
            done(actions);
        },
        cancellable.get());
    g_autofree char *url = gupnp_service_info_get_scpd_url(cds);
    SoupSession *session = gupnp_context_get_session(gupnp_service_info_get_context(cds));
    fetch_description_async(session, url != nullptr ? url : "", cancellable.get(), answer_cb,
                            ticket_data(ticket));
    return ticket;
}
