// SPDX-License-Identifier: GPL-2.0-or-later
// The monitor's own SUBSCRIBE, renewal and UNSUBSCRIBE requests.
#include "gena-requests.h"

#include <glib/gi18n.h>

#include <utility>

#include "description-record.h"

namespace {

// Four connections to a host and port at most; a GENA request holds no room.
constexpr TurnLimits LIMITS{
    .per_origin = 4, .room = 0, .host_room = 0, .first_room = 0, .whole_room = 0};

std::optional<std::string> response_header(SoupMessage *message, const char *name)
{
    const char *value =
        soup_message_headers_get_one(soup_message_get_response_headers(message), name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

// What a callback carries: the request by number, and its owner, which is
// nullptr once the owner has gone first.
struct GenaRequests::Tag {
    GenaRequests *owner;
    guint64 id;
};

GenaRequests::GenaRequests() : turns_(LIMITS) {}

GenaRequests::~GenaRequests()
{
    cancel_all();
    for (Tag *tag : tags_)
        tag->owner = nullptr;
}

GenaRequests::Tag *GenaRequests::tag_of(const Request &request)
{
    auto *tag = new Tag{this, request.id};
    tags_.insert(tag);
    return tag;
}

void GenaRequests::tag_done_cb(gpointer data)
{
    std::unique_ptr<Tag> tag(static_cast<Tag *>(data));
    if (tag->owner != nullptr)
        tag->owner->tags_.erase(tag.get());
}

GenaRequests::Request *GenaRequests::tagged(const Tag &tag) const
{
    auto found = requests_.find(tag.id);
    return found == requests_.end() ? nullptr : found->second.get();
}

guint64 GenaRequests::send(SoupSession *context_session, Owned<SoupMessage> message, guint seconds,
                           GenaDone done)
{
    auto request = std::make_unique<Request>();
    request->id = ++last_id_;
    request->session.reset(
        SOUP_SESSION(g_object_ref(sessions_.beside(context_session, LIMITS.per_origin))));
    request->message = std::move(message);
    request->seconds = seconds;
    request->done = std::move(done);
    guint64 id = request->id;
    FetchPlace place = place_of(request->message.get());
    requests_.emplace(id, std::move(request));
    turns_.wait_to_start(id, std::move(place), [this, id] { start(id); });
    return id;
}

// The deadline runs from the turn on: waiting for a connection to a host
// is not the host's fault.
void GenaRequests::start(guint64 id)
{
    auto found = requests_.find(id);
    if (found == requests_.end())
        return;
    Request &request = *found->second;
    request.deadline = g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, request.seconds, deadline_cb,
                                                  tag_of(request), tag_done_cb);
    g_source_set_static_name(g_main_context_find_source_by_id(nullptr, request.deadline),
                             "GENA request deadline");
    soup_session_send_async(request.session.get(), request.message.get(), G_PRIORITY_DEFAULT,
                            request.cancellable.get(), sent_cb, tag_of(request));
}

gboolean GenaRequests::deadline_cb(gpointer data)
{
    const Tag &tag = *static_cast<Tag *>(data);
    Request *request = tag.owner != nullptr ? tag.owner->tagged(tag) : nullptr;
    if (request == nullptr)
        return G_SOURCE_REMOVE;
    request->deadline = 0;
    GenaAnswer answer;
    g_autofree char *failure = g_strdup_printf(_("no answer within %u s"), request->seconds);
    answer.failure = failure;
    tag.owner->finish(tag.id, answer);
    return G_SOURCE_REMOVE;
}

void GenaRequests::sent_cb(GObject *source, GAsyncResult *result, gpointer data)
{
    g_autoptr(GError) error = nullptr;
    // Its body, if any, is left unread: it closes the connection as it goes.
    Owned<GInputStream> body(soup_session_send_finish(SOUP_SESSION(source), result, &error));
    auto *tag = static_cast<Tag *>(data);
    GenaRequests *owner = tag->owner;
    guint64 id = tag->id;
    tag_done_cb(tag);
    if (owner == nullptr)
        return;
    Request *request = owner->tagged({owner, id});
    if (request != nullptr)  // else cancelled, or past its deadline
        owner->answered(id, request->message.get(), body ? nullptr : error);
}

void GenaRequests::answered(guint64 id, SoupMessage *message, const GError *error)
{
    GenaAnswer answer;
    if (error != nullptr) {
        answer.failure = error->message;
    } else {
        answer.status = soup_message_get_status(message);
        answer.sid = response_header(message, "SID");
        answer.timeout = response_header(message, "TIMEOUT");
        const char *reason = soup_message_get_reason_phrase(message);
        g_autofree char *failure =
            g_strdup_printf("%u %s", answer.status, reason != nullptr ? reason : "");
        answer.failure = g_strstrip(failure);
    }
    finish(id, answer);
}

// The request goes before its asker hears of it: the asker may send the
// next at once.
void GenaRequests::finish(guint64 id, const GenaAnswer &answer)
{
    auto node = requests_.extract(id);
    if (node.empty())
        return;
    std::unique_ptr<Request> request = std::move(node.mapped());
    g_clear_handle_id(&request->deadline, g_source_remove);
    g_cancellable_cancel(request->cancellable.get());
    GenaDone done = std::move(request->done);
    request.reset();
    turns_.end(id);
    done(answer);
}

void GenaRequests::cancel(guint64 id)
{
    auto node = requests_.extract(id);
    if (node.empty())
        return;
    g_clear_handle_id(&node.mapped()->deadline, g_source_remove);
    g_cancellable_cancel(node.mapped()->cancellable.get());
    turns_.end(id);
}

void GenaRequests::cancel_all()
{
    auto cancelled = std::exchange(requests_, {});
    turns_.clear();
    for (auto &[id, request] : cancelled) {
        g_clear_handle_id(&request->deadline, g_source_remove);
        g_cancellable_cancel(request->cancellable.get());
    }
    cancelled.clear();
    sessions_.drop_all();
}
