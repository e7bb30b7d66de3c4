// SPDX-License-Identifier: GPL-2.0-or-later
// Reading the root container's children, among which the destinations are
// chosen.
#pragma once

#include "destination-choice.h"
#include "soap-call.h"

#include <libgupnp/gupnp.h>

#include <functional>
#include <optional>
#include <string>

constexpr char ROOT_CONTAINER_ID[] = "0";

// The arguments of a Browse for the direct children of a container, from
// the child at start on: count of them, or all that the server gives for 0.
SoapArguments browse_arguments(const std::string &container_id, guint start, guint count = 0);

// The Result of a Browse answer; nullptr with *error set when the call
// failed or the answer has none.
const char *browse_result(const SoapAnswer *answer, GError **error);

// Says that the container could not be browsed, unless a bound passed,
// which has been said.
void report_browse_failure(const std::string &container_id, const GError *error);

// A count of a Browse answer (NumberReturned, TotalMatches); 0 when it is
// missing or no number.
guint browse_count(const char *text);

// Browses the root container's children once and calls done with them, or
// with nothing (the failure has been reported); not at all when the
// Browse is cancelled.
void browse_root(GUPnPServiceProxy *cds, GCancellable *cancellable,
                 std::function<void(std::optional<RootChildren>)> done);
