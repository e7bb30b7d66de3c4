// Process-wide state of upnp-upload and the hand-offs that advance it.
#pragma once

#include <libgupnp/gupnp.h>

extern gint search_timeout;
extern char *container_id;
extern char *item_title;
extern char *interface_name;
extern char *target_udn;
// Node of the file in hand; the list owns its path strings.
extern GList *files;
extern GUPnPServiceProxy *cds_proxy;
extern GUPnPContext *upnp_context;
extern GMainLoop *main_loop;

void target_cds_found(GUPnPServiceProxy *proxy);
void container_found(const char *id);
// Takes over import_uri.
void item_created(char *import_uri);
void transfer_completed();
// The target left the network: whatever is in hand is given up and the run ends.
void target_lost(const char *udn);
gboolean application_exit(gpointer unused = nullptr);
