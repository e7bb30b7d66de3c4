// SPDX-License-Identifier: GPL-2.0-or-later
// A MediaServer for the tests of upnp-upload: a real GUPnP root device whose
// ContentDirectory answers as the test's scenario says (see
// fixture-scenario.h) and logs every request (see fixture-request-log.h).
//
// --friendly-name sets the name it announces; --without-action leaves an
// action out of its ContentDirectory's description; --no-cds offers none.
// --address (repeatable) puts it on those addresses of --interface, IPv4
// or IPv6, as one device on each, as a device of several addresses is
// (without: the interface's IPv4 address), all with one ContentDirectory.
//
// Prints "ready URL…" with its description URL on each address, once it is
// announced. On standard input it takes the lines "byebye" (leave the
// network), "hello" (announce again), each also with an ADDRESS after it
// (leave that one only, or come back there), "forget" (know no transfer of
// before, as after a restart) and "quit".

#include <glib-unix.h>
#include <glib/gstdio.h>
#include <libgupnp/gupnp.h>
#include <libsoup/soup.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fixture-content-directory.h"
#include "fixture-request-log.h"
#include "fixture-scenario.h"

#ifndef FIXTURE_DATA_DIR
#error FIXTURE_DATA_DIR must name the directory of the description files
#endif

namespace {

// Builds a GUPnP root device from a temporary directory of description files and serves it until
// told to quit. run sets it up in order: scenario, log, context, descriptions, root device, then
// the service handlers, and only then announces it. From there on the main loop drives everything
// through callbacks for standard input, signals and finished HTTP requests. These get no user data
// and reach the device, the loop and the ContentDirectory through the namespace's shared pointers,
// which run sets before the loop starts and clears in its teardown.
constexpr char CDS_TYPE[] = "urn:schemas-upnp-org:service:ContentDirectory";
constexpr char CM_TYPE[] = "urn:schemas-upnp-org:service:ConnectionManager";
// The order matters: write_description removes actions from entry 0 only. remove_description names
// both entries one by one, so a further file has to be added there as well.
constexpr const char *SERVICE_DESCRIPTIONS[] = {"fixture-content-directory.xml",
                                                "fixture-connection-manager.xml"};

struct Options {
    char *udn = nullptr;
    char *scenario = nullptr;
    char *log = nullptr;
    char *store = nullptr;
    char *interface = nullptr;
    char *data_dir = nullptr;
    char *friendly_name = nullptr;
    char **without_actions = nullptr;
    char **addresses = nullptr;
    gboolean no_cds = FALSE;

    ~Options()
    {
        for (char *text : {udn, scenario, log, store, interface, data_dir, friendly_name})
            g_free(text);
        g_strfreev(without_actions);
        g_strfreev(addresses);
    }
};

// The device on one address: its context, its root device and services.
struct Presence {
    GUPnPContext *context = nullptr;
    GUPnPRootDevice *root_device = nullptr;
    GUPnPService *connection_manager = nullptr;

