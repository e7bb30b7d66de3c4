// SPDX-License-Identifier: GPL-2.0-or-later
// The UPnP network contexts of a run on one interface: one on each of its
// addresses of the families followed.
#include "context.h"

#include "address-family.h"
#include "http-port.h"
#include "interface-addresses.h"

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

// The context on one address of the interface, its HTTP server on a port
// nothing holds.
GUPnPContext *context_on(const char *interface_name, GInetAddress *address, GError **error)
{
    // The port is free when drawn, but another program may take it before
    // the context binds it: then another one is drawn.
    constexpr int ATTEMPTS = 5;
    for (int attempt = 1;; attempt++) {
        g_autoptr(GError) local = nullptr;
        GUPnPContext *context = gupnp_context_new_full(interface_name, address, free_http_port(),
                                                       GSSDP_UDA_VERSION_1_0, &local);
        if (local == nullptr)
            return context;
        g_clear_object(&context);
        if (attempt == ATTEMPTS || !port_taken(local)) {
            g_propagate_error(error, g_steal_pointer(&local));
            return nullptr;
        }
    }
}

// An interface that is not there, and one without an address to use.
void set_no_address(const char *interface_name, GSocketFamily family, GError **error)
{
    if (if_nametoindex(interface_name) == 0)
        g_set_error(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, _("no network interface named '%s'"),
                    interface_name);
    else
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND,
                            no_address_text(interface_name, family).c_str());
}

}  // namespace

std::vector<Owned<GUPnPContext>> create_contexts(const char *interface_name, GSocketFamily family,
                                                 GError **error)
{
    std::vector<Owned<GUPnPContext>> contexts;
    // An address the context cannot take (IPv6's while it is still being
    // checked for duplicates) leaves the others to be used.
    g_autoptr(GError) first_failure = nullptr;
    for (const std::string &text : up_addresses(interface_name, family)) {
        g_autoptr(GInetAddress) address = g_inet_address_new_from_string(text.c_str());
        g_autoptr(GError) local = nullptr;
        GUPnPContext *context =
            address != nullptr ? context_on(interface_name, address, &local) : nullptr;
        if (context != nullptr) {
            contexts.emplace_back(context);
            continue;
        }
        if (local != nullptr) {
            g_debug("No network context on %s: %s", text.c_str(), local->message);
            if (first_failure == nullptr)
                first_failure = g_steal_pointer(&local);
        }
    }
    if (!contexts.empty())
        return contexts;
    if (first_failure != nullptr)
        g_propagate_error(error, g_steal_pointer(&first_failure));
    else
        set_no_address(interface_name, family, error);
    return contexts;
}
