// SPDX-License-Identifier: GPL-2.0-or-later
// A service as log lines name it.
#pragma once

#include <optional>
#include <string>

#include <libgupnp/gupnp.h>

// Its id, its device's name and the device's UDN: "ID of NAME (UDN)".
std::string service_name(GUPnPServiceInfo *info, const std::optional<std::string> &device_name);
