// SPDX-License-Identifier: GPL-2.0-or-later
// The body of an event message: a property set of variables and values.
#include "property-set.h"

#include "xml-owned.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <string>

namespace {

// Names a context has kept across documents, at most: past them it is
// made anew, so that devices sending ever new names cannot grow it.
constexpr int MOST_KEPT_NAMES = 4096;

// One parser context for every event message (the main loop's alone): a
// new one for each cost a sixth of the parse.
xmlParserCtxt *parser_context()
{
    static OwnedXmlParser context;
    if (context && xmlDictSize(context->dict) > MOST_KEPT_NAMES)
        context.reset();
    if (!context)
        context.reset(xmlNewParserCtxt());
    return context.get();
}

bool is_element(const xmlNode *node, const char *name)
{
    return node->type == XML_ELEMENT_NODE &&
           xmlStrcmp(node->name, reinterpret_cast<const xmlChar *>(name)) == 0;
}

std::string content_of(const xmlNode *node)
{
    xmlChar *text = xmlNodeGetContent(node);
    std::string content = text != nullptr ? reinterpret_cast<const char *>(text) : "";
    xmlFree(text);
    return content;
}

// Whether a complaint of the parser tells of markup it had to mend, the
// value it reads then not the one sent. Not so: bytes that are not UTF-8,
// which it keeps as they came (libxml2 2.9 says so with
// XML_ERR_INVALID_CHAR, later versions with an error of its own); a
// namespace prefix not declared; a warning.
bool is_mended(const xmlError *error)
{
    bool not_utf8 = error->code == XML_ERR_INVALID_ENCODING ||
                    (error->code == XML_ERR_INVALID_CHAR && error->message != nullptr &&
                     g_str_has_prefix(error->message, "Input is not proper UTF-8") != 0);
    return error->level >= XML_ERR_ERROR && error->domain != XML_FROM_NAMESPACE && !not_utf8;
}

// Every error of a parse, as it comes; the context's _private is the
// faults of the body being read.
void note_error_cb(void *context, xmlError *error)
{
    auto *faults =
        static_cast<PropertySetFaults *>(static_cast<xmlParserCtxt *>(context)->_private);
    if (faults != nullptr && is_mended(error))
        faults->not_well_formed = true;
}

// The body without its NUL bytes, where it has any: at a NUL the parser
// stops, and every later property would be lost.
std::string_view without_nul_bytes(std::string_view body, std::string &copy)
{
    if (body.find('\0') == std::string_view::npos)
        return body;
    copy.assign(body);
    std::erase(copy, '\0');
    return copy;
}

}  // namespace

bool parse_property_set(std::string_view body, Properties *properties, PropertySetFaults *faults)
{
    if (body.empty() || body.size() > G_MAXINT)
        return false;
    std::string copy;
    std::string_view readable = without_nul_bytes(body, copy);
    PropertySetFaults found{.nul_bytes = readable.size() != body.size()};
    // Nothing is fetched on a device's word. Recovering, the parser keeps
    // the bytes of a value that is not valid UTF-8 as they came, and reads
    // on past markup that is not well-formed, which is noted.
    xmlParserCtxt *context = parser_context();
    if (context == nullptr)
        return false;
    context->sax->serror = note_error_cb;
    context->_private = &found;
    OwnedXmlDoc doc(xmlCtxtReadMemory(
        context, readable.data(), int(readable.size()), nullptr, nullptr,
        XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    context->_private = nullptr;
    const xmlNode *root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if ((root == nullptr) || !is_element(root, "propertyset"))
        return false;
    *faults = found;
    for (const xmlNode *property = root->children; property != nullptr; property = property->next) {
        if (!is_element(property, "property"))
            continue;
        for (const xmlNode *variable = property->children; variable != nullptr;
             variable = variable->next)
            if (variable->type == XML_ELEMENT_NODE)
                properties->emplace_back(reinterpret_cast<const char *>(variable->name),
                                         content_of(variable));
    }
    return true;
}
