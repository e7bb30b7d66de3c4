// SPDX-License-Identifier: GPL-2.0-or-later
// The path a subscription's NOTIFYs arrive at, as its SUBSCRIBE names it.
#pragma once

#include <string>

// The path of the first URL of a CALLBACK header: "<http://host:port/path>"
// gives "/path". Empty when the header holds no URL in angle brackets.
std::string callback_path(const char *header);
