// SPDX-License-Identifier: GPL-2.0-or-later
// The start of both programs: messages in the user's language and charset.
#pragma once

#include "config.h"

#include <glib/gi18n.h>

#include <clocale>

// Numbers stay as in C: no line a script reads (the event lines, the
// --list lines) may change with the locale.
inline void set_up_translations()
{
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
    bindtextdomain(GETTEXT_PACKAGE, LOCALEDIR);
    bind_textdomain_codeset(GETTEXT_PACKAGE, "UTF-8");
    textdomain(GETTEXT_PACKAGE);
}
