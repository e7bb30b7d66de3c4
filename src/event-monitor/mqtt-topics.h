// SPDX-License-Identifier: GPL-2.0-or-later
// The MQTT topics of the events and of the availability of devices and of
// the monitor. Each level that comes from a device or the host is encoded,
// so that it stays one level and holds nothing a broker refuses.
#pragma once

#include <string>
#include <string_view>

// "/", "+", "#", "%" and NUL, control characters and bytes that are not
// UTF-8 as %XX (upper-case hex): a UDN "uuid:a/b" becomes "uuid:a%2Fb".
std::string topic_level(std::string_view text);

// PREFIX/UDN/SERVICE_ID/VARIABLE
std::string event_topic(const std::string &prefix, std::string_view udn,
                        std::string_view service_id, std::string_view variable);

// PREFIX/UDN/status
std::string device_status_topic(const std::string &prefix, std::string_view udn);

// PREFIX/monitor/HOSTNAME/status
std::string monitor_status_topic(const std::string &prefix, std::string_view host_name);
