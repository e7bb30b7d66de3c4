// SPDX-License-Identifier: GPL-2.0-or-later
// DescriptionFetches::cancel_all() at exit, or their owner going: fetches
// under way and fetches waiting in line (a fifth and sixth to a host and
// port that has four endless ones) all stop, every asker is told once, the
// connections are closed, the cancelled operations that return after their
// owner went touch nothing of it, and nothing leaks (the test runs under
// LeakSanitizer).
#include <libsoup/soup.h>

#include <optional>
#include <string>
#include <vector>

#include "description-fetch.h"

namespace {

struct Server {
    SoupServer *soup = soup_server_new(nullptr, nullptr);
    int open = 0;  // GETs not yet closed by the client
    std::string base;
};

struct Endless {
    Server *server;
    SoupServerMessage *message;
    guint timer = 0;
};

gboolean more_cb(gpointer data)
{
    auto *endless = static_cast<Endless *>(data);
    static const std::string piece(1024, ' ');
    soup_message_body_append(soup_server_message_get_response_body(endless->message),
                             SOUP_MEMORY_STATIC, piece.data(), piece.size());
    soup_server_message_unpause(endless->message);
    return G_SOURCE_CONTINUE;
}

void endless_finished_cb(SoupServerMessage *, gpointer data)
{
    auto *endless = static_cast<Endless *>(data);
    g_clear_handle_id(&endless->timer, g_source_remove);
    endless->server->open--;
    delete endless;
}

// A device description that begins and never ends.
void endless_cb(SoupServer *, SoupServerMessage *message, const char *, GHashTable *, gpointer data)
{
    auto *endless = new Endless{static_cast<Server *>(data), message};
    endless->server->open++;
    soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
    soup_message_headers_set_encoding(soup_server_message_get_response_headers(message),
                                      SOUP_ENCODING_CHUNKED);
    soup_message_body_append(soup_server_message_get_response_body(message), SOUP_MEMORY_STATIC,
                             "<?xml version=\"1.0\"?><root>", 27);
    g_signal_connect(message, "finished", G_CALLBACK(endless_finished_cb), endless);
    endless->timer = g_timeout_add(20, more_cb, endless);
}

void listen(Server &server)
{
    soup_server_add_handler(server.soup, "/endless", endless_cb, &server, nullptr);
    g_autoptr(GError) error = nullptr;
    g_assert_true(soup_server_listen_local(server.soup, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error));
    GSList *uris = soup_server_get_uris(server.soup);
    g_autofree char *base = g_uri_to_string(static_cast<GUri *>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    server.base = base;
}

template <typename Condition>
void iterate_until(Condition condition, const char *what)
{
    gint64 end = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
    while (!condition()) {
        if (g_get_monotonic_time() > end)
            g_error("timed out waiting for %s", what);
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
}

struct Asker {
    int told = 0;
    bool cancelled = false;
};

// Each asker holds an object it lets go of only when told, as the
// monitor's own askers do: one never told shows as a leak.
DescriptionDone ask(Asker &asker)
{
    GObject *held = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    return [&asker, held](xmlDoc *document, const GError *error) {
        g_assert_null(document);
        asker.told++;
        asker.cancelled = (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) != 0);
        g_object_unref(held);
    };
}

// How the fetches end: cancelled at exit, as the monitor does, or with
// their owner, before the cancelled operations have returned.
enum class Ending { CANCELLED, OWNER_GONE };

void test_teardown(gconstpointer data)
{
    auto ending = *static_cast<const Ending *>(data);
    Server server;
    listen(server);
    SoupSession *context_session = soup_session_new();
    std::optional<DescriptionFetches> fetches(std::in_place);
    // Six documents on one host and port, the first asked for twice.
    std::vector<Asker> askers(7);
    for (int i = 0; i < 6; ++i) {
        std::string url = server.base + "endless?" + std::to_string(i);
        fetches->fetch(context_session, url.c_str(), ask(askers[i]));
        if (i == 0)
            fetches->fetch(context_session, url.c_str(), ask(askers[6]));
    }
    iterate_until([&] { return server.open == 4; }, "four GETs under way");

    if (ending == Ending::CANCELLED)
        fetches->cancel_all();
    else
        fetches.reset();
    for (const Asker &asker : askers) {
        g_assert_cmpint(asker.told, ==, 1);
        g_assert_true(asker.cancelled);
    }
    if (fetches) {
        // Asked once the monitor is ending: told at once.
        Asker late;
        fetches->fetch(context_session, (server.base + "endless?late").c_str(), ask(late));
        g_assert_cmpint(late.told, ==, 1);
        g_assert_true(late.cancelled);
    }

    iterate_until([&] { return server.open == 0; }, "every connection closed");
    g_object_unref(context_session);
    soup_server_disconnect(server.soup);
    g_object_unref(server.soup);
    // What the cancelled operations still held goes as they return.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

}  // namespace

int main(int argc, char **argv)
{
    g_test_init(&argc, &argv, nullptr);
    static const Ending cancelled = Ending::CANCELLED, owner_gone = Ending::OWNER_GONE;
    g_test_add_data_func("/description-fetch/teardown/cancelled", &cancelled, test_teardown);
    g_test_add_data_func("/description-fetch/teardown/owner-gone", &owner_gone, test_teardown);
    return g_test_run();
}
