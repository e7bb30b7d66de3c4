// SPDX-License-Identifier: GPL-2.0-or-later
// Hints for the user when the server refuses to create items: how to find a
// container that takes them, or that the server takes none at all.
#pragma once

#include "destination-choice.h"

#include <optional>
#include <string>

class RefusalHint {
public:
    // The destination the automatic choice took for the next item.
    void note_automatic_choice(const Destination &chosen) { chosen_ = chosen; }
    // After CreateObject into container_id failed for reason (the server's
    // words): once per run, tells the user how to find a container that
    // works.
    void after_refusal(const char *udn, const std::string &container_id, const std::string &reason);
    // The server made an item: it takes uploads.
    void note_item_made() { item_made_ = true; }
    // At the end of the run: when every container tried refused its items
    // as "not allowed", says that the server may have uploads switched off.
    void at_end() const;

private:
    std::optional<Destination> chosen_;
    bool hinted_ = false;
    bool item_made_ = false;
    bool refused_ = false;
    bool all_not_allowed_ = true;
};

// Whether a refusal says that creating the item is not allowed (Rygel's
// "Object creation in 0 not allowed"), in any case.
bool says_not_allowed(const std::string &reason);
