// SPDX-License-Identifier: GPL-2.0-or-later
// libxml2's documents, parser contexts, readers and strings held by C++
// objects, freed when their holder goes.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlreader.h>

#include <memory>

struct XmlDocFree {
    void operator()(xmlDoc *document) const { xmlFreeDoc(document); }
};
using OwnedXmlDoc = std::unique_ptr<xmlDoc, XmlDocFree>;

struct XmlParserFree {
    void operator()(xmlParserCtxt *context) const { xmlFreeParserCtxt(context); }
};
using OwnedXmlParser = std::unique_ptr<xmlParserCtxt, XmlParserFree>;

struct XmlReaderFree {
    void operator()(xmlTextReader *reader) const { xmlFreeTextReader(reader); }
};
using OwnedXmlReader = std::unique_ptr<xmlTextReader, XmlReaderFree>;

struct XmlTextFree {
    void operator()(xmlChar *text) const { xmlFree(text); }
};
using OwnedXmlText = std::unique_ptr<xmlChar, XmlTextFree>;
