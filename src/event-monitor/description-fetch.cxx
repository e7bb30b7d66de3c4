// SPDX-License-Identifier: GPL-2.0-or-later
// Device and service descriptions, fetched with a bound on their size.
#include "description-fetch.h"

#include <glib/gi18n.h>
#include <libsoup/soup.h>
#include <libxml/parser.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "owned.h"

namespace {

constexpr gsize description_limit = 4 * 1024 * 1024;
constexpr gsize read_size = 64 * 1024;

struct Fetch {
    std::string url;
    Owned<SoupMessage> message;
    Owned<GInputStream> body;
    GByteArray *bytes = g_byte_array_new();
    std::vector<DescriptionDone> waiting;

    ~Fetch() { g_byte_array_unref(bytes); }
};

// At most one per address.
std::map<std::string, std::unique_ptr<Fetch>> fetches;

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

// Hands the outcome to every asker, each error naming the address; the
// fetch goes.
void finish(Fetch *fetch, const GError *error)
{
    auto node = fetches.extract(fetch->url);
    std::unique_ptr<Fetch> done = std::move(node.mapped());
    g_autoptr(GError) named = error ? g_error_new(error->domain, error->code, "%s: %s",
                                                  done->url.c_str(), error->message)
                                    : nullptr;
    g_autoptr(GError) parse_error = nullptr;
    for (auto &waiter : done->waiting) {
        // Each asker keeps a document of its own.
        xmlDoc *document = error ? nullptr : parse(*done, &parse_error);
        waiter(document, error ? named : parse_error);
        g_clear_error(&parse_error);
    }
}

// Closing the body before its end closes the connection: nothing more is
// read.
void abandon_as_too_long(Fetch *fetch)
{
    g_autoptr(GError) error = g_error_new_literal(GUPNP_SERVER_ERROR, GUPNP_SERVER_ERROR_OTHER,
                                                  _("longer than 4 MiB, abandoned"));
    finish(fetch, error);
}

void read_cb(GObject *source, GAsyncResult *result, gpointer data)
{
    auto *fetch = static_cast<Fetch *>(data);
    g_autoptr(GError) error = nullptr;
    g_autoptr(GBytes) chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result,
                                                               &error);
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

void read_more(Fetch &fetch)
{
    g_input_stream_read_bytes_async(fetch.body.get(), read_size, G_PRIORITY_DEFAULT,
                                    nullptr, read_cb, &fetch);
}

void sent_cb(GObject *source, GAsyncResult *result, gpointer data)
{
    auto *fetch = static_cast<Fetch *>(data);
    g_autoptr(GError) error = nullptr;
    fetch->body.reset(soup_session_send_finish(SOUP_SESSION(source), result, &error));
    if (!fetch->body) {
        finish(fetch, error);
        return;
    }
    SoupMessage *message = fetch->message.get();
    guint status = soup_message_get_status(message);
    if (!SOUP_STATUS_IS_SUCCESSFUL(status)) {
        g_autoptr(GError) refused = g_error_new_literal(
            GUPNP_SERVER_ERROR, GUPNP_SERVER_ERROR_OTHER, soup_message_get_reason_phrase(message));
        finish(fetch, refused);
        return;
    }
    // A length that says so at once saves reading the first 4 MiB.
    goffset length = soup_message_headers_get_content_length(
        soup_message_get_response_headers(message));
    if (length > goffset(description_limit)) {
        abandon_as_too_long(fetch);
        return;
    }
    read_more(*fetch);
}

}  // namespace

void fetch_description(SoupSession *session, const char *url, DescriptionDone done)
{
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
    fetch->url = url;
    fetch->message.reset(message);
    fetch->waiting.push_back(std::move(done));
    Fetch &started = *fetch;
    fetches.emplace(url, std::move(fetch));
    soup_session_send_async(session, message, G_PRIORITY_DEFAULT, nullptr, sent_cb, &started);
}
