// SPDX-License-Identifier: GPL-2.0-or-later
// A service as log lines name it.
#include "service-name.h"

#include <glib/gi18n.h>

#include "text.h"

std::string service_name(GUPnPServiceInfo *info, const std::optional<std::string> &device_name)
{
    g_autofree char *service_id = gupnp_service_info_get_id(info);
    // TRANSLATORS: a service id, its device's name and the device's UDN.
    g_autofree char *name =
        g_strdup_printf(_("%s of %s (%s)"), or_unknown(service_id),
                        device_name ? device_name->c_str() : or_unknown(nullptr),
                        or_unknown(gupnp_service_info_get_udn(info)));
    return name;
}
