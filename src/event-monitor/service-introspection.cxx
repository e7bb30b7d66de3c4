// SPDX-License-Identifier: GPL-2.0-or-later
// The introspection of a service, from a description fetched with a bound
// on its size.
#include "service-introspection.h"

#include <glib/gi18n.h>
#include <libxml/tree.h>

#include "introspection-document.h"
#include "peer-url.h"

namespace {

void introspected(GTask *task, xmlDoc *document, const GError *error)
{
    if (document == nullptr) {
        g_task_return_error(task, g_error_copy(error));
        return;
    }
    GError *invalid = nullptr;
    if (GUPnPServiceIntrospection *introspection = introspection_of(document, &invalid))
        g_task_return_pointer(task, introspection, g_object_unref);
    else
        g_task_return_error(task, invalid);
}

}  // namespace

void introspect_service_async(GUPnPServiceInfo *info, DescriptionFetches &fetches,
                              GCancellable *cancellable, GAsyncReadyCallback callback,
                              gpointer user_data)
{
    GTask *task = g_task_new(info, cancellable, callback, user_data);  // held by the fetch
    g_autofree char *url = gupnp_service_info_get_scpd_url(info);
    if (url == nullptr) {
        g_task_return_new_error(task, GUPNP_XML_ERROR, GUPNP_XML_ERROR_NO_NODE,
                                _("The service has no description (SCPDURL)"));
        g_object_unref(task);
        return;
    }
    GUPnPContext *context = gupnp_service_info_get_context(info);
    std::string on_interface =
        url_on_interface(url, gssdp_client_get_interface(GSSDP_CLIENT(context)));
    fetches.fetch(gupnp_context_get_session(context), on_interface.c_str(),
                  [task](xmlDoc *document, const GError *error) {
                      introspected(task, document, error);
                      g_object_unref(task);
                  });
}

GUPnPServiceIntrospection *introspect_service_finish(GUPnPServiceInfo *, GAsyncResult *result,
                                                     GError **error)
{
    return static_cast<GUPnPServiceIntrospection *>(
        g_task_propagate_pointer(G_TASK(result), error));
}
