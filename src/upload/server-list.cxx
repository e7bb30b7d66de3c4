// SPDX-License-Identifier: GPL-2.0-or-later
// Listing the MediaServers on the network (--list without --udn).
#include "server-list.h"

#include "discovery.h"
#include "error-report.h"
#include "late-answers.h"
#include "server-actions.h"
#include "terminal-text.h"

#include <algorithm>
#include <glib/gi18n.h>
#include <utility>
#include <vector>

namespace {

// Gathers devices from one control point per network into a map keyed by UDN, asks each newly seen
// one that has a ContentDirectory for its description, and prints a sorted table at the end.
// start() only arms this; the rest happens in main loop callbacks. search_over_cb closes the
// gathering, and end_when_described prints once no description is pending. If some are still
// pending after the grace time, cancelling them makes their completions bring the count to zero.
constexpr char CDS_SERVICE_TYPE[] = "urn:schemas-upnp-org:service:ContentDirectory";
// How long a server may take to send its service description once the
// search is over, before it is listed as taking no uploads.
constexpr guint DESCRIPTION_GRACE_SECONDS = 10;

// Takes over the newly allocated string that the GUPnP getters return and frees it on leaving; a
// device without that field gives an empty string.
std::string device_text(char *owned)
{
    g_autofree char *text = owned;
    return text != nullptr ? text : "";
}

}  // namespace

ServerList::ServerList(guint seconds, std::function<void(bool found)> done)
    : descriptions_(g_cancellable_new()), seconds_(seconds), done_(std::move(done))
{
}

// A failure returns before a timer is armed, so done_ is not called for it. The millisecond timer
// serves up to 4294967 seconds, since more than that times 1000 would overflow a guint; the
// default of 3 seconds becomes 3000.
bool ServerList::start(const char *interface_name, GError **error)
{
    if (!networks_.start(
            interface_name, [this](GUPnPContext *context) { add(context); },
            [this](GUPnPContext *context) { control_points_.erase(context); }, error))
        return false;
    // Not a whole-second timer where it fits: that one may fire up to a
    // second early.
    timer_id_ = seconds_ <= G_MAXUINT / 1000
                    ? g_timeout_add(seconds_ * 1000, search_over_cb, this)
                    : g_timeout_add_seconds(seconds_, search_over_cb, this);
    return true;
}

void ServerList::add(GUPnPContext *context)
{
    GUPnPControlPoint *control_point = gupnp_control_point_new(context, MEDIA_SERVER_TYPE);
    control_points_[context].reset(control_point);
    g_signal_connect(control_point, "device-proxy-available", G_CALLBACK(device_proxy_available_cb),
                     this);
    g_signal_connect(control_point, "device-proxy-unavailable",
                     G_CALLBACK(device_proxy_unavailable_cb), this);
    // Activated last, with both handlers connected, so that no device found early is missed.
    gssdp_resource_browser_set_active(GSSDP_RESOURCE_BROWSER(control_point), TRUE);
}

ServerList::~ServerList()
{
    if (timer_id_ != 0)
        g_source_remove(timer_id_);
    g_cancellable_cancel(descriptions_);
    // The handlers go before the control points, so that nothing emitted while those are released
    // reaches an object being destroyed.
    for (auto &[context, control_point] : control_points_)
        g_signal_handlers_disconnect_by_data(control_point.get(), this);
    control_points_.clear();
    g_object_unref(descriptions_);
}

bool ServerList::print_servers() const
{
    // The pointers lead into servers_, which stays unchanged while this method runs.
    std::vector<std::pair<std::string, const ListedServer *>> shown;
    for (const auto &[udn, server] : servers_)
        if (server.present)
            shown.emplace_back(udn, &server);
    if (shown.empty()) {
        report_error(_("No MediaServer found on %s within %u s."),
                     one_line_text(networks_.names()).c_str(), seconds_);
        return false;
    }
    // Names are compared by the rules of the user's locale; two servers of the same name are
    // ordered by UDN, so repeated listings agree.
    std::stable_sort(shown.begin(), shown.end(), [](const auto &a, const auto &b) {
        const int order =
            g_utf8_collate(a.second->friendly_name.c_str(), b.second->friendly_name.c_str());
        return order != 0 ? order < 0 : a.first < b.first;
    });
    for (const auto &[udn, server] : shown)
        g_print("%s\t%s\t%s\tuploads: %s\n", one_line_text(udn.c_str()).c_str(),
                one_line_text(server->friendly_name.c_str()).c_str(),
                one_line_text(server->model_name.c_str()).c_str(), server->uploads ? "yes" : "no");
    return true;
}

