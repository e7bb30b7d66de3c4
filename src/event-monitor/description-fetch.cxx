// SPDX-License-Identifier: GPL-2.0-or-later
// Device and service descriptions, fetched with bounds on their size and
// time.
#include "description-fetch.h"

#include <glib/gi18n.h>
#include <libsoup/soup.h>

#include <algorithm>

#include "description-record.h"
#include "location-check.h"
#include "shown-url.h"

namespace {

constexpr guint DESCRIPTION_SECONDS = 30;
constexpr gsize READ_SIZE = 64 * 1024;

// A slow host keeps at most four connections; 32 MiB lets eight documents
// of the largest size come in at once, or over 200 that need no more than
// their first room, as nearly all do; one host takes three quarters at
// most, which leave the others room for their next document.
constexpr TurnLimits LIMITS{.per_origin = 4,
                            .room = 32 * 1024 * 1024,
                            .host_room = 24 * 1024 * 1024,
                            .first_room = 2 * READ_SIZE,
                            .whole_room = description_limit};

GError *ending_error(const char *url)
{
    return g_error_new(G_IO_ERROR, G_IO_ERROR_CANCELLED, "%s: %s", shown_url(url).c_str(),
                       _("the monitor is ending"));
}

}  // namespace

// What a callback carries: the fetch by number, and its owner, which is
// nullptr once the owner has gone first.
struct DescriptionFetches::Tag {
    DescriptionFetches *owner;
    guint64 id;
};

DescriptionFetches::DescriptionFetches() : turns_(LIMITS) {}

DescriptionFetches::~DescriptionFetches()
{
    cancel_all();
    for (Tag *tag : tags_)
        tag->owner = nullptr;
}

DescriptionFetches::Tag *DescriptionFetches::tag_of(const Fetch &fetch)
{
    auto *tag = new Tag{this, fetch.id};
    tags_.insert(tag);
    return tag;
}

void DescriptionFetches::tag_done_cb(gpointer data)
{
    std::unique_ptr<Tag> tag(static_cast<Tag *>(data));
    if (tag->owner != nullptr)
        tag->owner->tags_.erase(tag.get());
}

DescriptionFetches::Fetch *DescriptionFetches::fetch_tagged(const Tag &tag)
{
    if (tag.owner == nullptr)
        return nullptr;
    auto found = tag.owner->fetches_by_id_.find(tag.id);
    return found == tag.owner->fetches_by_id_.end() ? nullptr : found->second;
}

// The owner and the fetch of a callback that is done with its tag; no
// fetch if it went meanwhile.
std::pair<DescriptionFetches *, DescriptionFetches::Fetch *>
DescriptionFetches::claim(gpointer data)
{
    auto *tag = static_cast<Tag *>(data);
    std::pair<DescriptionFetches *, Fetch *> claimed{tag->owner, fetch_tagged(*tag)};
    tag_done_cb(tag);
    return claimed;
}

// Hands the outcome to every asker, each error naming the address; the
// fetch goes, and its turn passes once the askers have asked for what they
// fetch next.
void DescriptionFetches::finish(Fetch *fetch, const GError *error)
{
    auto node = fetches_.extract(fetch->url);
    std::unique_ptr<Fetch> done = std::move(node.mapped());
    fetches_by_id_.erase(done->id);
    done->stop();
    g_autoptr(GError) named = error != nullptr ? done->error_naming(error) : nullptr;
    g_autoptr(GError) parse_error = nullptr;
    for (auto &waiter : done->waiting) {
        // Each asker keeps a document of its own.
        xmlDoc *document = error != nullptr ? nullptr : done->parse(&parse_error);
        waiter(document, error != nullptr ? named : parse_error);
        g_clear_error(&parse_error);
    }
    turns_.end(done->id);
}

void DescriptionFetches::abandon_as_too_long(Fetch *fetch)
{
    g_autoptr(GError) error = g_error_new_literal(GUPNP_SERVER_ERROR, GUPNP_SERVER_ERROR_OTHER,
                                                  _("longer than 4 MiB, abandoned"));
    finish(fetch, error);
}

gboolean DescriptionFetches::deadline_cb(gpointer data)
{
    const Tag &tag = *static_cast<Tag *>(data);
    Fetch *fetch = fetch_tagged(tag);
    if (fetch == nullptr)
        return G_SOURCE_REMOVE;
    fetch->deadline = 0;
    g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_TIMED_OUT,
                                                  _("took longer than 30 s, abandoned"));
    tag.owner->finish(fetch, error);
    return G_SOURCE_REMOVE;
}

