// Listing the destinations of one MediaServer (--list with --udn).
#pragma once

#include <libgupnp/gupnp.h>

#include <string>

// How far the walk goes: levels below the root, and containers in all.
constexpr guint LIST_MAX_DEPTH = 3;
constexpr guint LIST_MAX_CONTAINERS = 500;

// Browses the server's containers breadth-first from the root, prints one
// line per unrestricted container and then ends the run.
void list_destinations(GUPnPServiceProxy *cds);
void finish_destination_list();

// What a container's upnp:createClass entries (a list of class strings)
// let it take, as "audio, image, video"; "anything" when there are none.
std::string accepted_kinds(GList *create_classes);
