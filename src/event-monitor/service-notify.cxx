// SPDX-License-Identifier: GPL-2.0-or-later
// What the service manager is told of the run.
#include "service-notify.h"

#include <systemd/sd-daemon.h>

namespace {

void context_available_cb(GUPnPContextManager *manager, GUPnPContext *context, gpointer options)
{
    if (!static_cast<const Options *>(options)->interface_selected(
            gssdp_client_get_interface(GSSDP_CLIENT(context))))
        return;
    sd_notify(0, "READY=1");
    // Once is enough.
    g_signal_handlers_disconnect_by_func(manager, reinterpret_cast<gpointer>(context_available_cb),
                                         options);
}

}  // namespace

void notify_ready_on_first_network(GUPnPContextManager *manager, const Options &options)
{
    g_signal_connect(manager, "context-available", G_CALLBACK(context_available_cb),
                     const_cast<Options *>(&options));
}

void notify_stopping()
{
    sd_notify(0, "STOPPING=1");
}
