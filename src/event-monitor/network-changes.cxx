// SPDX-License-Identifier: GPL-2.0-or-later
// The machine's own network changes: a context that goes while its
// interface still has an address, or comes back unusable, is made anew.
//
// GUPnP's Linux context manager loses track on everyday changes: a link
// that comes back gets its old context again, inactive, and an address
// added before the old one is removed takes both contexts with it. Once a
// context of an interface has gone, the interface is looked at every 2 s
// (getifaddrs) until it is followed again: each address of the families
// followed (IPv6 link-local ones too: a context is made on its interface)
// that it has with its link up and no active context of ours gets a
// context of our own, which searches at once; the devices behind it are
// followed, and subscribed to with the new callback, afresh. Our own
// contexts go when their address or link does.
#include "devices.h"

#include <glib/gi18n.h>

#include <algorithm>

#include "error-report.h"
#include "interface-addresses.h"
#include "terminal-text.h"
#include "text.h"
#include "named-source.h"

namespace {

constexpr guint FIRST_CHECK_MS = 1000;
constexpr guint CHECK_MS = 2000;

bool has(const std::vector<std::string> &addresses, const std::string &ip)
{
    return std::find(addresses.begin(), addresses.end(), ip) != addresses.end();
}

}  // namespace

void Devices::network_disturbed(const std::string &interface)
{
    if (!following_)
        return;
    disturbed_.insert(interface);
    if (network_check_source_ == 0)
        arm_network_check(FIRST_CHECK_MS);
}

void Devices::arm_network_check(guint ms)
{
    network_check_source_ = g_timeout_add(ms, network_check_cb, this);
    named_source(network_check_source_, "network check");
}

gboolean Devices::network_check_cb(gpointer devices)
{
    auto *self = static_cast<Devices *>(devices);
    self->network_check_source_ = 0;
    self->check_network();
    return G_SOURCE_REMOVE;
}

void Devices::check_network()
{
    auto running = running_addresses(options_.family);
    drop_gone_own_contexts(running);
    auto disturbed = disturbed_;
    for (const std::string &interface : disturbed) {
        auto addresses = running.find(interface);
        if (addresses == running.end())
            continue;
        for (const std::string &ip : addresses->second)
            if (!follows(interface, ip))
                follow_own_context(interface, ip);
        // Said once, with the address the interface has now.
        for (const std::string &ip : addresses->second) {
            if (follows(interface, ip)) {
                report_error(_("%s now %s; following again"), one_line_text(interface).c_str(),
                             ip.c_str());
                disturbed_.erase(interface);
                break;
            }
        }
    }
    bool own = std::any_of(contexts_.begin(), contexts_.end(),
                           [](const auto &entry) { return bool(entry.second->own); });
    if (following_ && (own || !disturbed_.empty()))
        arm_network_check(CHECK_MS);
}

void Devices::drop_gone_own_contexts(const std::map<std::string, std::vector<std::string>> &running)
{
    for (auto it = contexts_.begin(); it != contexts_.end();) {
        FollowedContext &followed = *it->second;
        auto addresses = running.find(followed.interface);
        if (!followed.own || (addresses != running.end() && has(addresses->second, followed.ip))) {
            ++it;
            continue;
        }
        g_log(G_LOG_DOMAIN, G_LOG_LEVEL_INFO, _("Context gone: %s"), followed.ip.c_str());
        disturbed_.insert(followed.interface);
        auto node = contexts_.extract(it++);
        g_clear_signal_handler(&node.mapped()->announcements, node.mapped()->own.get());
        take_over_all(*node.mapped());
        drop_context(std::move(node.mapped()));
    }
}

bool Devices::follows(const std::string &interface, const std::string &ip) const
{
    return std::any_of(contexts_.begin(), contexts_.end(), [&](const auto &entry) {
        return entry.second->interface == interface && entry.second->ip == ip &&
               gssdp_client_get_active(GSSDP_CLIENT(entry.first));
    });
}

// On a port of its own: the manager's context may still hold the one it had.
void Devices::follow_own_context(const std::string &interface, const std::string &ip)
{
    g_autoptr(GInetAddress) address = g_inet_address_new_from_string(ip.c_str());
    g_autoptr(GError) error = nullptr;
    GSSDPUDAVersion version = manager_ != nullptr ? gupnp_context_manager_get_uda_version(manager_)
                                                  : GSSDP_UDA_VERSION_1_0;
    Owned<GUPnPContext> context(
        gupnp_context_new_full(interface.c_str(), address, 0, version, &error));
    if (!context) {
        // An IPv6 address cannot be bound while duplicate address detection
        // runs (a second or so after it appears): a note, tried again in 2 s.
        const bool ipv6 = ip.find(':') != std::string::npos;
        g_log(G_LOG_DOMAIN, ipv6 ? G_LOG_LEVEL_INFO : G_LOG_LEVEL_WARNING,
              _("Cannot follow %s on %s: %s"), ip.c_str(), interface.c_str(), error->message);
        return;
    }
    g_log(G_LOG_DOMAIN, G_LOG_LEVEL_INFO, _("New context: %s"), ip.c_str());
    GUPnPContext *followed = context.get();
    follow_context(followed, std::move(context));
}
