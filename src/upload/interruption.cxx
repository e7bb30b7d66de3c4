// SPDX-License-Identifier: GPL-2.0-or-later
// A run asked to stop (SIGINT, SIGTERM, SIGHUP): what the server holds of
// the file in hand is wound down, within a bound, and no other file starts.
#include "run.h"

#include "error-report.h"
#include "named-source.h"
#include "terminal-text.h"

#include <glib/gi18n.h>
#include <utility>

// The transfer is stopped and its item removed by the usual steps: the end
// of the transfer removes the item, and the end of the file, seeing the
// request, ends the run. A server that has gone cannot be asked anything.
void Run::interrupt(int signum)
{
    if (loop_.over())
        return;
    if (interrupted_by_ != 0) {
        end(ExitStatus::NOT_UPLOADED);
        return;
    }
    interrupted_by_ = signum;
    wind_down_timer_ = named_source(
        g_timeout_add_seconds(WIND_DOWN_SECONDS, wind_down_over_cb, this), "wind-down");
    if (!presence_.away() && transfer_) {
        transfer_->interrupt();
        return;
    }
    // The answer to CreateObject or DestroyObject comes first.
    if (!presence_.away() && item_in_hand())
        return;
    if (transfer_)
        transfer_->abandon(_("interrupted"));
    end(ExitStatus::NOT_UPLOADED);
}

bool Run::item_in_hand() const
{
    return creating_item_ || (item_ && !item_->id.empty() && removing_item_);
}

// A server that does not answer holds up the end for WIND_DOWN_SECONDS at
// most.
gboolean Run::wind_down_over_cb(gpointer data)
{
    auto *self = static_cast<Run *>(data);
    self->wind_down_timer_ = 0;
    if (self->creating_item_ || (self->item_ && !self->item_->id.empty()))
        report_error(_("MediaServer %s did not answer within %u s; the unfinished item of %s may "
                       "stay on it"),
                     one_line_text(self->target_.udn().c_str()).c_str(), WIND_DOWN_SECONDS,
                     self->shown_name_.c_str());
    self->end(ExitStatus::NOT_UPLOADED);
    return G_SOURCE_REMOVE;
}