    Presence() = default;
    Presence(const Presence &) = delete;
    Presence &operator=(const Presence &) = delete;
    ~Presence()
    {
        g_clear_object(&connection_manager);
        g_clear_object(&root_device);
        g_clear_object(&context);
    }
};

GMainLoop *main_loop;
std::unique_ptr<ContentDirectory> content_directory;
std::vector<std::unique_ptr<Presence>> presences;
// 0 once the source is gone, so that run does not remove it a second time.
guint input_watch;

bool parse_options(int &argc, char **&argv, Options &options)
{
    const GOptionEntry entries[] = {
        {"udn", 0, 0, G_OPTION_ARG_STRING, &options.udn, "UDN to announce", "UDN"},
        {"scenario", 0, 0, G_OPTION_ARG_FILENAME, &options.scenario, "Answers to give (key file)",
         "FILE"},
        {"log", 0, 0, G_OPTION_ARG_FILENAME, &options.log, "Request log, one JSON object a line",
         "FILE"},
        {"store", 0, 0, G_OPTION_ARG_FILENAME, &options.store, "Where fetched files are kept",
         "DIR"},
        {"no-cds", 0, 0, G_OPTION_ARG_NONE, &options.no_cds, "Offer no ContentDirectory", nullptr},
        {"interface", 0, 0, G_OPTION_ARG_STRING, &options.interface,
         "Network interface (default lo)", "IFACE"},
        {"data-dir", 0, 0, G_OPTION_ARG_FILENAME, &options.data_dir,
         "Where the description files are", "DIR"},
        {"friendly-name", 0, 0, G_OPTION_ARG_FILENAME, &options.friendly_name,
         "Name to announce (UTF-8)", "NAME"},
        {"without-action", 0, 0, G_OPTION_ARG_STRING_ARRAY, &options.without_actions,
         "Leave this action out of the ContentDirectory description (repeatable)", "ACTION"},
        {"address", 0, 0, G_OPTION_ARG_STRING_ARRAY, &options.addresses,
         "An address of the interface to be on (repeatable)", "ADDRESS"},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };
    g_autoptr(GOptionContext) context = g_option_context_new("- fixture MediaServer");
    g_option_context_add_main_entries(context, entries, nullptr);
    g_autoptr(GError) error = nullptr;
    if (!g_option_context_parse(context, &argc, &argv, &error)) {
        g_printerr("fixture-media-server: %s\n", error->message);
        return false;
    }
    if (options.udn == nullptr) {
        g_printerr("fixture-media-server: --udn is required\n");
        return false;
    }
    return true;
}

// The text between <tag> and </tag> replaced; the text unchanged without them.
std::string replace_element_text(std::string text, const char *tag, const std::string &value)
{
    // Only the first such element is changed, and value goes in as it is, so the caller must have
    // escaped it. In <a>old</a> the text starts at 0 + 3 and the end tag is at 6, so 3 characters
    // are replaced.
    const std::string open = std::string("<") + tag + ">";
    const std::string close = std::string("</") + tag + ">";
    const auto start = text.find(open);
    const auto end = start == std::string::npos ? start : text.find(close, start);
    if (end != std::string::npos)
        text.replace(start + open.size(), end - start - open.size(), value);
    return text;
}

// A service description without the <action> of that name.
std::string remove_action(std::string scpd, const char *action)
{
    // Looks for the name first, then back to the nearest <action> and on to the next </action>.
    // The tags must stand exactly like this, without attributes or inner spaces. A name that is
    // not found leaves the description unchanged and raises no error.
    const std::string name = std::string("<name>") + action + "</name>";
    const auto at = scpd.find(name);
    const auto start = at == std::string::npos ? at : scpd.rfind("<action>", at);
    const auto end = start == std::string::npos ? start : scpd.find("</action>", at);
    // For <action><name>A</name></action> start is 0 and end is 22, so 22 + 9 = 31 characters go,
    // the end tag included.
    if (end != std::string::npos)
        scpd.erase(start, end + strlen("</action>") - start);
    return scpd;
}

// The description is written with the wanted UDN into a private directory,
// next to copies of the service descriptions the root device serves.
char *write_description(const Options &options, const char *data_dir, GError **error)
{
    const bool with_cds = options.no_cds == 0;
    // g_autofree releases the path on each early return; on success it passes to the caller, who
    // later gives it to remove_description.
    g_autofree char *dir = g_dir_make_tmp("fixture-media-server-XXXXXX", error);
    if (dir == nullptr)
        return nullptr;
    g_autofree char *template_path = g_build_filename(
        data_dir, with_cds ? "fixture-description.xml" : "fixture-description-no-cds.xml", nullptr);
    g_autofree char *text = nullptr;
    if (!g_file_get_contents(template_path, &text, nullptr, error))
        return nullptr;
    // The UDN and the name become XML text, where a bare & or < would break the description.
    g_autofree char *escaped_udn = g_markup_escape_text(options.udn, -1);
    std::string description = substitute(text, "@UDN@", escaped_udn);
    if (options.friendly_name != nullptr) {
        g_autofree char *escaped_name = g_markup_escape_text(options.friendly_name, -1);
        description = replace_element_text(description, "friendlyName", escaped_name);
    }
    g_autofree char *description_path = g_build_filename(dir, "description.xml", nullptr);
    if (!g_file_set_contents(description_path, description.c_str(), -1, error))
        return nullptr;
    // Both files are copied even with --no-cds; only the device description differs then.
    for (const char *name : SERVICE_DESCRIPTIONS) {
        g_autofree char *from = g_build_filename(data_dir, name, nullptr);
        g_autofree char *to = g_build_filename(dir, name, nullptr);
        g_autofree char *contents = nullptr;
        gsize length = 0;
        if (!g_file_get_contents(from, &contents, &length, error))
            return nullptr;
        std::string service(contents, length);
        // Compares pointers, not text, which works because name comes from this very array.
        if (name == SERVICE_DESCRIPTIONS[0])
            for (char **action = options.without_actions; action != nullptr && *action != nullptr;
                 ++action)
                service = remove_action(service, *action);
        if (!g_file_set_contents(to, service.c_str(), static_cast<gssize>(service.size()), error))
            return nullptr;
    }
    return g_steal_pointer(&dir);
}

// g_rmdir removes only an empty directory, so this list has to match what write_description puts
// there.
void remove_description(const char *dir)
{
    for (const char *name : {"description.xml", SERVICE_DESCRIPTIONS[0], SERVICE_DESCRIPTIONS[1]}) {
        g_autofree char *path = g_build_filename(dir, name, nullptr);
        g_remove(path);
    }
    g_rmdir(dir);
}

// On every address, or the one given (nullptr: every one).
void set_available(bool available, const char *cause, const char *address = nullptr)
{
    for (const auto &presence : presences)
        if (address == nullptr ||
            g_strcmp0(gssdp_client_get_host_ip(GSSDP_CLIENT(presence->context)), address) == 0)
            gupnp_root_device_set_available(presence->root_device,
                                            static_cast<gboolean>(available));
    request_log_write(LogRecord(available ? "hello" : "byebye")
                          .add("cause", cause)
                          .add("address", address != nullptr ? address : ""));
}

gboolean stdin_cb(GIOChannel *channel, GIOCondition, gpointer)
{
    g_autofree char *line = nullptr;
    const GIOStatus status = g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr);
    if (status == G_IO_STATUS_AGAIN)
        return G_SOURCE_CONTINUE;
    if (status != G_IO_STATUS_NORMAL) {
        input_watch = 0;
        return G_SOURCE_REMOVE;
    }
    g_strstrip(line);
    char *address = std::strchr(line, ' ');
    if (address != nullptr)
        *address++ = '\0';
    if (g_strcmp0(line, "byebye") == 0)
        set_available(false, "stdin", address);
    else if (g_strcmp0(line, "hello") == 0)
        set_available(true, "stdin", address);
    else if (g_strcmp0(line, "forget") == 0 && content_directory)
        content_directory->forget_transfers();
    else if (g_strcmp0(line, "quit") == 0)
        g_main_loop_quit(main_loop);
    return G_SOURCE_CONTINUE;
}

