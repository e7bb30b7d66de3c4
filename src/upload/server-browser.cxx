// SPDX-License-Identifier: GPL-2.0-or-later
// The MediaServers on one network, each described from its own bounded
// fetch of its description.
#include "server-browser.h"

#include "description-document.h"
#include "device-proxy.h"
#include "peer-url.h"
#include "pending-calls.h"
#include "udn.h"

#include <utility>

namespace {

// "uuid:...::urn:...:MediaServer:1" to "uuid:...".
std::string udn_of(const char *usn)
{
    const std::string text = usn != nullptr ? usn : "";
    // Without a "::" find gives npos and the whole text is kept. A null USN becomes an empty UDN,
    // which resource_available_cb ignores.
    return text.substr(0, text.find("::"));
}

}  // namespace

// What the completion of a fetch carries: it is cancelled before its
// owner or its server goes, and then touches neither.
struct ServerBrowser::Described {
    ServerBrowser *owner;
    std::string udn;
};

ServerBrowser::ServerBrowser(GUPnPContext *context, Events events)
    : context_(context),
      browser_(gssdp_resource_browser_new(GSSDP_CLIENT(context), MEDIA_SERVER_TYPE)),
      events_(std::move(events))
{
    // Both handlers are connected before the browser is made active, so no announcement goes by
    // unheard.
    g_signal_connect(browser_.get(), "resource-available", G_CALLBACK(resource_available_cb), this);
    g_signal_connect(browser_.get(), "resource-unavailable", G_CALLBACK(resource_unavailable_cb),
                     this);
    gssdp_resource_browser_set_active(browser_.get(), TRUE);
}

ServerBrowser::~ServerBrowser()
{
    // The handlers hold a bare this, so they go first. Cancelling the fetches then makes their
    // later completions return before they reach the owner.
    g_signal_handlers_disconnect_by_data(browser_.get(), this);
    forget_all();
}

void ServerBrowser::forget_all()
{
    // Cancelled before the entries are cleared, as they hold the cancellables. For a server
    // already described fetch is null, which g_cancellable_cancel ignores.
    for (auto &[udn, server] : servers_)
        g_cancellable_cancel(server.fetch.get());
    servers_.clear();
}

bool ServerBrowser::describing(const char *udn) const
{
    // The map is keyed by the UDN as it was announced, so a lookup in any case has to go through
    // the entries. A set fetch marks a description still under way.
    for (const auto &[heard, server] : servers_)
        if (server.fetch && same_udn(udn, heard))
            return true;
    return false;
}

void ServerBrowser::search_again()
{
    // Forgetting comes first: an entry left behind would make describe() return early, and with
    // none left a resource-unavailable signal during the restart reports nothing.
    forget_all();
    gssdp_resource_browser_set_active(browser_.get(), FALSE);
    gssdp_resource_browser_set_active(browser_.get(), TRUE);
}

void ServerBrowser::resource_available_cb(GSSDPResourceBrowser *, const char *usn, GList *locations,
                                          gpointer self)
{
    const std::string udn = udn_of(usn);
    if (locations != nullptr && !udn.empty())
        static_cast<ServerBrowser *>(self)->describe(udn,
                                                     static_cast<const char *>(locations->data));
}

void ServerBrowser::resource_unavailable_cb(GSSDPResourceBrowser *, const char *usn, gpointer self)
{
    auto *browser = static_cast<ServerBrowser *>(self);
    // The extracted node keeps key and proxy alive until the end of this function, while the map
    // no longer has the server when the event runs. Only a server that had a proxy is reported as
    // gone.
    auto node = browser->servers_.extract(udn_of(usn));
    if (node.empty())
        return;
    g_cancellable_cancel(node.mapped().fetch.get());
    if (node.mapped().proxy)
        browser->events_.unavailable(node.key().c_str());
}

// Once per server while it is there: a server that left and came back is
// described afresh.
void ServerBrowser::describe(const std::string &udn, const char *location)
{
    auto [at, added] = servers_.try_emplace(udn);
    // A server whose description failed keeps its entry as well, so it is not fetched again until
    // it leaves or the search starts afresh.
    if (!added)
        return;
    Server &server = at->second;
    server.location = location;
    server.fetch.reset(g_cancellable_new());
    fetch_description_async(
        gupnp_context_get_session(context_),
        url_on_interface(location, gssdp_client_get_interface(GSSDP_CLIENT(context_))).c_str(),
        server.fetch.get(), described_cb, new Described{this, udn});
    // Only this event may be empty; the other three are called unchecked and must be set.
    if (events_.heard)
        events_.heard(udn.c_str(), location);
}

void ServerBrowser::described_cb(GObject *, GAsyncResult *result, gpointer data)
{
    std::unique_ptr<Described> described(static_cast<Described *>(data));
    g_autoptr(GError) error = nullptr;
    xmlDoc *document = fetch_description_finish(result, &error);
    if (cancelled(error))
        return;
    described->owner->described(described->udn, document, error);
}

void ServerBrowser::described(const std::string &udn, xmlDoc *document, const GError *error)
{
    auto found = servers_.find(udn);
    if (found == servers_.end()) {
        // Nothing further down gets the document on this path, so it is freed here.
        if (document != nullptr)
            xmlFreeDoc(document);
        return;
    }
    Server &server = found->second;
    // Cleared before any event, so describing() no longer counts this server when a handler asks.
    server.fetch.reset();
    if (document == nullptr) {
        events_.undescribed(udn.c_str(), server.location.c_str(), error);
        return;
    }
    g_autoptr(GError) undescribed = nullptr;
    server.proxy.reset(new_device_proxy(context_, udn, server.location, document, &undescribed));
    if (!server.proxy) {
        events_.undescribed(udn.c_str(), server.location.c_str(), undescribed);
        return;
    }
    events_.available(server.proxy.get());
}
