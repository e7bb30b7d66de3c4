// SPDX-License-Identifier: GPL-2.0-or-later
// Unique device names as users type them and devices announce them:
// "uuid:" may be missing from the first, and the case may differ.
#pragma once

#include <string>
#include <string_view>

// "uuid:" and the rest of the UDN as it is: the prefix added when missing,
// written in lower case when it is there in any other ("UUID:", "Uuid:").
// An empty text stays empty: there is no UDN to prefix.
std::string udn_with_prefix(std::string_view udn);

// udn_with_prefix, all in lower case: the form to compare.
std::string normalized_udn(std::string_view udn);

// Whether both name the same device once normalised.
bool same_udn(std::string_view a, std::string_view b);
