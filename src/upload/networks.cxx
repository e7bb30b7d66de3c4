// SPDX-License-Identifier: GPL-2.0-or-later
// The networks a run searches: the addresses of the interface of
// --interface, or every network of the machine as GUPnP's context manager
// reports them, on the families chosen.
#include "networks.h"

#include "context.h"
#include "http-port.h"
#include "interface-addresses.h"

#include <algorithm>
#include <utility>
#include <vector>

Networks::~Networks()
{
    // The handlers carry this object as their data, so they go first: a signal sent while the
    // contexts and the manager are let go would otherwise reach a half-destroyed object. The
    // removed callback is not called for contexts dropped here.
    if (manager_)
        g_signal_handlers_disconnect_by_data(manager_.get(), this);
    contexts_.clear();
    manager_.reset();
}

bool Networks::start(const char *interface_name, GSocketFamily family, ContextAdded added,
                     ContextRemoved removed, GError **error)
{
    added_ = std::move(added);
    removed_ = std::move(removed);
    if (interface_name != nullptr) {
        // All contexts are in place before the first is handed to added, so file_context, if
        // called from there, can already choose among every address of the interface. No manager
        // exists on this path, so nothing changes the list during the loop.
        contexts_ = create_contexts(interface_name, family, error);
        if (contexts_.empty())
            return false;
        for (const Owned<GUPnPContext> &context : contexts_)
            added_(context.get());
        return true;
    }
    // A context on each address, of IPv6 (global, unique-local and
    // link-local) as of IPv4.
    manager_.reset(
        gupnp_context_manager_create_full(GSSDP_UDA_VERSION_1_0, family, free_http_port()));
    g_signal_connect(manager_.get(), "context-available", G_CALLBACK(context_available_cb), this);
    g_signal_connect(manager_.get(), "context-unavailable", G_CALLBACK(context_unavailable_cb),
                     this);
    // True means only that the manager is watching: with no network up, no context may ever come,
    // and error stays unset.
    return true;
}

// An interface has a context on each of its addresses: it is named once.
std::string Networks::names() const
{
    std::vector<std::string> seen;
    std::string names;
    for (const Owned<GUPnPContext> &context : contexts_) {
        const char *name = gssdp_client_get_interface(GSSDP_CLIENT(context.get()));
        // An interface eth0 with one IPv4 and two IPv6 contexts gives "eth0" once, at the place of
        // its first context.
        if (std::find(seen.begin(), seen.end(), name) != seen.end())
            continue;
        seen.emplace_back(name);
        if (!names.empty())
            names += ", ";
        names += name;
    }
    return names;
}

namespace {

bool link_local(GUPnPContext *context)
{
    g_autoptr(GInetAddress) address =
        g_inet_address_new_from_string(gssdp_client_get_host_ip(GSSDP_CLIENT(context)));
    // A host address that does not parse counts as not link-local, so file_context keeps that
    // context.
    return address != nullptr && g_inet_address_get_is_link_local(address) != 0;
}

}  // namespace

// The pointer returned is borrowed: the caller gets no reference of its own. The first fitting
// context in the order of contexts_ wins, and a later call may choose another once more addresses
// have been reported.
GUPnPContext *Networks::file_context(GUPnPContext *context) const
{
    if (!link_local(context))
        return context;
    const char *interface = gssdp_client_get_interface(GSSDP_CLIENT(context));
    for (const Owned<GUPnPContext> &other : contexts_) {
        auto *client = GSSDP_CLIENT(other.get());
        if (gssdp_client_get_family(client) == G_SOCKET_FAMILY_IPV6 &&
            g_strcmp0(gssdp_client_get_interface(client), interface) == 0 &&
            !link_local(other.get()))
            return other.get();
    }
    return context;
}

void Networks::context_available_cb(GUPnPContextManager *, GUPnPContext *context, gpointer data)
{
    // The same test stands in context_unavailable_cb, so that removed is not called for a context
    // that added was never given.
    if (!carries_ssdp(gssdp_client_get_host_ip(GSSDP_CLIENT(context))))
        return;
    auto *self = static_cast<Networks *>(data);
    // Held before added runs, so names() and file_context() already count it there.
    self->contexts_.emplace_back(GUPNP_CONTEXT(g_object_ref(context)));
    self->added_(context);
}

void Networks::context_unavailable_cb(GUPnPContextManager *, GUPnPContext *context, gpointer data)
{
    if (!carries_ssdp(gssdp_client_get_host_ip(GSSDP_CLIENT(context))))
        return;
    auto *self = static_cast<Networks *>(data);
    // Told before the erase: our reference keeps the context alive while the callback drops what
    // depends on it.
    self->removed_(context);
    auto &contexts = self->contexts_;
    contexts.erase(std::remove_if(contexts.begin(), contexts.end(),
                                  [context](const Owned<GUPnPContext> &held) {
                                      return held.get() == context;
                                  }),
                   contexts.end());
}
