// SPDX-License-Identifier: GPL-2.0-or-later
// A device proxy made from a fetched description, as GUPnP's control point
// makes one.
#pragma once

#include <string>

#include <libgupnp/gupnp.h>
#include <libxml/tree.h>

// The proxy of the device with this UDN, from the description at location;
// nullptr with the error when the description does not describe it. The
// document is the proxy's from here, whatever the outcome.
GUPnPDeviceProxy *new_device_proxy(GUPnPContext *context, const std::string &udn,
                                   const std::string &location, xmlDoc *document, GError **error);
