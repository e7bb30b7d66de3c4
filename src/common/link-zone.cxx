// SPDX-License-Identifier: GPL-2.0-or-later
// The zone a peer's link-local URL is connected to through.
#include "link-zone.h"

#include <libsoup/soup.h>

#include <cstring>

std::string zoned_url(GUPnPContext *context, const char *url)
{
    g_autoptr(GUri) uri = g_uri_parse(url, GUriFlags(SOUP_HTTP_URI_FLAGS), nullptr);
    const char *host = uri != nullptr ? g_uri_get_host(uri) : nullptr;
    // GUPnP warns of a URL of the other family than the context's: such a
    // one has no zone of ours anyway.
    if (host == nullptr || std::strchr(host, '%') != nullptr ||
        gssdp_client_get_family(GSSDP_CLIENT(context)) != G_SOCKET_FAMILY_IPV6)
        return url;
    g_autoptr(GInetAddress) address = g_inet_address_new_from_string(host);
    if (address == nullptr || g_inet_address_get_is_link_local(address) == 0)
        return url;
    g_autofree char *zoned = gupnp_context_rewrite_uri(context, url);
    return zoned != nullptr ? zoned : url;
}
