// SPDX-License-Identifier: GPL-2.0-or-later
// Removing an item whose file did not arrive (DestroyObject), so that no
// empty or partial item stays on the server.
#include "item-removal.h"

#include "error-report.h"
#include "named-source.h"
#include "soap-call.h"
#include "terminal-text.h"

#include <glib/gi18n.h>
#include <utility>

namespace {

// A DestroyObject that could not be sent for want of descriptors is sent
// again each second as they come back, for a minute at most.
constexpr guint RETRY_MS = 1000;
constexpr guint MOST_TRIES = 60;

}  // namespace

ItemRemoval::ItemRemoval(GUPnPServiceProxy *cds, std::string object_id, std::string shown_name,
                         std::function<void()> done, bool quiet)
    : cds_(GUPNP_SERVICE_PROXY(g_object_ref(cds))), object_id_(std::move(object_id)),
      shown_name_(std::move(shown_name)), done_(std::move(done)), quiet_(quiet)
{
    send();
}

ItemRemoval::~ItemRemoval()
{
    g_clear_handle_id(&retry_, g_source_remove);
}

gboolean ItemRemoval::retry_cb(gpointer data)
{
    auto *self = static_cast<ItemRemoval *>(data);
    self->retry_ = 0;
    self->send();
    return G_SOURCE_REMOVE;
}

void ItemRemoval::send()
{
    tries_++;
    send_action(cds_.get(), "DestroyObject", {{"ObjectID", object_id_}},
                AnswerSubject{shown_name_, ""}, calls_.cancellable(),
                [this](const SoapAnswer *, GError **error) { answered(*error); });
}

// The last thing it does: done may destroy it.
void ItemRemoval::answered(const GError *error)
{
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TOO_MANY_OPEN_FILES) && tries_ < MOST_TRIES) {
        g_debug("No descriptor to remove the item of %s: trying again", shown_name_.c_str());
        retry_ = named_source(g_timeout_add(RETRY_MS, retry_cb, this), "item-removal-retry");
        return;
    }
    if (error != nullptr && quiet_)
        g_debug("The dropped item of %s was not removed: %s", shown_name_.c_str(),
                one_line_text(error->message).c_str());
    else if (error != nullptr && !report_bound_passed(error))
        report_error(_("Failed to remove the unfinished item of %s: %s"), shown_name_.c_str(),
                     one_line_text(error->message).c_str());
    std::function<void()> done = std::move(done_);
    done();
}
