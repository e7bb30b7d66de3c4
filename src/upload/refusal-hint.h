// SPDX-License-Identifier: GPL-2.0-or-later
// Hints for the user when the server refuses to create items: how to find a
// container that takes them, or that the server takes none at all.
#pragma once

#include "destination-choice.h"

#include <optional>
#include <string>

class RefusalHint {
public:
    // The root's children the automatic choice chooses from: whether any
    // of them takes a media file.
    void note_root(const RootChildren &root);
    // The server is a Rygel: its setting is named.
    void note_rygel(bool rygel) { rygel_ = rygel; }
    // The destination the automatic choice took for the next item.
    void note_automatic_choice(const Destination &chosen) { chosen_ = chosen; }
    // After CreateObject into container_id failed for reason (the server's
    // words): once per run, tells the user how to find a container that
    // works.
    void after_refusal(const char *udn, const std::string &container_id, const std::string &reason);
    // The server made an item: it takes uploads.
    void note_item_made() { item_made_ = true; }
    // At the end of the run: when every container tried refused its items
    // as "not allowed", or the server has no folder for them and refused to
    // pick one itself, says that it may have uploads switched off.
    void at_end() const;

private:
    std::optional<Destination> chosen_;
    std::string udn_;
    bool rygel_ = false;
    bool root_has_folder_ = true;
    // DLNA.ORG_AnyContainer was refused where no folder of the root takes
    // the item.
    bool no_folder_refused_ = false;
    bool hinted_ = false;
    bool item_made_ = false;
    bool refused_ = false;
    bool all_not_allowed_ = true;
};

// Whether a refusal says that creating the item is not allowed (Rygel's
// "Object creation in 0 not allowed"), in any case.
bool says_not_allowed(const std::string &reason);

// Whether a model name is Rygel's.
bool is_rygel(const std::string &model_name);

// "MediaServer UDN has no folder that takes new items: uploads are likely
// switched off in its settings", Rygel's setting named for a Rygel.
std::string no_folder_text(const char *udn, bool rygel);
