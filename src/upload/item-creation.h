// Creating the item for one file on the MediaServer (CreateObject).
#pragma once

#include <libgupnp/gupnp.h>

#include <string>

void create_item(const char *path, const char *title, GUPnPServiceProxy *cds, const char *container_id);

// The UPnP class of a MIME type, or nullptr for types that are not uploaded.
const char *upnp_class_for_mime_type(const char *mime_type);

// The MIME type guessed from the file name alone; the file is not opened.
char *guess_mime_type(const char *path);

// The text as an XML document can carry it: bytes that are not UTF-8 and the
// control characters XML 1.0 has no room for become U+FFFD, as a file
// manager shows them. A server refuses the whole item otherwise.
std::string xml_text(const char *text);

// The DIDL-Lite document that describes the file as a new item; nullptr when
// the writer gives none.
char *item_document(const char *path, const char *title, const char *container_id,
                    const char *mime_type, const char *upnp_class);

// The import URI of the first item whose first resource carries one. On a
// parse failure *error is set and whatever was found before it is returned.
char *import_uri_from_didl(const char *didl, GError **error);
