// SPDX-License-Identifier: GPL-2.0-or-later
// One description fetch: what it holds while under way, and where it goes.
#include "description-record.h"

FetchPlace place_of(SoupMessage *message)
{
    GUri *uri = soup_message_get_uri(message);
    const char *host = g_uri_get_host(uri);
    int port = g_uri_get_port(uri);
    if (port < 0)
        port = g_str_equal(g_uri_get_scheme(uri), "https") ? 443 : 80;
    return {host, std::string(g_uri_get_scheme(uri)) + "://" + host + ":" + std::to_string(port)};
}
