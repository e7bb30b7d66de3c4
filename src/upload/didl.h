// SPDX-License-Identifier: GPL-2.0-or-later
// DIDL-Lite documents: the item we send, and what the server's answers hold.
#pragma once

#include "media-kind.h"

#include <glib.h>

#include <optional>
#include <string>
#include <vector>

// The text as an XML document can carry it: bytes that are not UTF-8 and the
// control characters XML 1.0 has no room for become U+FFFD, as a file
// manager shows them. A server refuses the whole item otherwise.
std::string xml_text(const char *text);

// The title of the file's item: title when given, else the file's name, as
// the item's document carries it.
std::string item_title(const char *path, const char *title);

// The DIDL-Lite document that describes the file as a new item; nullptr when
// the writer gives none.
char *item_document(const char *path, const char *title, const char *container_id,
                    const char *mime_type, const char *upnp_class);

// The DIDL-Lite document of a new container of upnp_class titled title
// (as xml_text gives it) in parent_id; nullptr when the writer gives none.
char *container_document(const char *title, const char *parent_id, const char *upnp_class);

// The item a CreateObject answer describes.
struct NewItem {
    std::string id;
    // Empty when no item carries one.
    std::string import_uri;
};

// The first item whose first resource carries an import URI, with its id;
// without such an item, the first item's id and no URI. On a parse failure
// *error is set and whatever was found before it is returned.
NewItem new_item_from_didl(const char *didl, GError **error);

// A container as a Browse answer shows it.
struct ContainerEntry {
    std::string id;
    bool has_id;
    std::string title;  // empty when it has none
    bool has_title;
    bool restricted;
    gint child_count;                         // -1 when the server does not say
    std::vector<CreateClass> create_classes;  // empty when it names none
};

// The containers of a Browse answer, in order. On a parse failure *error is
// set and those read before it are returned.
std::vector<ContainerEntry> containers_from_didl(const char *didl, GError **error);

// The same for the answer of a Browse of a container's children, where a
// document without any (GUPnP-AV's "empty node") is no failure.
std::vector<ContainerEntry> children_from_didl(const char *didl, GError **error);

// An item as a Browse answer shows it: its title, and the sizes its
// resources state (res@size).
struct ItemEntry {
    std::string title;
    std::vector<guint64> sizes;
};

// The objects of one page of a Browse of a container's children.
struct ChildrenPage {
    std::vector<ContainerEntry> containers;
    std::vector<ItemEntry> items;
};

// The containers and items of a Browse answer, in order; a document without
// any is no failure. On a parse failure *error is set and those read before
// it are returned.
ChildrenPage children_page_from_didl(const char *didl, GError **error);

// Whether a new item may go into the container.
bool takes_new_items(const ContainerEntry &container);