// Every HTTP request the device's server answers (descriptions, control,
// events), so a test can tell when a control point has read what, and
// where it sent it (the Host header: no zone of the sender's may be in it).
void http_request_finished_cb(SoupServer *, SoupServerMessage *message, gpointer)
{
    GUri *uri = soup_server_message_get_uri(message);
    const char *host =
        soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Host");
    request_log_write(
        LogRecord("http")
            .add("method", soup_server_message_get_method(message))
            .add("path", uri != nullptr ? g_uri_get_path(uri) : "")
            .add("host", host != nullptr ? host : "")
            .add("status", static_cast<gint64>(soup_server_message_get_status(message))));
}

gboolean quit_cb(gpointer)
{
    g_main_loop_quit(main_loop);
    // Keeps the source, so a repeated signal is handled here again.
    return G_SOURCE_CONTINUE;
}

GUPnPService *find_service(GUPnPRootDevice *root_device, const char *type)
{
    return GUPNP_SERVICE(gupnp_device_info_get_service(GUPNP_DEVICE_INFO(root_device), type));
}

// GUPnP picks the HTTP port at random and does not retry when it is taken;
// with many servers in one namespace that happens now and then.
GUPnPContext *create_context(const char *interface, const char *address_text, GError **error)
{
    g_autoptr(GInetAddress) address =
        address_text != nullptr ? g_inet_address_new_from_string(address_text) : nullptr;
    if (address_text != nullptr && address == nullptr) {
        g_set_error(error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "not an address: %s",
                    address_text);
        return nullptr;
    }
    constexpr int ATTEMPTS = 10;
    for (int attempt = 1;; ++attempt) {
        g_autoptr(GError) local = nullptr;
        GUPnPContext *context =
            gupnp_context_new_full(interface, address, 0, GSSDP_UDA_VERSION_1_0, &local);
        if (local == nullptr)
            return context;
        g_clear_object(&context);
        if (attempt == ATTEMPTS) {
            g_propagate_error(error, g_steal_pointer(&local));
            return nullptr;
        }
    }
}

