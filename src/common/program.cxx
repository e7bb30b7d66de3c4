// SPDX-License-Identifier: GPL-2.0-or-later
// The start of both programs: the name their messages carry, and the
// user's language.
#include "program.h"

#include "translations.h"

#include <glib.h>

void set_up_program(const char *name)
{
    g_set_prgname(name);
    set_up_translations();
}
