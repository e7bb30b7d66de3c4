// upnp-upload: upload local media files to a UPnP MediaServer.
#include "discovery.h"
#include "terminal-text.h"
#include "upload-state.h"

#include <gio/gio.h>

#include <clocale>

#include <memory>
#include <utility>

namespace {

GOptionEntry entries[] = {
    {"search-timeout", 't', 0, G_OPTION_ARG_INT, &search_timeout, "Search Timeout", "seconds"},
    {"container-id", 'c', 0, G_OPTION_ARG_STRING, &container_id, "Destination Container ID", "CONTAINER_ID"},
    {"title", 'i', 0, G_OPTION_ARG_STRING, &item_title, "Title for item", "TITLE"},
    {"interface", 'e', 0, G_OPTION_ARG_STRING, &interface_name, "Network interface to search MediaServer on",
     "INTERFACE"},
    {"udn", 'u', 0, G_OPTION_ARG_STRING, &target_udn, "UDN of the device to upload to", "UDN"},
    {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
};

// Relative arguments are resolved now, against the directory the user ran
// us in: the server needs an absolute address to fetch from.
char *queued_path(const char *arg)
{
    if (g_path_is_absolute(arg))
        return g_strdup(arg);
    return g_canonicalize_filename(arg, nullptr);
}

GList *collect_files(int argc, char **argv)
{
    GList *queued = nullptr;
    for (int i = 1; i < argc; i++) {
        if (!g_file_test(argv[i], static_cast<GFileTest>(G_FILE_TEST_EXISTS | G_FILE_TEST_IS_REGULAR))) {
            g_printerr("File %s does not exist\n", terminal_text(argv[i]).c_str());
            continue;
        }
        queued = g_list_append(queued, queued_path(argv[i]));
    }
    return queued;
}

void free_files(GList *head)
{
    g_list_free_full(head, g_free);
}

// GUPnP reports a taken port as its own server error.
bool port_taken(const GError *error)
{
    return error->domain == GUPNP_SERVER_ERROR || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_ADDRESS_IN_USE);
}

// The library picks the HTTP port itself and now and then picks one in use;
// with no port of the user's choice, another try is what they would expect.
GUPnPContext *create_context(GError **error)
{
    constexpr int ATTEMPTS = 5;
    for (int attempt = 1;; attempt++) {
        GUPnPContext *context = gupnp_context_new_full(interface_name, nullptr, 0, GSSDP_UDA_VERSION_1_0, error);
        if (*error == nullptr || attempt == ATTEMPTS || !port_taken(*error))
            return context;
        g_clear_object(&context);
        g_clear_error(error);
    }
}

void run_main_loop()
{
    main_loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(main_loop);
    // Take it out of reach before it goes: late callers must see NULL.
    g_main_loop_unref(std::exchange(main_loop, nullptr));
}

int run(int argc, char **argv, GOptionContext *options, GError **error)
{
    if (!g_option_context_parse(options, &argc, &argv, error)) {
        g_print("option parsing failed: %s\n", (*error)->message);
        return -1;
    }

    if (argc <= 1) {
        g_autofree char *help = g_option_context_get_help(options, TRUE, nullptr);
        g_print("%s\n", help);
        return -4;
    }

    if (target_udn == nullptr) {
        g_print("Error: Please provide UDN for the target server\n");
        return -4;
    }

    GList *head = collect_files(argc, argv);
    if (head == nullptr)
        return -5;
    std::unique_ptr<GList, decltype(&free_files)> queued(head, free_files);
    files = head;

    upnp_context = create_context(error);
    if (*error != nullptr) {
        g_printerr("Error creating the GUPnP context: %s\n", (*error)->message);
        g_clear_object(&upnp_context);
        return -6;
    }

    g_print("UPnP context created for interface %s (%s)\n", gssdp_client_get_interface(GSSDP_CLIENT(upnp_context)),
            gssdp_client_get_host_ip(GSSDP_CLIENT(upnp_context)));

    if (!init_control_point(upnp_context, target_udn, search_timeout)) {
        g_clear_object(&upnp_context);
        return -3;
    }

    run_main_loop();

    deinit_control_point();
    g_clear_object(&upnp_context);
    files = nullptr;
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Names and messages are shown in the user's charset.
    setlocale(LC_ALL, "");

    g_autoptr(GOptionContext) options = g_option_context_new("- Upload files to UPnP MediaServer");
    g_option_context_add_main_entries(options, entries, "quillmesh");

    g_autoptr(GError) error = nullptr;
    int status = run(argc, argv, options, &error);

    g_clear_pointer(&container_id, g_free);
    g_clear_pointer(&item_title, g_free);
    g_clear_pointer(&interface_name, g_free);
    g_clear_pointer(&target_udn, g_free);
    return status;
}
