// The hand-offs between the asynchronous steps of an upload run.
#include "upload-state.h"

#include "container-search.h"
#include "item-creation.h"
#include "transfer.h"

#include <utility>

namespace {

// A file refused before anything was sent calls back into process_next_file
// from inside create_item. Such re-entries only record that the next file is
// due; the outermost call loops, so the stack does not grow per file.
bool advancing;
bool advance_due;

void create_item_for_file_in_hand()
{
    create_item(static_cast<const char *>(files->data), item_title, cds_proxy, container_id);
}

void process_next_file()
{
    advance_due = true;
    if (advancing)
        return;

    advancing = true;
    while (std::exchange(advance_due, false)) {
        if (files != nullptr)
            files = files->next;
        if (files == nullptr) {
            if (main_loop != nullptr)
                g_main_loop_quit(main_loop);
            break;
        }
        create_item_for_file_in_hand();
    }
    advancing = false;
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

    // The first file may be refused synchronously; run it through the same
    // loop that handles every later refusal.
    advancing = true;
    create_item_for_file_in_hand();
    advancing = false;
    if (std::exchange(advance_due, false))
        process_next_file();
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

gboolean application_exit(gpointer)
{
    if (main_loop != nullptr)
        g_main_loop_quit(main_loop);
    return G_SOURCE_REMOVE;
}
