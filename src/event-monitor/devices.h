// Network contexts, root devices and their services.
#pragma once

#include <libgupnp/gupnp.h>

void context_available_cb(GUPnPContextManager *manager, GUPnPContext *context,
                          gpointer user_data);

void context_unavailable_cb(GUPnPContextManager *manager, GUPnPContext *context,
                            gpointer user_data);

void device_available_cb(GUPnPControlPoint *control_point, GUPnPDeviceProxy *device,
                         gpointer user_data);

void device_unavailable_cb(GUPnPControlPoint *control_point, GUPnPDeviceProxy *device,
                           gpointer user_data);

void subscribe_service(gpointer service, gpointer user_data);
