// SPDX-License-Identifier: GPL-2.0-or-later
// Room in the SSDP sockets' receive buffers for a burst of answers.
#pragma once

#include <libgssdp/gssdp.h>

// Enlarges the receive buffers of the client's SSDP sockets, as far as the
// system allows, to hold the answers of a thousand devices to one search
// that all arrive at once; a buffer already larger stays as it is.
void enlarge_receive_buffers(GSSDPClient *client);