void DescriptionFetches::read_cb(GObject *source, GAsyncResult *result, gpointer tag)
{
    g_autoptr(GError) error = nullptr;
    g_autoptr(GBytes) chunk =
        g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
    auto [owner, fetch] = claim(tag);
    if (fetch != nullptr)  // else abandoned meanwhile
        owner->read(fetch, chunk, error);
}

void DescriptionFetches::read(Fetch *fetch, GBytes *chunk, const GError *error)
{
    if (chunk == nullptr) {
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

void DescriptionFetches::room_given(guint64 id)
{
    if (Fetch *fetch = fetch_tagged({this, id})) {
        fetch->room = fetch->most;
        read_more(*fetch);
    }
}

// Reads what its room holds; past it, waits for room for all it can come
// to; at that, reads one byte more: the end, or a document too long.
void DescriptionFetches::read_more(Fetch &fetch)
{
    gsize held = fetch.bytes->len;
    gsize may_hold = std::min(fetch.room, fetch.most);
    if (held >= may_hold && fetch.room < fetch.most) {
        guint64 id = fetch.id;
        turns_.wait_for_room(id, fetch.most - fetch.room, [this, id] { room_given(id); });
        return;
    }
    gsize count = held < may_hold ? std::min(READ_SIZE, may_hold - held) : 1;
    g_input_stream_read_bytes_async(fetch.body.get(), count, G_PRIORITY_DEFAULT,
                                    fetch.cancellable.get(), read_cb, tag_of(fetch));
}

void DescriptionFetches::sent_cb(GObject *source, GAsyncResult *result, gpointer tag)
{
    g_autoptr(GError) error = nullptr;
    Owned<GInputStream> body(soup_session_send_finish(SOUP_SESSION(source), result, &error));
    auto [owner, fetch] = claim(tag);
    if (fetch != nullptr)  // else abandoned meanwhile
        owner->sent(fetch, std::move(body), error);
}

void DescriptionFetches::sent(Fetch *fetch, Owned<GInputStream> body, const GError *error)
{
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

void DescriptionFetches::start(guint64 id)
{
    Fetch *fetch = fetch_tagged({this, id});
    if (fetch == nullptr)
        return;
    fetch->room = LIMITS.first_room;
    fetch->deadline = g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, DESCRIPTION_SECONDS,
                                                 deadline_cb, tag_of(*fetch), tag_done_cb);
    soup_session_send_async(fetch->session.get(), fetch->message.get(), G_PRIORITY_DEFAULT,
                            fetch->cancellable.get(), sent_cb, tag_of(*fetch));
}

void DescriptionFetches::fetch(SoupSession *session, const char *url, DescriptionDone done)
{
    if (closed_) {
        g_autoptr(GError) error = ending_error(url);
        done(nullptr, error);
        return;
    }
    auto running = fetches_.find(url);
    if (running != fetches_.end()) {
        running->second->waiting.push_back(std::move(done));
        return;
    }
    // libsoup takes a URL it cannot fetch as a programming error.
    std::optional<std::string> refusal = fetch_refusal(url);
    SoupMessage *message = refusal ? nullptr : soup_message_new(SOUP_METHOD_GET, url);
    if (message == nullptr) {
        g_autoptr(GError) error =
            g_error_new(GUPNP_SERVER_ERROR, GUPNP_SERVER_ERROR_INVALID_URL, "%s: %s",
                        shown_url(url).c_str(), refusal ? refusal->c_str() : _("not a URL"));
        done(nullptr, error);
        return;
    }
    auto fetch = std::make_unique<Fetch>();
    fetch->id = ++last_id_;
    fetch->url = url;
    fetch->message.reset(message);
    fetch->session.reset(SOUP_SESSION(g_object_ref(sessions_.beside(session, LIMITS.per_origin))));
    fetch->waiting.push_back(std::move(done));
    guint64 id = fetch->id;
    fetches_by_id_[id] = fetch.get();
    fetches_.emplace(url, std::move(fetch));
    turns_.wait_to_start(id, place_of(message), [this, id] { start(id); });
}

void DescriptionFetches::cancel_all()
{
    closed_ = true;
    auto stopped = std::exchange(fetches_, {});
    fetches_by_id_.clear();
    turns_.clear();
    for (auto &[url, fetch] : stopped) {
        fetch->stop();
        g_autoptr(GError) error = ending_error(url.c_str());
        for (auto &waiter : fetch->waiting)
            waiter(nullptr, error);
    }
    stopped.clear();
    sessions_.drop_all();
}
