// SPDX-License-Identifier: GPL-2.0-or-later
// What kind of media a file is, told from its name, and what kinds a
// container takes.
#pragma once

#include <glib.h>

#include <string>
#include <vector>

// One upnp:createClass of a container: items of upnp_class may be created
// in it, and of the classes derived from it when include_derived.
struct CreateClass {
    std::string upnp_class;
    bool include_derived;
};

// The UPnP class of a MIME type, or nullptr for types that are not uploaded.
const char *upnp_class_for_mime_type(const char *mime_type);

// The classes upnp_class_for_mime_type gives: one per kind of media the
// tool uploads.
std::vector<const char *> upload_classes();

// Whether upnp_class is the class prefix or one derived from it
// ("object.item.audioItem.musicTrack" is below "object.item.audioItem",
// "object.item.audioItemX" is not).
bool is_class_or_below(const char *upnp_class, const char *prefix);

// The MIME type guessed from the file name alone; the file is not opened.
char *guess_mime_type(const char *path);

// What a container's upnp:createClass entries let it take, as "audio,
// image, video"; "anything" when there are none.
std::string accepted_kinds(const std::vector<CreateClass> &create_classes);
