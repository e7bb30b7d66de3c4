// SPDX-License-Identifier: GPL-2.0-or-later
// Device and service descriptions, fetched with bounds on their size and
// time.
#include "description-fetch.h"

#include <glib/gi18n.h>
#include <libsoup/soup.h>
#include <libxml/parser.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "description-session.h"
#include "description-turns.h"
#include "owned.h"

namespace {

constexpr gsize description_limit = 4 * 1024 * 1024;
constexpr guint description_seconds = 30;
constexpr gsize read_size = 64 * 1024;

// A slow host keeps at most four connections; 32 MiB lets eight documents
// of the largest size come in at once, or over 200 that need no more than
// their first room, as nearly all do; one host takes three quarters at
// most, which leave the others room for their next document.
constexpr TurnLimits limits{.per_origin = 4,
                            .room = 32 * 1024 * 1024,
                            .host_room = 24 * 1024 * 1024,
                            .first_room = 2 * read_size,
                            .whole_room = description_limit};
FetchTurns turns(limits);

struct Fetch {
    guint64 id = 0;
    std::string url;
    Owned<SoupSession> session;
    Owned<SoupMessage> message;
    Owned<GCancellable> cancellable{g_cancellable_new()};
    Owned<GInputStream> body;
    GByteArray *bytes = g_byte_array_new();
    gsize room = 0;                   // what it may hold, given by its turns
    gsize most = description_limit;   // what it can come to: its length, if said
    guint deadline = 0;
    std::vector<DescriptionDone> waiting;

    ~Fetch() { g_byte_array_unref(bytes); }

    // Whatever it is waiting for is called off; a body left unread closes
    // its connection when it goes.
    void stop()
    {
        g_clear_handle_id(&deadline, g_source_remove);
        g_cancellable_cancel(cancellable.get());
    }
};

// At most one per address.
std::map<std::string, std::unique_ptr<Fetch>> fetches;
// The same by number: what the callbacks carry, so that one that comes
// after its fetch went finds nothing.
std::map<guint64, Fetch *> fetches_by_id;
guint64 last_id = 0;
bool closed = false;

gpointer tag_of(const Fetch &fetch)
{
    return GSIZE_TO_POINTER(fetch.id);
}

Fetch *fetch_tagged(gpointer tag)
{
    auto found = fetches_by_id.find(GPOINTER_TO_SIZE(tag));
    return found == fetches_by_id.end() ? nullptr : found->second;
}

void read_more(Fetch &fetch);

xmlDoc *parse(const Fetch &fetch, GError **error)
{
    // As GUPnP reads them: devices write sloppy XML. Nothing is loaded from
    // the network on the document's say.
    xmlDoc *document =
        xmlReadMemory(reinterpret_cast<const char *>(fetch.bytes->data), int(fetch.bytes->len),
                      fetch.url.c_str(), nullptr, XML_PARSE_RECOVER | XML_PARSE_NONET);
    if (!document)
        g_set_error(error, GUPNP_XML_ERROR, GUPNP_XML_ERROR_PARSE, _("%s: not XML"),
                    fetch.url.c_str());
    return document;
}

GError *error_naming(const Fetch &fetch, const GError *error)
{
    return g_error_new(error->domain, error->code, "%s: %s", fetch.url.c_str(),
                       error->message);
}

// Hands the outcome to every asker, each error naming the address; the
// fetch goes, and its turn passes once the askers have asked for what they
// fetch next.
void finish(Fetch *fetch, const GError *error)
{
    auto node = fetches.extract(fetch->url);
    std::unique_ptr<Fetch> done = std::move(node.mapped());
    fetches_by_id.erase(done->id);
    done->stop();
    g_autoptr(GError) named = error ? error_naming(*done, error) : nullptr;
    g_autoptr(GError) parse_error = nullptr;
    for (auto &waiter : done->waiting) {
        // Each asker keeps a document of its own.
        xmlDoc *document = error ? nullptr : parse(*done, &parse_error);
        waiter(document, error ? named : parse_error);
        g_clear_error(&parse_error);
    }
    turns.end(done->id);
}

void abandon_as_too_long(Fetch *fetch)
{
    g_autoptr(GError) error = g_error_new_literal(GUPNP_SERVER_ERROR, GUPNP_SERVER_ERROR_OTHER,
                                                  _("longer than 4 MiB, abandoned"));
    finish(fetch, error);
}

gboolean deadline_cb(gpointer tag)
{
    Fetch *fetch = fetch_tagged(tag);
    if (!fetch)
        return G_SOURCE_REMOVE;
    fetch->deadline = 0;
    g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_TIMED_OUT,
                                                  _("took longer than 30 s, abandoned"));
    finish(fetch, error);
    return G_SOURCE_REMOVE;
}

void read_cb(GObject *source, GAsyncResult *result, gpointer tag)
{
    g_autoptr(GError) error = nullptr;
    g_autoptr(GBytes) chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result,
                                                               &error);
    Fetch *fetch = fetch_tagged(tag);
    if (!fetch)
        return;  // abandoned meanwhile
    if (!chunk) {
        finish(fetch, error);
        return;
    }
    gsize size = 0;
    const auto *data_read = static_cast<const guint8 *>(g_bytes_get_data(chunk, &size));
    if (size == 0) {
        finish(fetch, nullptr);
        return;
    }
    if (fetch->bytes->len + size > description_limit) {
        abandon_as_too_long(fetch);
        return;
    }
    g_byte_array_append(fetch->bytes, data_read, guint(size));
    read_more(*fetch);
}

