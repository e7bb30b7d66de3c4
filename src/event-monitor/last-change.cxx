// SPDX-License-Identifier: GPL-2.0-or-later
// LastChange opened up (--expand).
#include "last-change.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>

namespace {

struct DocFree {
    void operator()(xmlDoc *doc) const { xmlFreeDoc(doc); }
};

const char *text(const xmlChar *chars)
{
    return reinterpret_cast<const char *>(chars);
}

bool is_element(const xmlNode *node, const char *name)
{
    return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST name) == 0;
}

std::optional<std::string> attribute(const xmlNode *node, const char *name)
{
    xmlChar *value = xmlGetNoNsProp(node, BAD_CAST name);
    if (!value)
        return std::nullopt;
    std::string copy = text(value);
    xmlFree(value);
    return copy;
}

std::string attribute_value(const xmlAttr *attr)
{
    xmlChar *value = xmlNodeListGetString(attr->doc, attr->children, 1);
    std::string copy = value ? text(value) : "";
    xmlFree(value);
    return copy;
}

Change change_of(const xmlNode *element, const std::string &instance_id)
{
    Change change{text(element->name), std::nullopt, instance_id, {}};
    for (const xmlAttr *attr = element->properties; attr; attr = attr->next) {
        if (xmlStrcmp(attr->name, BAD_CAST "val") == 0)
            change.value = attribute_value(attr);
        else
            change.attributes.emplace_back(text(attr->name), attribute_value(attr));
    }
    return change;
}

}  // namespace

std::optional<std::vector<Change>> parse_last_change(const std::string &value)
{
    std::unique_ptr<xmlDoc, DocFree> doc(
        xmlReadMemory(value.data(), int(value.size()), nullptr, nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    const xmlNode *root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (!root || !is_element(root, "Event"))
        return std::nullopt;
    std::vector<Change> changes;
    for (const xmlNode *instance = root->children; instance; instance = instance->next) {
        if (instance->type != XML_ELEMENT_NODE)
            continue;
        auto id = is_element(instance, "InstanceID") ? attribute(instance, "val") : std::nullopt;
        if (!id)
            return std::nullopt;
        for (const xmlNode *element = instance->children; element; element = element->next)
            if (element->type == XML_ELEMENT_NODE)
                changes.push_back(change_of(element, *id));
    }
    return changes;
}
