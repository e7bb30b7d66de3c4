// SPDX-License-Identifier: GPL-2.0-or-later
// Listing the MediaServers on the network (--list without --udn).
#include "server-list.h"

#include "error-report.h"
#include "named-source.h"
#include "refusal-hint.h"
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
    : seconds_(seconds), done_(std::move(done))
{
}

bool ServerList::start(const char *interface_name, GSocketFamily family, GError **error)
{
    if (!networks_.start(
            interface_name, family, [this](GUPnPContext *context) { add(context); },
            [this](GUPnPContext *context) { remove(context); }, error))
        return false;
    // Not a whole-second timer where it fits: that one may fire up to a
    // second early.
    timer_id_ = named_source(seconds_ <= G_MAXUINT / 1000
                                 ? g_timeout_add(seconds_ * 1000, search_over_cb, this)
                                 : g_timeout_add_seconds(seconds_, search_over_cb, this),
                             "list-search");
    return true;
}

void ServerList::add(GUPnPContext *context)
{
    ServerBrowser::Events events;
    events.heard = [this](const char *udn, const char *location) {
        if (searching_ && !servers_.count(udn) && undescribed_.emplace(udn, location).second)
            pending_descriptions_++;
    };
    events.available = [this, context](GUPnPDeviceProxy *proxy) {
        server_available(context, proxy);
    };
    events.unavailable = [this, context](const char *udn) { server_unavailable(context, udn); };
    events.undescribed = [this](const char *udn, const char *location, const GError *error) {
        server_undescribed(udn, location, error);
    };
    browsers_[context] = std::make_unique<ServerBrowser>(context, std::move(events));
}

// A network that goes takes its servers' presence on it along.
void ServerList::remove(GUPnPContext *context)
{
    browsers_.erase(context);
    for (auto &[udn, server] : servers_)
        server.present_on.erase(context);
}

ServerList::~ServerList()
{
    if (timer_id_ != 0)
        g_source_remove(timer_id_);
    browsers_.clear();
}

