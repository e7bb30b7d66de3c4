// SPDX-License-Identifier: GPL-2.0-or-later
// The start of both programs: the name their messages carry, and the
// user's language.
#pragma once

// Sets the program's name (report_error, --version and GLib's own
// messages say it) and the translations; the first call of main.
void set_up_program(const char *name);
