// SPDX-License-Identifier: GPL-2.0-or-later
// A hint for the user when the container the tool chose itself takes no items.
#pragma once

#include "destination-choice.h"

#include <optional>

class RefusalHint {
public:
    // The destination the automatic choice took for the next item.
    void note_automatic_choice(const Destination &chosen) { chosen_ = chosen; }
    // After CreateObject failed: once per run, and only when the container
    // was the automatic choice, tells the user how to find one that works.
    void after_refusal(const char *udn);

private:
    std::optional<Destination> chosen_;
    bool hinted_ = false;
};