void room_given(guint64 id)
{
    if (Fetch *fetch = fetch_tagged(GSIZE_TO_POINTER(id))) {
        fetch->room = fetch->most;
        read_more(*fetch);
    }
}

// Reads what its room holds; past it, waits for room for all it can come
// to; at that, reads one byte more: the end, or a document too long.
void read_more(Fetch &fetch)
{
    gsize held = fetch.bytes->len;
    gsize may_hold = std::min(fetch.room, fetch.most);
    if (held >= may_hold && fetch.room < fetch.most) {
        guint64 id = fetch.id;
        turns.wait_for_room(id, fetch.most - fetch.room, [id] { room_given(id); });
        return;
    }
    gsize count = held < may_hold ? std::min(read_size, may_hold - held) : 1;
    g_input_stream_read_bytes_async(fetch.body.get(), count, G_PRIORITY_DEFAULT,
                                    fetch.cancellable.get(), read_cb, tag_of(fetch));
}

void sent_cb(GObject *source, GAsyncResult *result, gpointer tag)
{
    g_autoptr(GError) error = nullptr;
    Owned<GInputStream> body(soup_session_send_finish(SOUP_SESSION(source), result, &error));
    Fetch *fetch = fetch_tagged(tag);
    if (!fetch)
        return;  // abandoned meanwhile
    if (!body) {
        finish(fetch, error);
        return;
    }
    fetch->body = std::move(body);
    SoupMessage *message = fetch->message.get();
    guint status = soup_message_get_status(message);
    if (!SOUP_STATUS_IS_SUCCESSFUL(status)) {
        g_autoptr(GError) refused = g_error_new_literal(
            GUPNP_SERVER_ERROR, GUPNP_SERVER_ERROR_OTHER, soup_message_get_reason_phrase(message));
        finish(fetch, refused);
        return;
    }
    // A length that says so at once saves reading the first 4 MiB; one
    // below it is all the room the document needs.
    SoupMessageHeaders *headers = soup_message_get_response_headers(message);
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH) {
        goffset length = soup_message_headers_get_content_length(headers);
        if (length > goffset(description_limit)) {
            abandon_as_too_long(fetch);
            return;
        }
        fetch->most = gsize(length);
    }
    read_more(*fetch);
}

void start(guint64 id)
{
    Fetch *fetch = fetch_tagged(GSIZE_TO_POINTER(id));
    if (!fetch)
        return;
    fetch->room = limits.first_room;
    fetch->deadline = g_timeout_add_seconds(description_seconds, deadline_cb, tag_of(*fetch));
    soup_session_send_async(fetch->session.get(), fetch->message.get(), G_PRIORITY_DEFAULT,
                            fetch->cancellable.get(), sent_cb, tag_of(*fetch));
}

// The host, and the host and port, that take turns.
FetchPlace place_of(SoupMessage *message)
{
    GUri *uri = soup_message_get_uri(message);
    const char *host = g_uri_get_host(uri);
    int port = g_uri_get_port(uri);
    if (port < 0)
        port = g_str_equal(g_uri_get_scheme(uri), "https") ? 443 : 80;
    return {host, std::string(g_uri_get_scheme(uri)) + "://" + host + ":" + std::to_string(port)};
}

GError *ending_error(const char *url)
{
    return g_error_new(G_IO_ERROR, G_IO_ERROR_CANCELLED, "%s: %s", url,
                       _("the monitor is ending"));
}

}  // namespace

void fetch_description(SoupSession *session, const char *url, DescriptionDone done)
{
    if (closed) {
        g_autoptr(GError) error = ending_error(url);
        done(nullptr, error);
        return;
    }
    auto running = fetches.find(url);
    if (running != fetches.end()) {
        running->second->waiting.push_back(std::move(done));
        return;
    }
    SoupMessage *message = soup_message_new(SOUP_METHOD_GET, url);
    if (!message) {
        g_autoptr(GError) error = g_error_new(GUPNP_SERVER_ERROR, GUPNP_SERVER_ERROR_INVALID_URL,
                                              _("%s: not a URL"), url);
        done(nullptr, error);
        return;
    }
    auto fetch = std::make_unique<Fetch>();
    fetch->id = ++last_id;
    fetch->url = url;
    fetch->message.reset(message);
    fetch->session.reset(SOUP_SESSION(g_object_ref(description_session(session, limits.per_origin))));
    fetch->waiting.push_back(std::move(done));
    guint64 id = fetch->id;
    fetches_by_id[id] = fetch.get();
    fetches.emplace(url, std::move(fetch));
    turns.wait_to_start(id, place_of(message), [id] { start(id); });
}

void cancel_description_fetches()
{
    closed = true;
    auto stopped = std::exchange(fetches, {});
    fetches_by_id.clear();
    turns.clear();
    for (auto &[url, fetch] : stopped) {
        fetch->stop();
        g_autoptr(GError) error = ending_error(url.c_str());
        for (auto &waiter : fetch->waiting)
            waiter(nullptr, error);
    }
    stopped.clear();
    drop_description_sessions();
}
