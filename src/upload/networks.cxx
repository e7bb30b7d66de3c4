// SPDX-License-Identifier: GPL-2.0-or-later
// The networks a run searches: the one of --interface, or every network of
// the machine as GUPnP's context manager reports them.
#include "networks.h"

#include "context.h"
#include "http-port.h"

#include <algorithm>
#include <utility>

// Keeps the GUPnP contexts a run searches and tells its owner through two callbacks when one comes
// or goes. start() either makes one context for a named interface or sets up a manager whose
// signals add and drop contexts later. On destruction the signal handlers go first, so that
// letting go of the contexts and the manager cannot call back into an object being torn down.
Networks::~Networks()
{
    if (manager_)
        g_signal_handlers_disconnect_by_data(manager_.get(), this);
    contexts_.clear();
    manager_.reset();
}

bool Networks::start(const char *interface_name, ContextAdded added, ContextRemoved removed,
                     GError **error)
{
    // Stored before anything can use them: the named interface calls added_ before start()
    // returns.
    added_ = std::move(added);
    removed_ = std::move(removed);
    if (interface_name != nullptr) {
        GUPnPContext *context = create_context(interface_name, error);
        if (context == nullptr)
            return false;
        contexts_.emplace_back(context);
        added_(context);
        return true;
    }
    manager_.reset(gupnp_context_manager_create(free_http_port()));
    g_signal_connect(manager_.get(), "context-available", G_CALLBACK(context_available_cb), this);
    g_signal_connect(manager_.get(), "context-unavailable", G_CALLBACK(context_unavailable_cb),
                     this);
    return true;
}

std::string Networks::names() const
{
    std::string names;
    for (const Owned<GUPnPContext> &context : contexts_) {
        if (!names.empty())
            names += ", ";
        names += gssdp_client_get_interface(GSSDP_CLIENT(context.get()));
    }
    return names;
}

void Networks::context_available_cb(GUPnPContextManager *, GUPnPContext *context, gpointer data)
{
    auto *self = static_cast<Networks *>(data);
    // The signal only lends the context, so the list takes a reference of its own.
    self->contexts_.emplace_back(GUPNP_CONTEXT(g_object_ref(context)));
    self->added_(context);
}

void Networks::context_unavailable_cb(GUPnPContextManager *, GUPnPContext *context, gpointer data)
{
    auto *self = static_cast<Networks *>(data);
    // Called before the erase, while the list's reference still keeps the context alive for the
    // callback.
    self->removed_(context);
    auto &contexts = self->contexts_;
    contexts.erase(std::remove_if(contexts.begin(), contexts.end(),
                                  [context](const Owned<GUPnPContext> &held) {
                                      return held.get() == context;
                                  }),
                   contexts.end());
}
