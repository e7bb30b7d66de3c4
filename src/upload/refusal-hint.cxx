// SPDX-License-Identifier: GPL-2.0-or-later
#include "refusal-hint.h"

#include "terminal-text.h"

#include <glib.h>
#include <glib/gi18n.h>

void RefusalHint::after_refusal(const char *udn)
{
    if (!chosen_title_ || hinted_)
        return;
    hinted_ = true;
    g_printerr(_("Hint: the server refused items in '%s'; list its folders with --list -u %s, "
                 "or try -c DLNA.ORG_AnyContainer\n"),
               terminal_text(chosen_title_->c_str()).c_str(), terminal_text(udn).c_str());
}
