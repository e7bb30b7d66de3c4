// SPDX-License-Identifier: GPL-2.0-or-later
#include "program.h"

#include "translations.h"

#include <glib.h>

void set_up_program(const char *name)
{
    g_set_prgname(name);
    set_up_translations();
}