// The device on one address of the interface (nullptr: its IPv4 one).
std::unique_ptr<Presence> present(const char *interface, const char *description_dir,
                                  const char *address, GError **error)
{
    auto presence = std::make_unique<Presence>();
    presence->context = create_context(interface, address, error);
    if (presence->context == nullptr)
        return nullptr;
    presence->root_device =
        gupnp_root_device_new(presence->context, "description.xml", description_dir, error);
    if (presence->root_device == nullptr)
        return nullptr;

    g_signal_connect(gupnp_context_get_server(presence->context), "request-finished",
                     G_CALLBACK(http_request_finished_cb), nullptr);
    const std::string ip = gssdp_client_get_host_ip(GSSDP_CLIENT(presence->context));
    // As it stands in a URL.
    const std::string host = ip.find(':') != std::string::npos ? "[" + ip + "]" : ip;
    if (content_directory) {
        g_autoptr(GUPnPService) cds = find_service(presence->root_device, CDS_TYPE);
        content_directory->serve(cds, host, gupnp_context_get_port(presence->context));
    }
    presence->connection_manager = find_service(presence->root_device, CM_TYPE);
    serve_connection_manager(presence->connection_manager);

    GSSDPResourceGroup *announcer =
        gupnp_root_device_get_ssdp_resource_group(presence->root_device);
    // GSSDP opens every announcement with byebye messages, paced out over
    // a second; a control point that finds the device through a search
    // answer meanwhile takes the byebye for the device leaving. No pause
    // keeps that window as short as it gets.
    gssdp_resource_group_set_message_delay(announcer, 0);
    return presence;
}

int run(const Options &options)
{
    Scenario scenario;
    g_autoptr(GError) error = nullptr;
    if (!scenario.load(options.scenario, &error)) {
        g_printerr("fixture-media-server: scenario: %s\n", error->message);
        return 1;
    }
    if (options.log != nullptr && !request_log_open(options.log, &error)) {
        g_printerr("fixture-media-server: log: %s\n", error->message);
        return 1;
    }
    g_autofree char *description_dir = write_description(
        options, options.data_dir != nullptr ? options.data_dir : FIXTURE_DATA_DIR, &error);
    if (description_dir == nullptr) {
        g_printerr("fixture-media-server: description: %s\n", error->message);
        return 1;
    }
    const char *interface = options.interface != nullptr ? options.interface : "lo";
    if (!options.no_cds)
        content_directory = std::make_unique<ContentDirectory>(
            scenario, options.store != nullptr ? options.store : "", interface,
            [](const char *cause) { set_available(false, cause); });
    std::vector<const char *> addresses;
    for (char **address = options.addresses; address != nullptr && *address != nullptr; ++address)
        addresses.push_back(*address);
    if (addresses.empty())
        addresses.push_back(nullptr);
    for (const char *address : addresses) {
        std::unique_ptr<Presence> presence = present(interface, description_dir, address, &error);
        if (!presence) {
            g_printerr("fixture-media-server: %s: %s\n", address != nullptr ? address : "context",
                       error->message);
            presences.clear();
            content_directory.reset();
            remove_description(description_dir);
            return 1;
        }
        presences.push_back(std::move(presence));
    }

    main_loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGTERM, quit_cb, nullptr);
    g_unix_signal_add(SIGINT, quit_cb, nullptr);
    GIOChannel *input = g_io_channel_unix_new(0);
    input_watch =
        g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), stdin_cb, nullptr);
    g_io_channel_unref(input);

    set_available(true, "start");
    std::string ready = "ready";
    for (const auto &presence : presences)
        ready += std::string(" ") +
                 gupnp_device_info_get_location(GUPNP_DEVICE_INFO(presence->root_device));
    g_print("%s\n", ready.c_str());
    fflush(stdout);

    g_main_loop_run(main_loop);

    if (input_watch != 0)
        g_source_remove(input_watch);
    content_directory.reset();
    presences.clear();
    g_clear_pointer(&main_loop, g_main_loop_unref);
    remove_description(description_dir);
    request_log_close();
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    Options options;
    // Bad options exit with 2, a failed setup in run with 1. Options lives here, so its strings
    // outlast everything run makes of them.
    if (!parse_options(argc, argv, options))
        return 2;
    return run(options);
}
