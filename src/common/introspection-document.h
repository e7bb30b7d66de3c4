// SPDX-License-Identifier: GPL-2.0-or-later
// A service's introspection made from its fetched description, as GUPnP
// makes one from the description it fetched itself.
#pragma once

#include <libgupnp/gupnp.h>
#include <libxml/tree.h>

// The introspection of the service described by document, which goes
// whatever the outcome; nullptr with the error when it describes none.
GUPnPServiceIntrospection *introspection_of(xmlDoc *document, GError **error);
