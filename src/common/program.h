// SPDX-License-Identifier: GPL-2.0-or-later
// The start of both programs: the name their messages carry, the user's
// language, and no user settings.
#pragma once

// Sets the program's name (report_error, --version and GLib's own
// messages say it) and the translations, and keeps GIO from the user's
// settings (GSETTINGS_BACKEND=memory, unless set); the first call of main.
void set_up_program(const char *name);
