// SPDX-License-Identifier: GPL-2.0-or-later
// A service's introspection made from its fetched description.
#include "introspection-document.h"

GUPnPServiceIntrospection *introspection_of(xmlDoc *document, GError **error)
{
    // GUPnP's own introspection reads the document the same way, and is
    // done with it once made.
    gpointer introspection =
        g_initable_new(GUPNP_TYPE_SERVICE_INTROSPECTION, nullptr, error, "scpd", document, nullptr);
    xmlFreeDoc(document);
    return static_cast<GUPnPServiceIntrospection *>(introspection);
}
