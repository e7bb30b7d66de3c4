// SPDX-License-Identifier: GPL-2.0-or-later
// The UPnP network context of a run, on one interface.
#include "context.h"

#include "http-port.h"

#include <gio/gio.h>
#include <glib/gi18n.h>

#include <net/if.h>

namespace {

// GUPnP reports a taken port as its own server error.
bool port_taken(const GError *error)
{
    return error->domain == GUPNP_SERVER_ERROR ||
           (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_ADDRESS_IN_USE) != 0);
}

// GSSDP says the same for an interface that is not there and for one that
// has no IPv4 address; the second is worth telling apart.
void explain_missing_address(const char *interface_name, GError *error)
{
    if (interface_name == nullptr || if_nametoindex(interface_name) == 0 ||
        !g_str_has_prefix(error->message, "Failed to find IP of interface"))
        return;
    g_free(error->message);
    error->message = g_strdup_printf(_("interface %s has no IPv4 address"), interface_name);
}

}  // namespace

GUPnPContext *create_context(const char *interface_name, GError **error)
{
    // The port is free when drawn, but another program may take it before
    // the context binds it: then another one is drawn.
    constexpr int ATTEMPTS = 5;
    for (int attempt = 1;; attempt++) {
        g_autoptr(GError) local = nullptr;
        GUPnPContext *context = gupnp_context_new_full(interface_name, nullptr, free_http_port(),
                                                       GSSDP_UDA_VERSION_1_0, &local);
        if (local == nullptr)
            return context;
        g_clear_object(&context);
        if (attempt == ATTEMPTS || !port_taken(local)) {
            explain_missing_address(interface_name, local);
            g_propagate_error(error, g_steal_pointer(&local));
            return nullptr;
        }
    }
}
