// SPDX-License-Identifier: GPL-2.0-or-later
// Which actions the target's ContentDirectory offers, from its service
// description.
#include "server-actions.h"

#include "late-answers.h"
#include "terminal-text.h"

#include <utility>

namespace {

// Looks up action names in GUPnP's introspection of a service, either at once in one the caller
// already has or through read_server_actions, which starts the fetch and hands a ServerActions to
// its completion later. A description that could not be fetched leaves the flags at their
// defaults, and takes_uploads() then still answers true, so an unreadable description does not
// block an upload.
bool offers(GUPnPServiceIntrospection *introspection, const char *action)
{
    return gupnp_service_introspection_get_action(introspection, action) != nullptr;
}

}  // namespace

bool offers_uploads(GUPnPServiceIntrospection *introspection)
{
    return offers(introspection, "CreateObject") && offers(introspection, "ImportResource");
}

guint read_server_actions(GUPnPServiceProxy *cds, std::function<void(ServerActions)> done)
{
    // The ticket has to exist before the request starts, because it travels as the user data by
    // which answer_cb is told which completion to run.
    const guint ticket =
        expect_answer([done = std::move(done)](GObject *source, GAsyncResult *result) {
            g_autoptr(GError) error = nullptr;
            g_autoptr(GUPnPServiceIntrospection) introspection =
                gupnp_service_info_introspect_finish(GUPNP_SERVICE_INFO(source), result, &error);
            ServerActions actions;
            if (introspection == nullptr) {
                g_debug("No description of the ContentDirectory: %s",
                        one_line_text(error != nullptr ? error->message : "unknown error").c_str());
                // Nothing has been set yet, so the caller sees known == false with all four
                // actions false, which differs from a description that was read and offers none of
                // them.
                done(actions);
                return;
            }
            actions.known = true;
            actions.create_object = offers(introspection, "CreateObject");
            actions.import_resource = offers(introspection, "ImportResource");
            actions.destroy_object = offers(introspection, "DestroyObject");
            actions.stop_transfer = offers(introspection, "StopTransferResource");
            done(actions);
        });
    gupnp_service_info_introspect_async(GUPNP_SERVICE_INFO(cds), nullptr, answer_cb,
                                        ticket_data(ticket));
    return ticket;
}
