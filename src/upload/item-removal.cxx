// SPDX-License-Identifier: GPL-2.0-or-later
// Removing an item whose file did not arrive (DestroyObject), so that no
// empty or partial item stays on the server.
#include "item-removal.h"

#include "error-report.h"
#include "late-answers.h"
#include "owned.h"
#include "soap-call.h"
#include "terminal-text.h"

#include <glib/gi18n.h>
#include <utility>

namespace {

// A DestroyObject that could not be sent for want of descriptors is sent
// again each second as they come back, for a minute at most.
constexpr guint RETRY_MS = 1000;
constexpr guint MOST_TRIES = 60;

// One removal, tried until it is answered. It lives as long as its
// cancellable, which the ticket of the removal holds: it goes when that
// ticket is answered or dropped.
struct Removal {
    Owned<GUPnPServiceProxy> cds;
    std::string object_id;
    std::string shown_name;
    // A refusal is no news to the user.
    bool quiet = false;
    guint ticket = 0;
    guint attempt = 0;  // the ticket of the DestroyObject in flight
    guint tries = 0;
    guint retry = 0;

    void send();
    void answered(GError *error);
};

void free_removal(gpointer removal)
{
    delete static_cast<Removal *>(removal);
}

// Its ticket was dropped: nothing more is sent.
void dropped_cb(GCancellable *, gpointer data)
{
    auto *removal = static_cast<Removal *>(data);
    g_clear_handle_id(&removal->retry, g_source_remove);
    drop_answer(std::exchange(removal->attempt, 0));
}

gboolean retry_cb(gpointer data)
{
    auto *removal = static_cast<Removal *>(data);
    removal->retry = 0;
    removal->send();
    return G_SOURCE_REMOVE;
}

void Removal::send()
{
    tries++;
    attempt =
        send_action(cds.get(), "DestroyObject", {{"ObjectID", object_id}},
                    AnswerSubject{shown_name, ""}, [this](const SoapAnswer *, GError **error) {
                        attempt = 0;
                        answered(*error);
                    });
}

// The last thing it does: answering its ticket ends it.
void Removal::answered(GError *error)
{
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TOO_MANY_OPEN_FILES) && tries < MOST_TRIES) {
        g_debug("No descriptor to remove the item of %s: trying again", shown_name.c_str());
        retry = g_timeout_add(RETRY_MS, retry_cb, this);
        g_source_set_static_name(g_main_context_find_source_by_id(nullptr, retry),
                                 "item-removal-retry");
        return;
    }
    if (error != nullptr && quiet)
        g_debug("The dropped item of %s was not removed: %s", shown_name.c_str(),
                one_line_text(error->message).c_str());
    else if (error != nullptr && !report_bound_passed(error))
        report_error(_("Failed to remove the unfinished item of %s: %s"), shown_name.c_str(),
                     one_line_text(error->message).c_str());
    answer_cb(nullptr, nullptr, ticket_data(ticket));
}

}  // namespace

guint remove_item(GUPnPServiceProxy *cds, const std::string &object_id,
                  const std::string &shown_name, std::function<void()> done, bool quiet)
{
    auto *removal = new Removal{Owned<GUPnPServiceProxy>(GUPNP_SERVICE_PROXY(g_object_ref(cds))),
                                object_id, shown_name, quiet};
    Owned<GCancellable> cancellable(g_cancellable_new());
    g_cancellable_connect(cancellable.get(), G_CALLBACK(dropped_cb), removal, free_removal);
    removal->ticket = expect_answer([done = std::move(done)](GObject *, GAsyncResult *) { done(); },
                                    cancellable.get());
    removal->send();
    return removal->ticket;
}
