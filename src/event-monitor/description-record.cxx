// SPDX-License-Identifier: GPL-2.0-or-later
// One description fetch: what it holds while under way, and what its bytes
// make.
#include "description-record.h"

#include <glib/gi18n.h>
#include <libgupnp/gupnp.h>
#include <libxml/parser.h>

xmlDoc *DescriptionRecord::parse(GError **error) const
{
    // As GUPnP reads them: devices write sloppy XML. Nothing is loaded from
    // the network on the document's say.
    xmlDoc *document = xmlReadMemory(reinterpret_cast<const char *>(bytes->data), int(bytes->len),
                                     url.c_str(), nullptr, XML_PARSE_RECOVER | XML_PARSE_NONET);
    if (document == nullptr)
        g_set_error(error, GUPNP_XML_ERROR, GUPNP_XML_ERROR_PARSE, _("%s: not XML"), url.c_str());
    return document;
}

GError *DescriptionRecord::error_naming(const GError *error) const
{
    return g_error_new(error->domain, error->code, "%s: %s", url.c_str(), error->message);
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
