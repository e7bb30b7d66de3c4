// SPDX-License-Identifier: GPL-2.0-or-later
// The answer an event message gets, by the UPnP eventing standard.
#pragma once

#include <string>

#include <glib.h>

#include "event-receiver.h"

// For a NOTIFY read whole, that came to the callback path of a
// subscription whose SID is live (empty while it has none): 400 without
// the headers of an event message or with a body that is no property set,
// 412 for another SID, 200 when it is to be printed.
guint answer_of(const std::string &live, const ReceivedRequest &request);
