// SPDX-License-Identifier: GPL-2.0-or-later
// A UPnP device of our own for the event monitor's tests and benchmark.
//
// Usage: fixture-device [--interface IFACE]... [--address IFACE=ADDRESS]...
//                       [--message-delay MS]
//                       [--search-answers library|at-once|never] DESCRIPTION.xml...
//
// Every description becomes one root device on each interface (its IPv4
// address) and each address given (IPv4 or IPv6, link-local too; default:
// "lo" on IPv4); all descriptions live in one folder, which is hosted as it
// is.
// Devices are numbered from 0 in the order given. Commands on standard
// input, one a line:
//   set D SERVICE_ID VARIABLE BASE64   notify VARIABLE = decoded text
//                                      (SERVICE_ID "-": the service without one)
//   byebye D | hello D                 leave the network / come back
//   ssdp-byebye D | ssdp-hello D       the same in SSDP only: the device
//                                      itself (and its subscriptions) stays
//   flood D SERVICE_ID VARIABLE SECONDS [WINDOW [BATCH [COUNT]]]
//                                      notify "SEQ REALTIME_US" values (SEQ
//                                      from 0) as fast as it can; with a
//                                      WINDOW, no more than that many ahead
//                                      of the last "ack SEQ" (no answer);
//                                      BATCH values to one event message;
//                                      COUNT event messages at most
//   flood-answered D SERVICE_ID VARIABLE SECONDS [WINDOW]
//                                      the same, no more than WINDOW (1)
//                                      event messages unanswered; then
//                                      "answers T:STATUS..." (realtime µs)
//                                      for each message in the order sent
// Each command is answered with "ok ..." on standard output once done. Also
// printed: "ready D UDN LOCATION" when a device is announced, "query D
// SERVICE_ID VARIABLE" when a subscriber asks for the initial value,
// "notify-failed D SERVICE_ID MESSAGE" when an event could not be delivered,
// "request IFACE METHOD PATH" for every HTTP request a context's server reads,
// and "header METHOD PATH NAME VALUE" for its Host and Callback headers.
#include "fixture-search-answers.h"
#include "http-port.h"
#include "owned.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <libgupnp/gupnp.h>
#include <libsoup/soup.h>

