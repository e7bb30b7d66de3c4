// SPDX-License-Identifier: GPL-2.0-or-later
// LastChange opened up (--expand), read as a stream.
#include "last-change.h"

#include <climits>
#include <cstring>

namespace {

// Depths of the document's elements.
constexpr int EVENT_DEPTH = 0;
constexpr int INSTANCE_DEPTH = 1;
constexpr int CHANGE_DEPTH = 2;

constexpr char CONTENT_DIRECTORY_EVENTS[] = "urn:schemas-upnp-org:av:cds-event";

// The length is passed to libxml2 as an int, so a larger value gets no reader; everything that
// uses the result has to cope with nullptr. No network access is allowed while parsing.
xmlTextReader *new_reader(std::string_view value)
{
    if (value.size() > size_t(INT_MAX))
        return nullptr;
    return xmlReaderForMemory(value.data(), int(value.size()), nullptr, nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
}

// Null becomes an empty string, so the result can go straight to strcmp or into a std::string.
const char *text(const xmlChar *chars)
{
    return chars != nullptr ? reinterpret_cast<const char *>(chars) : "";
}

bool named(xmlTextReader *reader, const char *name)
{
    // The local name leaves out any namespace prefix. On an attribute it is the attribute's name,
    // which change_at relies on.
    return std::strcmp(text(xmlTextReaderConstLocalName(reader)), name) == 0;
}

// The val of an element, without a namespace as the document writes it.
std::optional<std::string> val_of(xmlTextReader *reader)
{
    xmlChar *value = xmlTextReaderGetAttribute(reader, BAD_CAST "val");
    if (value == nullptr)
        return std::nullopt;
    // libxml2 hands over an allocated string here, unlike the Const calls, so it is copied and
    // freed.
    std::string copy = text(value);
    xmlFree(value);
    return copy;
}

// Expects the reader on an element, whose name is taken before the reader moves on to its
// attributes. An element Volume with channel="Master" and val="20" gives the variable Volume, the
// value 20 and one attribute, channel.
Change change_at(xmlTextReader *reader, const std::string &instance_id)
{
    Change change{text(xmlTextReaderConstLocalName(reader)), std::nullopt, instance_id, {}};
    while (xmlTextReaderMoveToNextAttribute(reader) == 1) {
        // The reader lists xmlns declarations among the attributes; they are no part of the
        // change.
        if (xmlTextReaderIsNamespaceDecl(reader) == 1)
            continue;
        std::string value = text(xmlTextReaderConstValue(reader));
        if (named(reader, "val"))
            change.value = std::move(value);
        else
            change.attributes.emplace_back(text(xmlTextReaderConstLocalName(reader)),
                                           std::move(value));
    }
    xmlTextReaderMoveToElement(reader);
    return change;
}

bool is_element(xmlTextReader *reader)
{
    return xmlTextReaderNodeType(reader) == XML_READER_TYPE_ELEMENT;
}

}  // namespace

// Reads to the very end, since an error may come late: only a final status of 0 means the whole
// document parsed. An Event without any InstanceID passes, and what lies inside the instances is
// not checked by name.
bool is_last_change_document(std::string_view value)
{
    OwnedXmlReader reader(new_reader(value));
    if (!reader)
        return false;
    bool root_seen = false;
    int status;
    while ((status = xmlTextReaderRead(reader.get())) == 1) {
        if (!is_element(reader.get()))
            continue;
        int depth = xmlTextReaderDepth(reader.get());
        if (depth == EVENT_DEPTH) {
            if (!named(reader.get(), "Event"))
                return false;
            root_seen = true;
        } else if (depth == INSTANCE_DEPTH &&
                   (!named(reader.get(), "InstanceID") || !val_of(reader.get()))) {
            return false;
        }
    }
    // A document cut off or not well formed is no document at all.
    return status == 0 && root_seen;
}

bool is_content_directory_last_change(std::string_view value)
{
    OwnedXmlReader reader(new_reader(value));
    if (!reader)
        return false;
    while (xmlTextReaderRead(reader.get()) == 1) {
        // The first element is the root and decides alone; nothing after it is read.
        if (is_element(reader.get()))
            return named(reader.get(), "StateEvent") &&
                   std::strcmp(text(xmlTextReaderConstNamespaceUri(reader.get())),
                               CONTENT_DIRECTORY_EVENTS) == 0;
    }
    return false;
}

LastChangeReader::LastChangeReader(std::string_view value) : reader_(new_reader(value)) {}

// Each call reads on from where the last one stopped, and instance_id_ carries over between calls,
// so a change gets the id of the InstanceID before it. No reader, a parse error and the end of the
// document all give nothing.
std::optional<Change> LastChangeReader::next()
{
    xmlTextReader *reader = reader_.get();
    while ((reader != nullptr) && xmlTextReaderRead(reader) == 1) {
        if (!is_element(reader))
            continue;
        int depth = xmlTextReaderDepth(reader);
        // Only depth counts here, not the element's name; is_last_change_document is what tests
        // the names. Elements deeper than a change are passed over.
        if (depth == INSTANCE_DEPTH)
            instance_id_ = val_of(reader).value_or("");
        else if (depth == CHANGE_DEPTH)
            return change_at(reader, instance_id_);
    }
    return std::nullopt;
}
