// SPDX-License-Identifier: GPL-2.0-or-later
// How the fixture's root devices answer SSDP searches.
#pragma once

#include <libgupnp/gupnp.h>

enum class SearchAnswers {
    library,  // GSSDP's own: each after a random delay within the search's MX
    at_once,  // every device of the process at once, in a shuffled order, as
              // devices that take no notice of MX do
    never,    // none: the devices are seen by their announcements only
};

// "library", "at-once" or "never"; false for anything else.
bool parse_search_answers(const char *text, SearchAnswers *answers);

// Takes the answers of a root device over from the library unless they are
// the library's. The device outlives the process's main loop.
void take_search_answers(GUPnPRootDevice *root, SearchAnswers answers);
