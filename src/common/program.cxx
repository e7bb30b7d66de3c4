// SPDX-License-Identifier: GPL-2.0-or-later
// The start of both programs: the name their messages carry, the user's
// language, and no user settings.
#include "program.h"

#include "translations.h"

#include <glib.h>

void set_up_program(const char *name)
{
    g_set_prgname(name);
    set_up_translations();
    // Neither program reads the user's settings. GIO's proxy resolver of
    // a GNOME desktop would read them through dconf, which complains on
    // standard error where HOME cannot be written (a service user); UPnP
    // goes to the local network directly anyway.
    g_setenv("GSETTINGS_BACKEND", "memory", FALSE);
}
