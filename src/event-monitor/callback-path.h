// SPDX-License-Identifier: GPL-2.0-or-later
// The paths our SUBSCRIBEs name for their NOTIFYs: "/gena/N", a number of
// its own for each subscription, so that a NOTIFY for one that has ended
// is told apart from one to a path that was never ours.
#pragma once

#include <glib.h>

#include <string>
#include <string_view>

// The path of subscription number (from 1 on).
std::string callback_path(guint64 number);

// The number of the subscription this path is of; 0 when it is no path of
// that form.
guint64 callback_number(std::string_view path);
