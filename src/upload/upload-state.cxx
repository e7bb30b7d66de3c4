/*
 * Defines the run's shared state; as globals, all start zero or null.
 */
#include "upload-state.h"

gint search_timeout;
char *container_id;
char *item_title;
char *interface_name;
char *target_udn;
gboolean list_mode;
GList *files;
GUPnPServiceProxy *cds_proxy;
GUPnPContext *upnp_context;
GMainLoop *main_loop;