namespace {

struct Service {
    int device = 0;
    std::string id;
    std::vector<Owned<GUPnPService>> copies;  // one per context
    std::map<std::string, std::string> values;
};

struct Device {
    std::string udn;
    std::vector<Owned<GUPnPRootDevice>> roots;  // one per context
    std::vector<std::unique_ptr<Service>> services;
};

struct Flood {
    Service *service = nullptr;
    std::string variable;
    gint64 end_us = 0;
    guint64 sequence = 0;  // the next value's
    guint64 acked = 0;     // values below this one have arrived
    guint64 window = 0;
    guint64 batch = 1;                 // values per event message
    guint64 messages = 0;              // the most to send; 0: no limit
    guint64 sent = 0;                  // event messages so far
    bool waiting = false;              // for an ack, with no idle source
    bool by_answers = false;           // acked by the answers to its event messages
    std::vector<std::string> answers;  // "T:STATUS" of each, by_answers
};

std::vector<Owned<GUPnPContext>> contexts;
std::vector<Device> devices;
GMainLoop *main_loop = nullptr;
Flood flood;
int message_delay_ms = -1;  // between SSDP messages; -1: the library's own
SearchAnswers search_answers = SearchAnswers::library;

void say(const std::string &line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string or_empty(const char *text)
{
    return text != nullptr ? text : "";
}

void fill_value(GValue *value, const std::string &text)
{
    if (G_VALUE_TYPE(value) == 0)
        g_value_init(value, G_TYPE_STRING);
    switch (G_VALUE_TYPE(value)) {
    case G_TYPE_STRING:
        g_value_set_string(value, text.c_str());
        break;
    case G_TYPE_UINT:
        g_value_set_uint(value, guint(g_ascii_strtoull(text.c_str(), nullptr, 10)));
        break;
    case G_TYPE_INT:
        g_value_set_int(value, gint(g_ascii_strtoll(text.c_str(), nullptr, 10)));
        break;
    case G_TYPE_BOOLEAN:
        g_value_set_boolean(value, static_cast<gboolean>(text == "1" || text == "true"));
        break;
    default:
        break;
    }
}

void query_variable_cb(GUPnPService *, const char *variable, GValue *value, gpointer data)
{
    auto *service = static_cast<Service *>(data);
    say("query " + std::to_string(service->device) + " " + service->id + " " + variable);
    // Never notified yet: a value that no test sends.
    auto known = service->values.find(variable);
    fill_value(value, known != service->values.end() ? known->second : "initial");
}

void notify_failed_cb(GUPnPService *, const GList *, const GError *reason, gpointer data)
{
    auto *service = static_cast<Service *>(data);
    say("notify-failed " + std::to_string(service->device) + " " + service->id + " " +
        (reason != nullptr ? reason->message : ""));
}

void ack(guint64 sequence);

// A flood paced by its answers: one value per event message, answered in
// the order sent (the library sends a subscriber one message at a time).
// The services send from sessions of their own: every session is watched.
gboolean request_unqueued_hook(GSignalInvocationHint *, guint count, const GValue *values, gpointer)
{
    auto *message = count > 1 ? SOUP_MESSAGE(g_value_get_object(&values[1])) : nullptr;
    if ((message == nullptr) || (flood.service == nullptr) || !flood.by_answers ||
        g_strcmp0(soup_message_get_method(message), "NOTIFY") != 0)
        return TRUE;
    flood.answers.push_back(std::to_string(g_get_real_time()) + ":" +
                            std::to_string(soup_message_get_status(message)));
    ack(flood.answers.size() - 1);
    return TRUE;
}

// Which subscriber asked for what, on which network: SUBSCRIBE and
// UNSUBSCRIBE leave no other trace on the device side.
void request_read_cb(SoupServer *, SoupServerMessage *message, gpointer interface)
{
    std::string request = or_empty(soup_server_message_get_method(message)) + " " +
                          or_empty(g_uri_get_path(soup_server_message_get_uri(message)));
    say("request " + or_empty(static_cast<const char *>(interface)) + " " + request);
    SoupMessageHeaders *headers = soup_server_message_get_request_headers(message);
    for (const char *name : {"Host", "Callback"})
        if (const char *value = soup_message_headers_get_one(headers, name))
            say("header " + request + " " + name + " " + value);
}

Service *find_service(Device &device, const std::string &id)
{
    for (auto &service : device.services)
        if (service->id == id)
            return service.get();
    return nullptr;
}

// The services of a device and of its embedded devices, all of them, so that
// each can take subscriptions.
void add_services(Device &device, int index, GUPnPDeviceInfo *info)
{
    GList *services = gupnp_device_info_list_services(info);
    for (GList *l = services; l != nullptr; l = l->next) {
        auto *gservice = GUPNP_SERVICE(l->data);
        g_autofree char *id = gupnp_service_info_get_id(GUPNP_SERVICE_INFO(gservice));
        Service *service = find_service(device, or_empty(id));
        if (service == nullptr) {
            device.services.push_back(std::make_unique<Service>());
            service = device.services.back().get();
            service->device = index;
            service->id = or_empty(id);
        }
        g_signal_connect(gservice, "query-variable", G_CALLBACK(query_variable_cb), service);
        g_signal_connect(gservice, "notify-failed", G_CALLBACK(notify_failed_cb), service);
        service->copies.emplace_back(gservice);  // takes the list's reference
    }
    g_list_free(services);

    GList *embedded = gupnp_device_info_list_devices(info);
    for (GList *l = embedded; l != nullptr; l = l->next)
        add_services(device, index, GUPNP_DEVICE_INFO(l->data));
    g_list_free_full(embedded, g_object_unref);
}

bool add_device(int index, const char *path, GError **error)
{
    g_autofree char *dir = g_path_get_dirname(path);
    g_autofree char *name = g_path_get_basename(path);
    devices.emplace_back();
    Device &device = devices.back();
    for (auto &context : contexts) {
        auto *root = gupnp_root_device_new(context.get(), name, dir, error);
        if (root == nullptr)
            return false;
        // A device with many services announces each of them, one message
        // after the other.
        if (message_delay_ms >= 0)
            gssdp_resource_group_set_message_delay(gupnp_root_device_get_ssdp_resource_group(root),
                                                   guint(message_delay_ms));
        take_search_answers(root, search_answers);
        device.roots.emplace_back(root);
        device.udn = or_empty(gupnp_device_info_get_udn(GUPNP_DEVICE_INFO(root)));
        add_services(device, index, GUPNP_DEVICE_INFO(root));
    }
    return true;
}

void set_available(Device &device, int index, bool available)
{
    for (auto &root : device.roots) {
        gupnp_root_device_set_available(root.get(), static_cast<gboolean>(available));
        if (available)
            say("ready " + std::to_string(index) + " " + device.udn + " " +
                or_empty(gupnp_device_info_get_location(GUPNP_DEVICE_INFO(root.get()))));
    }
}

// Only the announcements: what a control point sees when a device that
// keeps running announces itself anew.
void set_announced(Device &device, bool announced)
{
    for (auto &root : device.roots)
        gssdp_resource_group_set_available(gupnp_root_device_get_ssdp_resource_group(root.get()),
                                           static_cast<gboolean>(announced));
}

void notify(Service &service, const std::string &variable, const std::string &text)
{
    service.values[variable] = text;
    GValue value = G_VALUE_INIT;
    g_value_init(&value, G_TYPE_STRING);
    g_value_set_string(&value, text.c_str());
    for (auto &copy : service.copies)
        gupnp_service_notify_value(copy.get(), variable.c_str(), &value);
    g_value_unset(&value);
}

void end_flood()
{
    say("ok flood " + std::to_string(flood.sequence));
    if (flood.by_answers) {
        std::string line = "answers";
        for (const auto &answer : flood.answers)
            line += " " + answer;
        say(line);
    }
    flood.service = nullptr;
}

gboolean flood_cb(gpointer)
{
    bool over = g_get_real_time() >= flood.end_us ||
                ((flood.messages != 0u) && flood.sent >= flood.messages);
    if (over && flood.acked >= flood.sequence) {
        end_flood();
        return G_SOURCE_REMOVE;
    }
    if (over) {
        flood.waiting = true;  // the last answers are still to come
        return G_SOURCE_REMOVE;
    }
    if (flood.window && flood.sequence >= flood.acked + flood.window) {
        flood.waiting = true;
        return G_SOURCE_REMOVE;
    }
    // The device's own time stamp goes into the value: the reader measures
    // against it. Frozen, the service sends what was queued in one message.
    for (auto &copy : flood.service->copies)
        gupnp_service_freeze_notify(copy.get());
    for (guint64 i = 0; i < flood.batch; i++)
        notify(*flood.service, flood.variable,
               std::to_string(flood.sequence++) + " " + std::to_string(g_get_real_time()));
    for (auto &copy : flood.service->copies)
        gupnp_service_thaw_notify(copy.get());
    flood.sent++;
    return G_SOURCE_CONTINUE;
}

Device *device_at(const std::string &index)
{
    char *end = nullptr;
    unsigned long n = std::strtoul(index.c_str(), &end, 10);
    if (index.empty() || *end || n >= devices.size())
        return nullptr;
    return &devices[n];
}

void ack(guint64 sequence)
{
    flood.acked = std::max(flood.acked, sequence + 1);
    if (flood.waiting && (flood.service != nullptr) && flood.by_answers &&
        flood.acked >= flood.sequence && g_get_real_time() >= flood.end_us) {
        end_flood();
        return;
    }
    if (flood.waiting && (flood.service != nullptr)) {
        flood.waiting = false;
        g_idle_add(flood_cb, nullptr);
    }
}

void run_command(const std::string &line)
{
    std::istringstream words(line);
    std::string verb, index, service_id, variable, argument, extra, batch, count;
    words >> verb >> index >> service_id >> variable >> argument >> extra >> batch >> count;
    if (verb == "ack" && !flood.by_answers) {
        ack(std::stoull(index));
        return;
    }
    Device *device = device_at(index);
    if (device == nullptr) {
        say("error no device " + index);
        return;
    }
    if (verb == "byebye" || verb == "hello") {
        set_available(*device, std::stoi(index), verb == "hello");
        say("ok " + verb + " " + index);
        return;
    }
    if (verb == "ssdp-byebye" || verb == "ssdp-hello") {
        set_announced(*device, verb == "ssdp-hello");
        say("ok " + verb + " " + index);
        return;
    }
    Service *service = find_service(*device, service_id == "-" ? "" : service_id);
    if (service == nullptr) {
        say("error no service " + service_id);
        return;
    }
    if (verb == "set") {
        gsize length = 0;
        g_autofree guchar *text = g_base64_decode(argument.c_str(), &length);
        notify(*service, variable, std::string(reinterpret_cast<char *>(text), length));
        say("ok set " + index + " " + service_id + " " + variable);
    } else if (verb == "flood" || verb == "flood-answered") {
        flood.service = service;
        flood.variable = variable;
        flood.end_us = g_get_real_time() + gint64(std::stod(argument) * G_USEC_PER_SEC);
        flood.sequence = 0;
        flood.acked = 0;
        flood.by_answers = verb == "flood-answered";
        flood.answers.clear();
        flood.window = extra.empty() ? (flood.by_answers ? 1 : 0) : std::stoull(extra);
        flood.batch = flood.by_answers || batch.empty() ? 1 : std::max(1ULL, std::stoull(batch));
        flood.messages = flood.by_answers || count.empty() ? 0 : std::stoull(count);
        flood.sent = 0;
        flood.waiting = false;
        g_idle_add(flood_cb, nullptr);
    } else {
        say("error unknown command " + verb);
    }
}

gboolean stdin_cb(GIOChannel *channel, GIOCondition, gpointer)
{
    g_autofree char *line = nullptr;
    gsize terminator = 0;
    GIOStatus status = g_io_channel_read_line(channel, &line, nullptr, &terminator, nullptr);
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
        g_main_loop_quit(main_loop);
        return G_SOURCE_REMOVE;
    }
    if (line != nullptr) {
        line[terminator] = '\0';
        run_command(line);
    }
    return G_SOURCE_CONTINUE;
}

// A context on the interface, on its IPv4 address or on the address given.
bool add_context(const char *interface, const char *ip, GError **error)
{
    g_autoptr(GInetAddress) address = ip != nullptr ? g_inet_address_new_from_string(ip) : nullptr;
    if (ip != nullptr && address == nullptr) {
        g_set_error(error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "not an address: %s", ip);
        return false;
    }
    // The library's own port choice can fall on a port in use.
    auto *context =
        gupnp_context_new_full(interface, address, free_http_port(), GSSDP_UDA_VERSION_1_0, error);
    if (context == nullptr)
        return false;
    g_signal_connect(gupnp_context_get_server(context), "request-read", G_CALLBACK(request_read_cb),
                     const_cast<char *>(gssdp_client_get_interface(GSSDP_CLIENT(context))));
    contexts.emplace_back(context);
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    g_auto(GStrv) interfaces = nullptr;
    g_auto(GStrv) addresses = nullptr;
    g_autofree char *answers = nullptr;
    GOptionEntry entries[] = {
        {"interface", 'i', 0, G_OPTION_ARG_STRING_ARRAY, &interfaces, "Interface (repeatable)",
         "IFACE"},
        {"address", 'a', 0, G_OPTION_ARG_STRING_ARRAY, &addresses, "Address (repeatable)",
         "IFACE=ADDRESS"},
        {"message-delay", 0, 0, G_OPTION_ARG_INT, &message_delay_ms, "Between SSDP messages", "MS"},
        {"search-answers", 0, 0, G_OPTION_ARG_STRING, &answers, "How searches are answered", "HOW"},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };
    g_autoptr(GOptionContext) options = g_option_context_new("DESCRIPTION.xml...");
    g_option_context_add_main_entries(options, entries, nullptr);
    g_autoptr(GError) error = nullptr;
    if (!g_option_context_parse(options, &argc, &argv, &error) || argc < 2) {
        std::fprintf(stderr, "fixture-device: %s\n",
                     error != nullptr ? error->message : "no description");
        return 2;
    }
    if ((answers != nullptr) && !parse_search_answers(answers, &search_answers)) {
        std::fprintf(stderr, "fixture-device: --search-answers: %s\n", answers);
        return 2;
    }

    const char *lo[] = {"lo", nullptr};
    char **on_interfaces =
        interfaces != nullptr || addresses != nullptr ? interfaces : const_cast<char **>(lo);
    for (char **iface = on_interfaces; iface != nullptr && *iface != nullptr; iface++) {
        if (!add_context(*iface, nullptr, &error)) {
            std::fprintf(stderr, "fixture-device: %s: %s\n", *iface, error->message);
            return 1;
        }
    }
    for (char **pair = addresses; pair != nullptr && *pair != nullptr; pair++) {
        g_auto(GStrv) parts = g_strsplit(*pair, "=", 2);
        if (parts[1] == nullptr || !add_context(parts[0], parts[1], &error)) {
            std::fprintf(stderr, "fixture-device: %s: %s\n", *pair,
                         error != nullptr ? error->message : "not IFACE=ADDRESS");
            return 1;
        }
    }
    g_type_class_unref(g_type_class_ref(SOUP_TYPE_SESSION));
    g_signal_add_emission_hook(g_signal_lookup("request-unqueued", SOUP_TYPE_SESSION), 0,
                               request_unqueued_hook, nullptr, nullptr);
    devices.reserve(argc - 1);
    for (int i = 1; i < argc; i++) {
        if (!add_device(i - 1, argv[i], &error)) {
            std::fprintf(stderr, "fixture-device: %s: %s\n", argv[i], error->message);
            return 1;
        }
    }
    for (size_t i = 0; i < devices.size(); i++)
        set_available(devices[i], int(i), true);

    g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
    main_loop = loop;
    GIOChannel *in = g_io_channel_unix_new(0);
    g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), stdin_cb, nullptr);
    g_io_channel_unref(in);
    g_main_loop_run(loop);

    devices.clear();
    contexts.clear();
    return 0;
}
