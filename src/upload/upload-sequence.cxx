// The hand-offs between the asynchronous steps of an upload run.
#include "upload-state.h"

#include "container-search.h"
#include "item-creation.h"
#include "terminal-text.h"
#include "transfer.h"

#include <utility>

namespace {

// A file refused before anything was sent calls back into process_next_file
// from inside create_item. Such a call only marks the next file as due; the
// loop below takes it, so the stack does not grow per refused file.
bool creating;
bool next_file_due;

// Moves to the next file; after the last one the run is over.
bool advance_to_next_file()
{
    if (files != nullptr)
        files = files->next;
    if (files == nullptr && main_loop != nullptr)
        g_main_loop_quit(main_loop);
    return files != nullptr;
}

void create_items_from_file_in_hand()
{
    do {
        creating = true;
        create_item(static_cast<const char *>(files->data), item_title, cds_proxy, container_id);
        creating = false;
    } while (std::exchange(next_file_due, false) && advance_to_next_file());
}

void process_next_file()
{
    if (creating)
        next_file_due = true;
    else if (advance_to_next_file())
        create_items_from_file_in_hand();
}

} // namespace

void target_cds_found(GUPnPServiceProxy *proxy)
{
    cds_proxy = proxy;
    if (container_id != nullptr)
        container_found(container_id);
    else
        search_container(proxy);
}

void container_found(const char *id)
{
    // Copy first: id may be container_id itself.
    char *copy = g_strdup(id);
    g_free(std::exchange(container_id, copy));

    create_items_from_file_in_hand();
}

void item_created(char *import_uri)
{
    g_autofree char *uri = import_uri;
    if (uri == nullptr) {
        process_next_file();
        return;
    }
    start_transfer(static_cast<const char *>(files->data), uri, cds_proxy, upnp_context);
}

void transfer_completed()
{
    process_next_file();
}

void target_lost(const char *udn)
{
    // Once the run is over, releasing the control point reports every
    // device as gone: that is no loss.
    if (main_loop == nullptr)
        return;
    abandon_transfer("server lost");
    // files points at the file in hand, so it counts too.
    g_log(nullptr, G_LOG_LEVEL_CRITICAL, "MediaServer %s left the network; %u file(s) not uploaded",
          terminal_text(udn).c_str(), g_list_length(files));
    application_exit();
}

gboolean application_exit(gpointer)
{
    if (main_loop != nullptr)
        g_main_loop_quit(main_loop);
    return G_SOURCE_REMOVE;
}
