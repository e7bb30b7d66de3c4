// SPDX-License-Identifier: GPL-2.0-or-later
// What kind of media a file is, told from its name, and what kinds a
// container takes.
#pragma once

#include <glib.h>

#include <string>

// The UPnP class of a MIME type, or nullptr for types that are not uploaded.
const char *upnp_class_for_mime_type(const char *mime_type);

// The MIME type guessed from the file name alone; the file is not opened.
char *guess_mime_type(const char *path);

// What a container's upnp:createClass entries (a list of class strings)
// let it take, as "audio, image, video"; "anything" when there are none.
std::string accepted_kinds(GList *create_classes);
