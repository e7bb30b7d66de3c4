// Choosing a destination container when the user named none.
#pragma once

#include <libgupnp/gupnp.h>

void search_container(GUPnPServiceProxy *cds);

// Announces every unrestricted container of a Browse result and returns the
// id of the last one, or nullptr. On a parse failure *error is set and the
// choice made before it is returned. With title, *title becomes the chosen
// container's title (or NULL).
char *chosen_container_from_didl(const char *didl, GError **error, char **title = nullptr);
