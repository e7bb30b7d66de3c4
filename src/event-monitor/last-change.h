// SPDX-License-Identifier: GPL-2.0-or-later
// LastChange opened up (--expand): an <Event> document of AVTransport or
// RenderingControl, each element inside an InstanceID one change. The
// ContentDirectory's LastChange, a <StateEvent> of object changes, has no
// instances: it is printed whole.
//
// Read as a stream: a LastChange of hundreds of thousands of changes would
// cost hundreds of megabytes as a tree.
#pragma once

#include "xml-owned.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <libxml/xmlreader.h>

struct Change {
    std::string variable;
    std::optional<std::string> value;  // its val, if it has one
    std::string instance_id;
    std::vector<std::pair<std::string, std::string>> attributes;  // but val, in order
};

// Whether the value is an <Event> document of InstanceIDs, whose changes
// a LastChangeReader can give.
bool is_last_change_document(std::string_view value);

// Whether the value is the ContentDirectory's LastChange: its root a
// <StateEvent> of the namespace urn:schemas-upnp-org:av:cds-event.
bool is_content_directory_last_change(std::string_view value);

// The changes of a LastChange document, one after the other, in document
// order. The value must outlive the reader.
class LastChangeReader {
public:
    explicit LastChangeReader(std::string_view value);

    // The next change; nothing after the last.
    std::optional<Change> next();

private:
    OwnedXmlReader reader_;
    std::string instance_id_;
};
