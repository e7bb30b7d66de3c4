// The context's own HTTP server, which takes the event messages.
//
// libsoup 3.2 keeps one reference of every socket its server accepts and
// never drops it: each connection (one per event message, for most
// devices) leaves its socket behind, closed, for the rest of the run. The
// server here holds every socket it has seen a request on; once nothing but
// that stray reference and its own are left, the connection is over, and it
// drops both. On any other libsoup it leaves sockets alone.
#include "http-server.h"

#include <libsoup/soup.h>

#include <vector>

#include "owned.h"

namespace {

constexpr char seen_key[] = "upnp-event-monitor-seen";
constexpr guint sweep_interval_ms = 1000;

std::vector<Owned<GSocket>> held;
guint sweep_source = 0;

bool keeps_accepted_sockets()
{
    return soup_get_major_version() == 3 && soup_get_minor_version() == 2;
}

// Ours and the stray one: nothing else uses the socket any more.
bool only_stray_left(GSocket *socket)
{
    return g_atomic_int_get(reinterpret_cast<gint *>(&G_OBJECT(socket)->ref_count)) == 2;
}

gboolean sweep_cb(gpointer)
{
    std::erase_if(held, [](const Owned<GSocket> &socket) {
        if (!only_stray_left(socket.get()))
            return false;
        g_object_unref(socket.get());  // the stray reference; ours goes with the entry
        return true;
    });
    if (!held.empty())
        return G_SOURCE_CONTINUE;
    sweep_source = 0;
    return G_SOURCE_REMOVE;
}

void request_started_cb(SoupServer *, SoupServerMessage *message, gpointer)
{
    GSocket *socket = soup_server_message_get_socket(message);
    if (!socket || g_object_get_data(G_OBJECT(socket), seen_key))
        return;
    g_object_set_data(G_OBJECT(socket), seen_key, GINT_TO_POINTER(TRUE));
    held.emplace_back(G_SOCKET(g_object_ref(socket)));
    if (!sweep_source)
        sweep_source = g_timeout_add(sweep_interval_ms, sweep_cb, nullptr);
}

}  // namespace

void release_finished_connections(GUPnPContext *context)
{
    if (!keeps_accepted_sockets())
        return;
    g_signal_connect_data(gupnp_context_get_server(context), "request-started",
                          G_CALLBACK(request_started_cb), nullptr, nullptr, GConnectFlags(0));
}
