// SPDX-License-Identifier: GPL-2.0-or-later
// What kind of media a file is, told from its name, and what kinds a
// container takes.
#include "media-kind.h"

#include "terminal-text.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Tells a file's MIME type from its name, finds the UPnP class to upload it as, and puts a
// container's create classes into words. CLASS_TABLE drives the choice of class and KINDS the
// wording, with is_class_or_below() matching classes against the latter. Both tables are constant
// and nothing else is shared. A new kind of media needs a row in each, or it is uploaded but shown
// by its raw class name.
struct ClassRule {
    const char *pattern;
    const char *upnp_class;
};

constexpr ClassRule CLASS_TABLE[] = {
    {"audio/*", "object.item.audioItem.musicTrack"},
    {"video/*", "object.item.videoItem"},
    {"image/*", "object.item.imageItem"},
};

struct Kind {
    const char *class_prefix;
    const char *name;
};

// In the order they are shown.
constexpr Kind KINDS[] = {
    {"object.item.audioItem", "audio"},
    {"object.item.imageItem", "image"},
    {"object.item.videoItem", "video"},
    {"object.container", "containers"},
};

}  // namespace

bool is_class_or_below(const char *upnp_class, const char *prefix)
{
    // When the first length characters match, upnp_class is at least that long, so reading the
    // character at length stays within the string or on its end.
    const size_t length = strlen(prefix);
    return strncmp(upnp_class, prefix, length) == 0 &&
           (upnp_class[length] == '\0' || upnp_class[length] == '.');
}

const char *upnp_class_for_mime_type(const char *mime_type)
{
    if (mime_type == nullptr)
        return nullptr;
    for (const auto &rule : CLASS_TABLE)
        if (g_pattern_match_simple(rule.pattern, mime_type))
            return rule.upnp_class;
    return nullptr;
}

std::vector<const char *> upload_classes()
{
    std::vector<const char *> classes;
    for (const auto &rule : CLASS_TABLE)
        classes.push_back(rule.upnp_class);
    return classes;
}

// The caller frees the result with g_free(). It may be nullptr, which upnp_class_for_mime_type()
// accepts.
char *guess_mime_type(const char *path)
{
    g_autofree char *content_type = g_content_type_guess(path, nullptr, 0, nullptr);
    return g_content_type_get_mime_type(content_type);
}

// Known kinds come first, once each and in table order, then the other classes as they came,
// without duplicates. Thus musicTrack, object.item and videoItem give "audio, video, object.item".
std::string accepted_kinds(const std::vector<CreateClass> &create_classes)
{
    std::vector<std::string> kinds;
    std::vector<std::string> others;
    for (const Kind &kind : KINDS)
        if (std::any_of(
                create_classes.begin(), create_classes.end(), [&](const CreateClass &create_class) {
                    return is_class_or_below(create_class.upnp_class.c_str(), kind.class_prefix);
                }))
            kinds.emplace_back(kind.name);
    for (const CreateClass &create_class : create_classes) {
        const char *upnp_class = create_class.upnp_class.c_str();
        const bool known = std::any_of(std::begin(KINDS), std::end(KINDS), [&](const Kind &kind) {
            return is_class_or_below(upnp_class, kind.class_prefix);
        });
        std::string shown = one_line_text(upnp_class);
        if (!known && std::find(others.begin(), others.end(), shown) == others.end())
            others.push_back(std::move(shown));
    }
    kinds.insert(kinds.end(), others.begin(), others.end());
    if (kinds.empty())
        return "anything";
    std::string text = kinds.front();
    for (auto at = kinds.begin() + 1; at != kinds.end(); ++at)
        text += ", " + *at;
    return text;
}
