#include "server-list.h"

#include "terminal-text.h"
#include "upload-state.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr char MEDIA_SERVER_TYPE[] = "urn:schemas-upnp-org:device:MediaServer:1";
constexpr char CDS_SERVICE_TYPE[] = "urn:schemas-upnp-org:service:ContentDirectory";
// How long a server may take to send its service description once the
// search is over, before it is listed as taking no uploads.
constexpr guint DESCRIPTION_GRACE_SECONDS = 10;

struct ListedServer {
    std::string friendly_name;
    std::string model_name;
    bool present = true;
    bool uploads = false;
};

GUPnPControlPoint *control_point;
GCancellable *descriptions;
std::map<std::string, ListedServer> servers; // by UDN
gint search_seconds;
bool searching;
guint pending_descriptions;
guint timer_id;

std::string device_text(char *owned)
{
    g_autofree char *text = owned;
    return text != nullptr ? text : "";
}

bool takes_uploads(GUPnPServiceIntrospection *introspection)
{
    return gupnp_service_introspection_get_action(introspection, "CreateObject") != nullptr &&
           gupnp_service_introspection_get_action(introspection, "ImportResource") != nullptr;
}

void print_servers()
{
    std::vector<std::pair<std::string, const ListedServer *>> shown;
    for (const auto &[udn, server] : servers)
        if (server.present)
            shown.emplace_back(udn, &server);
    if (shown.empty()) {
        g_printerr("No MediaServer found on %s within %d s.\n",
                   gssdp_client_get_interface(GSSDP_CLIENT(upnp_context)), search_seconds);
        return;
    }
    std::stable_sort(shown.begin(), shown.end(), [](const auto &a, const auto &b) {
        const int order = g_utf8_collate(a.second->friendly_name.c_str(), b.second->friendly_name.c_str());
        return order != 0 ? order < 0 : a.first < b.first;
    });
    for (const auto &[udn, server] : shown)
        g_print("%s\t%s\t%s\tuploads: %s\n", terminal_text(udn.c_str()).c_str(),
                terminal_text(server->friendly_name.c_str()).c_str(),
                terminal_text(server->model_name.c_str()).c_str(), server->uploads ? "yes" : "no");
}

void end_listing_when_described()
{
    if (searching || pending_descriptions != 0)
        return;
    if (timer_id != 0)
        g_source_remove(std::exchange(timer_id, 0));
    print_servers();
    application_exit();
}

void introspect_cb(GObject *source, GAsyncResult *result, gpointer user_data)
{
    g_autofree char *udn = static_cast<char *>(user_data);
    g_autoptr(GError) error = nullptr;
    g_autoptr(GUPnPServiceIntrospection) introspection =
        gupnp_service_info_introspect_finish(GUPNP_SERVICE_INFO(source), result, &error);

    pending_descriptions--;
    auto found = servers.find(udn);
    if (found != servers.end())
        found->second.uploads = introspection != nullptr && takes_uploads(introspection);
    end_listing_when_described();
}

// Whether it takes uploads is in its ContentDirectory's description.
void describe_server(GUPnPDeviceInfo *device)
{
    g_autoptr(GUPnPServiceInfo) cds = gupnp_device_info_get_service(device, CDS_SERVICE_TYPE);
    if (cds == nullptr)
        return;
    pending_descriptions++;
    gupnp_service_info_introspect_async(cds, descriptions, introspect_cb,
                                        g_strdup(gupnp_device_info_get_udn(device)));
}

void device_proxy_available_cb(GUPnPControlPoint *, GUPnPDeviceProxy *proxy, gpointer)
{
    auto *device = GUPNP_DEVICE_INFO(proxy);
    const char *udn = gupnp_device_info_get_udn(device);
    if (!searching || udn == nullptr)
        return;
    auto [at, added] = servers.try_emplace(udn);
    ListedServer &server = at->second;
    server.present = true;
    server.friendly_name = device_text(gupnp_device_info_get_friendly_name(device));
    server.model_name = device_text(gupnp_device_info_get_model_name(device));
    // One that comes back after a goodbye has been described already.
    if (added)
        describe_server(device);
}

// A server that said goodbye before the list is printed is not there to
// upload to.
void device_proxy_unavailable_cb(GUPnPControlPoint *, GUPnPDeviceProxy *proxy, gpointer)
{
    const char *udn = gupnp_device_info_get_udn(GUPNP_DEVICE_INFO(proxy));
    auto found = udn != nullptr ? servers.find(udn) : servers.end();
    if (found != servers.end())
        found->second.present = false;
}

gboolean description_grace_over_cb(gpointer)
{
    timer_id = 0;
    g_cancellable_cancel(descriptions);
    return G_SOURCE_REMOVE;
}

gboolean search_over_cb(gpointer)
{
    // The browser stays active: switching it off would report every server
    // as gone.
    searching = false;
    timer_id = 0;
    if (pending_descriptions != 0)
        timer_id = g_timeout_add_seconds(DESCRIPTION_GRACE_SECONDS, description_grace_over_cb, nullptr);
    end_listing_when_described();
    return G_SOURCE_REMOVE;
}

} // namespace

gboolean start_server_list(GUPnPContext *context, gint seconds)
{
    search_seconds = seconds > 0 ? seconds : DEFAULT_LIST_SECONDS;
    searching = true;
    descriptions = g_cancellable_new();
    control_point = gupnp_control_point_new(context, MEDIA_SERVER_TYPE);
    g_signal_connect_data(control_point, "device-proxy-available", G_CALLBACK(device_proxy_available_cb),
                          nullptr, nullptr, static_cast<GConnectFlags>(0));
    g_signal_connect_data(control_point, "device-proxy-unavailable", G_CALLBACK(device_proxy_unavailable_cb),
                          nullptr, nullptr, static_cast<GConnectFlags>(0));
    gssdp_resource_browser_set_active(GSSDP_RESOURCE_BROWSER(control_point), TRUE);
    // Not a whole-second timer where it fits: that one may fire up to a
    // second early.
    const auto wait = static_cast<guint>(search_seconds);
    timer_id = wait <= G_MAXUINT / 1000 ? g_timeout_add(wait * 1000, search_over_cb, nullptr)
                                        : g_timeout_add_seconds(wait, search_over_cb, nullptr);
    return TRUE;
}

void finish_server_list()
{
    if (timer_id != 0)
        g_source_remove(std::exchange(timer_id, 0));
    g_clear_object(&control_point);
    g_clear_object(&descriptions);
    servers.clear();
}
