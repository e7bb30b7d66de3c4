// SPDX-License-Identifier: GPL-2.0-or-later
// A hint for the user when the container the tool chose itself takes no items.
#include "refusal-hint.h"

#include "terminal-text.h"

#include <glib.h>
#include <glib/gi18n.h>

void RefusalHint::after_refusal(const char *udn)
{
    if (!chosen_ || hinted_)
        return;
    hinted_ = true;
    if (chosen_->any_container()) {
        g_printerr(_("Hint: the server refused to pick a folder itself (DLNA.ORG_AnyContainer); "
                     "list its folders with --list -u %s and name one with -c\n"),
                   one_line_text(udn).c_str());
        return;
    }
    g_printerr(_("Hint: the server refused items in '%s'; list its folders with --list -u %s, "
                 "or try -c DLNA.ORG_AnyContainer\n"),
               one_line_text(chosen_->title.c_str()).c_str(), one_line_text(udn).c_str());
}
