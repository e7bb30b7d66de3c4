// SPDX-License-Identifier: GPL-2.0-or-later
// Which LOCATIONs of announced root devices are fetched.
//
// GUPnP cannot make a callback URL for an IPv6 device on an IPv4 context
// (nor the other way round): such a device could never be subscribed to,
// and would be tried again for ever.
#include "location-check.h"

#include <glib/gi18n.h>
#include <libsoup/soup.h>

#include <cstring>

#include "address-family.h"
#include "peer-url.h"

namespace {

// Refusals remembered; past them the memory starts anew, so that a device
// that announces ever new LOCATIONs costs no more than that.
constexpr size_t MOST_SAID = 1024;

// The family of a host that is an address, scoped or not; nothing for a
// host name.
std::optional<GSocketFamily> family_of(const char *host)
{
    if (std::strchr(host, ':') != nullptr)
        return G_SOCKET_FAMILY_IPV6;  // no name holds one
    if (g_hostname_is_ip_address(host))
        return G_SOCKET_FAMILY_IPV4;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> location_refusal(const char *location, GSocketFamily family)
{
    if (std::optional<std::string> refusal = fetch_refusal(location))
        return refusal;
    g_autoptr(GUri) uri = g_uri_parse(location, GUriFlags(SOUP_HTTP_URI_FLAGS), nullptr);
    std::optional<GSocketFamily> host_family = family_of(g_uri_get_host(uri));
    if (host_family && *host_family != family) {
        g_autofree char *message =
            // TRANSLATORS: the address families IPv6 and IPv4.
            g_strdup_printf(_("an %s address, on a network context of %s"),
                            family_name(*host_family), family_name(family));
        return std::string(message);
    }
    return std::nullopt;
}

bool LocationCheck::accepts(GUPnPContext *context, const std::string &udn, const char *location)
{
    std::optional<std::string> refusal =
        location_refusal(location, gssdp_client_get_family(GSSDP_CLIENT(context)));
    if (!refusal)
        return true;
    if (said_.size() >= MOST_SAID)
        said_.clear();
    if (said_.insert(location).second)
        g_log(G_LOG_DOMAIN, G_LOG_LEVEL_WARNING, _("Device %s announced at %s: %s; not followed"),
              udn.c_str(), shown_url(location).c_str(), refusal->c_str());
    return false;
}
