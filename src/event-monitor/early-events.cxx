// Event messages that overtake the answer to their SUBSCRIBE.
//
// A device sends its first event message, with every initial value, right
// after it has answered the SUBSCRIBE; on a busy loop the message can be
// read before the answer. The library drops an event message whose
// subscription it does not know yet, so the initial values would be lost.
// An event message for a callback whose SUBSCRIBE is still unanswered is
// held here, unread, until the answer is in.
#include "early-events.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "owned.h"

namespace {

constexpr char callback_key[] = "upnp-event-monitor-callback";

struct Callback {
    int unanswered = 0;                   // SUBSCRIBEs in flight
    std::vector<Owned<SoupServerMessage>> held;  // paused
};

std::map<std::string, Callback> callbacks;  // by path

// "<http://host:port/path>" to "/path".
std::string callback_path(const char *header)
{
    std::string text = header ? header : "";
    auto start = text.find('<');
    auto end = text.find('>', start);
    if (start == std::string::npos || end == std::string::npos)
        return {};
    g_autoptr(GUri) uri =
        g_uri_parse(text.substr(start + 1, end - start - 1).c_str(), G_URI_FLAGS_NONE, nullptr);
    return uri ? g_uri_get_path(uri) : "";
}

void forget_held_cb(SoupServerMessage *message, gpointer)
{
    for (auto &[path, callback] : callbacks)
        std::erase_if(callback.held, [message](const Owned<SoupServerMessage> &held) {
            return held.get() == message;
        });
}

void release(std::vector<Owned<SoupServerMessage>> held)
{
    for (const auto &message : held) {
        g_signal_handlers_disconnect_by_func(message.get(), gpointer(forget_held_cb), nullptr);
        soup_server_message_unpause(message.get());
    }
}

// Late enough that the library has read the answer and knows the
// subscription before the held message is read.
gboolean release_answered_cb(gpointer)
{
    std::vector<Owned<SoupServerMessage>> answered;
    for (auto it = callbacks.begin(); it != callbacks.end();) {
        auto &held = it->second.held;
        if (it->second.unanswered) {
            ++it;
            continue;
        }
        std::move(held.begin(), held.end(), std::back_inserter(answered));
        it = callbacks.erase(it);
    }
    // Out of the table first: what the library does next may add to it.
    release(std::move(answered));
    return G_SOURCE_REMOVE;
}

bool is_subscribe(SoupMessage *message)
{
    return g_strcmp0(soup_message_get_method(message), "SUBSCRIBE") == 0;
}

void early_cb(SoupServer *, SoupServerMessage *message, const char *path, GHashTable *,
              gpointer);

void request_queued_cb(SoupSession *, SoupMessage *message, gpointer context)
{
    // Renewals carry no callback: their subscription is known already.
    const char *header =
        soup_message_headers_get_one(soup_message_get_request_headers(message), "Callback");
    if (!is_subscribe(message) || !header)
        return;
    std::string path = callback_path(header);
    if (path.empty())
        return;
    callbacks[path].unanswered++;
    g_object_set_data_full(G_OBJECT(message), callback_key, g_strdup(path.c_str()), g_free);
    // An early handler runs only for its own path, beside the library's
    // handler of that path; one added again replaces the last.
    soup_server_add_early_handler(gupnp_context_get_server(GUPNP_CONTEXT(context)),
                                  path.c_str(), early_cb, nullptr, nullptr);
}

void request_unqueued_cb(SoupSession *, SoupMessage *message, gpointer)
{
    auto *path = static_cast<const char *>(g_object_get_data(G_OBJECT(message), callback_key));
    auto it = path ? callbacks.find(path) : callbacks.end();
    if (it == callbacks.end())
        return;
    if (--it->second.unanswered == 0)
        g_idle_add_full(G_PRIORITY_LOW, release_answered_cb, nullptr, nullptr);
}

void early_cb(SoupServer *, SoupServerMessage *message, const char *path, GHashTable *, gpointer)
{
    if (g_strcmp0(soup_server_message_get_method(message), "NOTIFY") != 0)
        return;
    auto it = callbacks.find(path ? path : "");
    if (it == callbacks.end() || it->second.unanswered == 0)
        return;
    soup_server_message_pause(message);
    it->second.held.emplace_back(SOUP_SERVER_MESSAGE(g_object_ref(message)));
    g_signal_connect_data(message, "finished", G_CALLBACK(forget_held_cb), nullptr, nullptr,
                          GConnectFlags(0));
}

}  // namespace

void hold_events_until_subscribed(GUPnPContext *context)
{
    SoupSession *session = gupnp_context_get_session(context);
    // The session goes with its context.
    g_signal_connect_data(session, "request-queued", G_CALLBACK(request_queued_cb), context,
                          nullptr, GConnectFlags(0));
    g_signal_connect_data(session, "request-unqueued", G_CALLBACK(request_unqueued_cb), nullptr,
                          nullptr, GConnectFlags(0));
}
