// Which services of a root device the monitor follows.
#pragma once

#include <libgupnp/gupnp.h>

// The service proxies to follow, each with a reference of the list's: the
// root device's own and, with --embedded, those of its embedded devices, as
// far as the command line selects them.
GList *list_followed_services(GUPnPDeviceInfo *root);

// The friendly name of the device that holds a listed service, if it has one.
const char *service_device_name(GUPnPServiceInfo *service);