void ServerList::end_when_described()
{
    // Both search_over_cb and each description's completion come here, and whichever is last gets
    // through. With two descriptions pending when the search ends, the first answer leaves one and
    // returns here, and the second leaves none and prints.
    if (searching_ || pending_descriptions_ != 0)
        return;
    // Still armed when the last description arrived within the grace time; left alone, it would
    // fire after the list is done.
    if (timer_id_ != 0)
        g_source_remove(std::exchange(timer_id_, 0));
    done_(print_servers());
}

// Whether it takes uploads is in its ContentDirectory's description.
void ServerList::describe_server(GUPnPDeviceInfo *device)
{
    // A device without a ContentDirectory is not waited for and keeps uploads at false, so it is
    // listed with "no".
    g_autoptr(GUPnPServiceInfo) cds = gupnp_device_info_get_service(device, CDS_SERVICE_TYPE);
    if (cds == nullptr)
        return;
    pending_descriptions_++;
    // The UDN is copied because the completion runs after this method has returned, when the
    // device's own string may be gone.
    const guint ticket = expect_answer([this, udn = std::string(gupnp_device_info_get_udn(device))](
                                           GObject *source, GAsyncResult *result) {
        g_autoptr(GUPnPServiceIntrospection) introspection =
            gupnp_service_info_introspect_finish(GUPNP_SERVICE_INFO(source), result, nullptr);
        // Counted down for failed and cancelled reads too; otherwise one silent server would keep
        // the list from ending.
        pending_descriptions_--;
        auto found = servers_.find(udn);
        if (found != servers_.end())
            found->second.uploads = introspection != nullptr && offers_uploads(introspection);
        end_when_described();
    });
    gupnp_service_info_introspect_async(cds, descriptions_, answer_cb, ticket_data(ticket));
}

void ServerList::device_proxy_available_cb(GUPnPControlPoint *, GUPnPDeviceProxy *proxy,
                                           gpointer data)
{
    auto *self = static_cast<ServerList *>(data);
    auto *device = GUPNP_DEVICE_INFO(proxy);
    const char *udn = gupnp_device_info_get_udn(device);
    // Devices that turn up during the grace time are ignored, so no new description can prolong
    // the wait.
    if (!self->searching_ || udn == nullptr)
        return;
    // A UDN seen again, for instance on a second network, reuses its entry: the names are
    // refreshed, but no second description is asked for.
    auto [at, added] = self->servers_.try_emplace(udn);
    ListedServer &server = at->second;
    server.present = true;
    server.friendly_name = device_text(gupnp_device_info_get_friendly_name(device));
    server.model_name = device_text(gupnp_device_info_get_model_name(device));
    // One that comes back after a goodbye has been described already.
    if (added)
        self->describe_server(device);
}

// A server that said goodbye before the list is printed is not there to
// upload to.
void ServerList::device_proxy_unavailable_cb(GUPnPControlPoint *, GUPnPDeviceProxy *proxy,
                                             gpointer data)
{
    auto *self = static_cast<ServerList *>(data);
    const char *udn = gupnp_device_info_get_udn(GUPNP_DEVICE_INFO(proxy));
    auto found = udn != nullptr ? self->servers_.find(udn) : self->servers_.end();
    // Only marked, not erased: the entry keeps what its description said, and a return is
    // recognised as not new.
    if (found != self->servers_.end())
        found->second.present = false;
}

gboolean ServerList::description_grace_over_cb(gpointer data)
{
    auto *self = static_cast<ServerList *>(data);
    self->timer_id_ = 0;
    // Does not print by itself: each cancelled read completes with an error, counts itself down,
    // and the last one ends the listing.
    g_cancellable_cancel(self->descriptions_);
    return G_SOURCE_REMOVE;
}

gboolean ServerList::search_over_cb(gpointer data)
{
    auto *self = static_cast<ServerList *>(data);
    // The browser stays active: switching it off would report every server
    // as gone.
    self->searching_ = false;
    // The source is destroyed by the return below, so its id must not linger for a later
    // g_source_remove.
    self->timer_id_ = 0;
    if (self->pending_descriptions_ != 0)
        self->timer_id_ =
            g_timeout_add_seconds(DESCRIPTION_GRACE_SECONDS, description_grace_over_cb, self);
    self->end_when_described();
    return G_SOURCE_REMOVE;
}
