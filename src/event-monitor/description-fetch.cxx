// SPDX-License-Identifier: GPL-2.0-or-later
// Device and service descriptions, fetched with bounds on their size and
// time.
#include "description-fetch.h"

#include <glib/gi18n.h>
#include <libsoup/soup.h>
#include <libxml/parserInternals.h>

#include <utility>

#include "description-document.h"
#include "description-record.h"
#include "peer-url.h"

namespace {

constexpr gsize READ_SIZE = 64 * 1024;

// A slow host keeps at most four connections; 32 MiB lets eight documents
// of the largest size come in at once, or over 200 that need no more than
// their first room, as nearly all do; one host takes three quarters at
// most, which leave the others room for their next document.
constexpr TurnLimits LIMITS{.per_origin = 4,
                            .room = 32 * 1024 * 1024,
                            .host_room = 24 * 1024 * 1024,
                            .first_room = 2 * READ_SIZE,
                            .whole_room = DESCRIPTION_MAX_BYTES};

GError *ending_error(const char *url)
{
    return g_error_new(G_IO_ERROR, G_IO_ERROR_CANCELLED, "%s: %s", shown_url(url).c_str(),
                       _("the monitor is ending"));
}

// The parser stops at its depth limit and keeps what it has read: the
// devices nested deeper are not in the document, which is said.
void tell_cut_off(const std::string &url)
{
    g_log(G_LOG_DOMAIN, G_LOG_LEVEL_WARNING,
          _("The description at %s nests its elements deeper than %u levels, as far as "
            "the XML parser reads: the devices and services deeper down are left out"),
          shown_url(url).c_str(), xmlParserMaxDepth);
}

}  // namespace

DescriptionFetches::DescriptionFetches() : turns_(LIMITS) {}

DescriptionFetches::~DescriptionFetches()
{
    cancel_all();
}

// Hands the outcome to every asker, each error naming the address; the
// fetch goes, and its turn passes once the askers have asked for what they
// fetch next.
void DescriptionFetches::finish(Fetch *fetch, GBytes *bytes, const GError *error)
{
    auto node = fetches_.extract(fetch->url);
    std::unique_ptr<Fetch> done = std::move(node.mapped());
    fetches_by_id_.erase(done->id);
    g_autoptr(GError) named = error != nullptr ? error_naming(done->url.c_str(), error) : nullptr;
    g_autoptr(GError) parse_error = nullptr;
    bool cut_off = false;
    for (auto &waiter : done->waiting) {
        // Each asker keeps a document of its own. What was left out is said
        // once, before the first asker follows what is in.
        const bool said = cut_off;
        xmlDoc *document = bytes != nullptr ? description_document(bytes, done->url.c_str(),
                                                                   &parse_error, &cut_off)
                                            : nullptr;
        if (cut_off && !said)
            tell_cut_off(done->url);
        waiter(document, error != nullptr ? named : parse_error);
        g_clear_error(&parse_error);
    }
    turns_.end(done->id);
}

// A fetch goes only once stopped or finished here, and its owner only
// once every fetch is stopped: a callback that finds it cancelled touches
// neither.
void DescriptionFetches::fetched_cb(GObject *, GAsyncResult *result, gpointer data)
{
    g_autoptr(GError) error = nullptr;
    g_autoptr(GBytes) bytes = bounded_fetch_finish(result, &error);
    if (cancelled(error))
        return;
    auto *fetch = static_cast<Fetch *>(data);
    fetch->owner.finish(fetch, bytes, error);
}

void DescriptionFetches::start(guint64 id)
{
    auto found = fetches_by_id_.find(id);
    if (found == fetches_by_id_.end())
        return;
    Fetch *fetch = found->second;
    FetchBounds bounds = description_bounds();
    bounds.first_room = LIMITS.first_room;
    bounds.room = [this, id](gsize more, std::function<void()> given) {
        turns_.wait_for_room(id, more, std::move(given));
    };
    bounded_fetch_async(fetch->session.get(), fetch->message.get(), std::move(bounds),
                        fetch->cancellable.get(), fetched_cb, fetch);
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
    auto fetch = std::make_unique<Fetch>(*this, calls_.cancellable());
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
    calls_.drop();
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
