// SPDX-License-Identifier: GPL-2.0-or-later
// The introspection of a service, from a description fetched with a bound
// on its size.
#pragma once

#include <libgupnp/gupnp.h>

#include "description-fetch.h"

// As gupnp_service_info_introspect_async, whose fetch has no bound; the
// description is one of the fetches. Once cancellable is cancelled the
// result is G_IO_ERROR_CANCELLED.
void introspect_service_async(GUPnPServiceInfo *info, DescriptionFetches &fetches,
                              GCancellable *cancellable, GAsyncReadyCallback callback,
                              gpointer user_data);

GUPnPServiceIntrospection *introspect_service_finish(GUPnPServiceInfo *info, GAsyncResult *result,
                                                     GError **error);