bool ServerList::print_servers() const
{
    std::vector<std::pair<std::string, const ListedServer *>> shown;
    for (const auto &[udn, server] : servers_)
        if (!server.present_on.empty())
            shown.emplace_back(udn, &server);
    if (shown.empty()) {
        report_error(_("No MediaServer found on %s within %u s."),
                     one_line_text(networks_.names()).c_str(), seconds_);
        return false;
    }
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
void ServerList::describe_server(const std::string &udn, GUPnPDeviceInfo *device)
{
    GUPnPServiceInfo *cds = gupnp_device_info_get_service(device, CDS_SERVICE_TYPE);
    if (cds == nullptr)
        return;
    ListedServer &server = servers_[udn];
    server.cds.reset(GUPNP_SERVICE_PROXY(cds));
    pending_descriptions_++;
    server.reading = true;
    read_server_actions(cds, calls_.cancellable(),
                        [this, udn](ServerActions actions) { actions_read(udn, actions); });
}

void ServerList::actions_read(const std::string &udn, const ServerActions &actions)
{
    pending_descriptions_--;
    ListedServer &server = servers_[udn];
    server.reading = false;
    server.uploads = actions.known && actions.offers_uploads();
    if (!actions.known)
        report_error(_("Could not read the description of the ContentDirectory of MediaServer "
                       "%s: %s"),
                     one_line_text(udn.c_str()).c_str(), actions.unknown_why.c_str());
    if (server.uploads)
        walk_folders(udn, server);
    end_when_described();
}

// One that offers the actions takes uploads only where a folder takes new
// items: a Rygel with uploads switched off has none.
void ServerList::walk_folders(const std::string &udn, ListedServer &server)
{
    pending_descriptions_++;
    server.walking = true;
    server.walk = std::make_unique<DestinationList>(
        server.cds.get(), udn, is_rygel(server.model_name), ListMode::QUIET,
        [this, udn](ListedFolders folders) { folders_walked(udn, folders); });
}

void ServerList::folders_walked(const std::string &udn, ListedFolders folders)
{
    ListedServer &server = servers_[udn];
    server.walking = false;
    pending_descriptions_--;
    if (folders == ListedFolders::NONE)
        server.uploads = false;
    end_when_described();
}

// A server heard during the search is listed once described, also when
// that comes after the search; described on another network as well, it
// is the same server.
void ServerList::server_available(GUPnPContext *context, GUPnPDeviceProxy *proxy)
{
    auto *device = GUPNP_DEVICE_INFO(proxy);
    const char *udn = gupnp_device_info_get_udn(device);
    if (udn == nullptr)
        return;
    const bool awaited = undescribed_.erase(udn) != 0;
    if (awaited)
        pending_descriptions_--;
    else if (!searching_)
        return;
    g_debug("MediaServer %s described on %s", one_line_text(udn).c_str(),
            gssdp_client_get_host_ip(GSSDP_CLIENT(context)));
    auto [at, added] = servers_.try_emplace(udn);
    ListedServer &server = at->second;
    server.present_on.insert(context);
    server.friendly_name = device_text(gupnp_device_info_get_friendly_name(device));
    server.model_name = device_text(gupnp_device_info_get_model_name(device));
    // One that comes back after a goodbye has been described already.
    if (added)
        describe_server(udn, device);
    end_when_described();
}

// A server that said goodbye on every network it was on before the list is
// printed is not there to upload to.
void ServerList::server_unavailable(GUPnPContext *context, const char *udn)
{
    g_debug("MediaServer %s left %s", one_line_text(udn).c_str(),
            gssdp_client_get_host_ip(GSSDP_CLIENT(context)));
    auto found = servers_.find(udn);
    if (found != servers_.end())
        found->second.present_on.erase(context);
}

void ServerList::server_undescribed(const char *udn, const char *, const GError *error)
{
    if (undescribed_.erase(udn) == 0)
        return;
    pending_descriptions_--;
    report_error(_("Could not read the description of MediaServer %s: %s"),
                 one_line_text(udn).c_str(), one_line_text(error->message).c_str());
    end_when_described();
}

// What has not come by now is named, and left out.
gboolean ServerList::description_grace_over_cb(gpointer data)
{
    auto *self = static_cast<ServerList *>(data);
    self->timer_id_ = 0;
    for (const auto &[udn, location] : std::exchange(self->undescribed_, {}))
        report_error(
            _("Could not read the description of MediaServer %s: %s: unfinished %u s after the "
              "search"),
            one_line_text(udn.c_str()).c_str(), one_line_text(location.c_str()).c_str(),
            DESCRIPTION_GRACE_SECONDS);
    self->calls_.drop();
    for (auto &[udn, server] : self->servers_) {
        // A walk not over keeps what the actions said.
        if (std::exchange(server.walking, false))
            server.walk.reset();
        if (!std::exchange(server.reading, false))
            continue;
        report_error(_("Could not read the description of the ContentDirectory of MediaServer "
                       "%s: unfinished %u s after the search"),
                     one_line_text(udn.c_str()).c_str(), DESCRIPTION_GRACE_SECONDS);
    }
    self->pending_descriptions_ = 0;
    self->end_when_described();
    return G_SOURCE_REMOVE;
}

gboolean ServerList::search_over_cb(gpointer data)
{
    auto *self = static_cast<ServerList *>(data);
    // The browsers stay active: a server that says goodbye meanwhile is
    // not listed.
    self->searching_ = false;
    self->timer_id_ = 0;
    if (self->pending_descriptions_ != 0)
        self->timer_id_ = named_source(
            g_timeout_add_seconds(DESCRIPTION_GRACE_SECONDS, description_grace_over_cb, self),
            "list-description-grace");
    self->end_when_described();
    return G_SOURCE_REMOVE;
}
