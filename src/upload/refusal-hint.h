// SPDX-License-Identifier: GPL-2.0-or-later
// A hint for the user when the container the tool chose itself takes no items.
#pragma once

#include <optional>
#include <string>

class RefusalHint {
public:
    // The title of the container that the automatic choice took.
    void note_automatic_choice(const std::string &title) { chosen_title_ = title; }
    // After CreateObject failed: once per run, and only when the container
    // was the automatic choice, tells the user how to find one that works.
    void after_refusal(const char *udn);

private:
    std::optional<std::string> chosen_title_;
    bool hinted_ = false;
};
