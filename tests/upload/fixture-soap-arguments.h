// SPDX-License-Identifier: GPL-2.0-or-later
// The in-arguments of a SOAP request, in the order the client wrote them.
// GUPnP's device side only looks values up by name, so the order (and any
// argument that should not be there) is read from the request body itself.
#pragma once

#include <libgupnp/gupnp.h>

#include "fixture-request-log.h"

NamedValues soap_arguments(GUPnPServiceAction *action);
