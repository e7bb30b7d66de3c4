// SPDX-License-Identifier: GPL-2.0-or-later
// One description fetch: what it holds while under way, and what its bytes
// make.
#include "description-record.h"

#include <glib/gi18n.h>
#include <libgupnp/gupnp.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <memory>

#include "shown-url.h"

namespace {

struct ContextFree {
    void operator()(xmlParserCtxt *context) const { xmlFreeParserCtxt(context); }
};

// The parser stops at its depth limit and keeps what it has read: the
// devices nested deeper (past 127 embedded levels) are not in the
// document, which is said.
void tell_if_cut_off(const xmlParserCtxt *context, const std::string &url)
{
    if (context->errNo == XML_ERR_INTERNAL_ERROR && context->wellFormed == 0)
        g_log(G_LOG_DOMAIN, G_LOG_LEVEL_WARNING,
              _("The description at %s nests its elements deeper than %u levels, as far as "
                "the XML parser reads: the devices and services deeper down are left out"),
              shown_url(url).c_str(), xmlParserMaxDepth);
}

}  // namespace

xmlDoc *DescriptionRecord::parse(GError **error) const
{
    // As GUPnP reads them: devices write sloppy XML. Nothing is loaded from
    // the network on the document's say.
    std::unique_ptr<xmlParserCtxt, ContextFree> context(xmlNewParserCtxt());
    xmlDoc *document =
        context ? xmlCtxtReadMemory(context.get(), reinterpret_cast<const char *>(bytes->data),
                                    int(bytes->len), url.c_str(), nullptr,
                                    XML_PARSE_RECOVER | XML_PARSE_NONET)
                : nullptr;
    if (document == nullptr)
        g_set_error(error, GUPNP_XML_ERROR, GUPNP_XML_ERROR_PARSE, _("%s: not XML"),
                    shown_url(url).c_str());
    else
        tell_if_cut_off(context.get(), url);
    return document;
}

GError *DescriptionRecord::error_naming(const GError *error) const
{
    return g_error_new(error->domain, error->code, "%s: %s", shown_url(url).c_str(),
                       error->message);
}

FetchPlace place_of(SoupMessage *message)
{
    GUri *uri = soup_message_get_uri(message);
    const char *host = g_uri_get_host(uri);
    int port = g_uri_get_port(uri);
    if (port < 0)
        port = g_str_equal(g_uri_get_scheme(uri), "https") ? 443 : 80;
    return {host, std::string(g_uri_get_scheme(uri)) + "://" + host + ":" + std::to_string(port)};
}
