// SPDX-License-Identifier: GPL-2.0-or-later
// URLs that peers give: whether they can be fetched, how our side connects
// to them, and how they are printed.
#include "peer-url.h"

#include <glib/gi18n.h>
#include <libsoup/soup.h>

#include <cstring>

namespace {

bool is_http(const char *scheme)
{
    return g_strcmp0(scheme, "http") == 0 || g_strcmp0(scheme, "https") == 0;
}

// An IPv6 address of the link-local range, zone or not.
bool is_link_local(const char *host)
{
    if (host == nullptr || std::strchr(host, ':') == nullptr)
        return false;
    std::string bare(host, std::strcspn(host, "%"));
    g_autoptr(GInetAddress) address = g_inet_address_new_from_string(bare.c_str());
    return address != nullptr && g_inet_address_get_is_link_local(address) != FALSE;
}

}  // namespace

std::optional<std::string> fetch_refusal(const char *url)
{
    g_autoptr(GUri) uri = g_uri_parse(url, GUriFlags(SOUP_HTTP_URI_FLAGS), nullptr);
    if (uri == nullptr)
        return std::string(_("not a URL"));
    if (!is_http(g_uri_get_scheme(uri)))
        return std::string(_("not an HTTP URL"));
    const char *host = g_uri_get_host(uri);
    if (host == nullptr || *host == '\0')
        return std::string(_("no host"));
    return std::nullopt;
}

// Taken apart by hand rather than by a URL parser: a URL too broken to
// parse may carry a password all the same.

std::string shown_url(std::string_view url)
{
    size_t authority = url.find("://");
    if (authority == std::string_view::npos)
        return std::string(url);
    authority += 3;
    size_t end = url.find_first_of("/?#", authority);
    std::string_view host_part = url.substr(authority, end - authority);
    size_t at = host_part.rfind('@');
    if (at == std::string_view::npos)
        return std::string(url);
    std::string shown(url.substr(0, authority));
    shown += url.substr(authority + at + 1);
    return shown;
}

std::string url_on_interface(const char *url, const char *interface)
{
    g_autoptr(GUri) uri = g_uri_parse(url, GUriFlags(SOUP_HTTP_URI_FLAGS), nullptr);
    const char *host = uri != nullptr ? g_uri_get_host(uri) : nullptr;
    if (interface == nullptr || *interface == '\0' || !is_link_local(host))
        return url;
    std::string zoned(host, std::strcspn(host, "%"));
    zoned += '%';
    zoned += interface;
    g_autoptr(GUri) on_interface = soup_uri_copy(uri, SOUP_URI_HOST, zoned.c_str(), SOUP_URI_NONE);
    g_autofree char *text = g_uri_to_string(on_interface);
    return text;
}
