// SPDX-License-Identifier: GPL-2.0-or-later
// Addresses of our own as they stand in the URLs we hand to peers.
#include "url-host.h"

std::string url_host(std::string_view ip)
{
    if (ip.find(':') == std::string_view::npos)
        return std::string(ip);
    std::string_view bare = ip.substr(0, ip.find('%'));
    std::string host = "[";
    host += bare;
    host += ']';
    return host;
}

std::string http_url(std::string_view ip, guint port, std::string_view path)
{
    std::string url = "http://" + url_host(ip) + ":" + std::to_string(port);
    url += path;
    return url;
}
