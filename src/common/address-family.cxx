// SPDX-License-Identifier: GPL-2.0-or-later
// The address families a run follows.
#include "address-family.h"

#include <glib/gi18n.h>

const char *family_name(GSocketFamily family)
{
    switch (family) {
    case G_SOCKET_FAMILY_IPV4:
        return "IPv4";
    case G_SOCKET_FAMILY_IPV6:
        return "IPv6";
    default:
        // TRANSLATORS: either of the address families.
        return _("IPv4 or IPv6");
    }
}

std::string no_address_text(const char *interface, GSocketFamily family)
{
    // TRANSLATORS: the second %s is IPv4, IPv6, or "IPv4 or IPv6".
    g_autofree char *text =
        g_strdup_printf(_("interface %s has no %s address"), interface, family_name(family));
    return text;
}

bool chosen_family(gboolean ipv4, gboolean ipv6, GSocketFamily *family, GError **error)
{
    if (ipv4 && ipv6) {
        g_set_error_literal(error, G_OPTION_ERROR, G_OPTION_ERROR_BAD_VALUE,
                            _("-4 and -6 exclude each other"));
        return false;
    }
    *family = ipv4 ? G_SOCKET_FAMILY_IPV4 : ipv6 ? G_SOCKET_FAMILY_IPV6 : G_SOCKET_FAMILY_INVALID;
    return true;
}
