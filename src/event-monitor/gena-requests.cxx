// SPDX-License-Identifier: GPL-2.0-or-later
// The monitor's own SUBSCRIBE, renewal and UNSUBSCRIBE requests.
#include "gena-requests.h"

#include <glib/gi18n.h>

#include <utility>

#include "description-record.h"
#include "named-source.h"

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

GenaRequests::GenaRequests() : turns_(LIMITS) {}

GenaRequests::~GenaRequests()
{
    cancel_all();
}

guint64 GenaRequests::send(SoupSession *context_session, Owned<SoupMessage> message, guint seconds,
                           GenaDone done)
{
    auto request = std::make_unique<Request>(*this, calls_.cancellable());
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
    request.deadline = g_timeout_add_seconds(request.seconds, deadline_cb, &request);
    named_source(request.deadline, "GENA request deadline");
    soup_session_send_async(request.session.get(), request.message.get(), G_PRIORITY_DEFAULT,
                            request.cancellable.get(), sent_cb, &request);
}

gboolean GenaRequests::deadline_cb(gpointer data)
{
    auto &request = *static_cast<Request *>(data);
    request.deadline = 0;
    GenaAnswer answer;
    g_autofree char *failure = g_strdup_printf(_("no answer within %u s"), request.seconds);
    answer.failure = failure;
    request.owner.finish(request.id, answer);
    return G_SOURCE_REMOVE;
}

// A request goes only once cancelled, and its owner only once every
// request is: a callback that finds it cancelled touches neither.
void GenaRequests::sent_cb(GObject *source, GAsyncResult *result, gpointer data)
{
    g_autoptr(GError) error = nullptr;
    // Its body, if any, is left unread: it closes the connection as it goes.
    Owned<GInputStream> body(soup_session_send_finish(SOUP_SESSION(source), result, &error));
    if (cancelled(error))
        return;
    auto &request = *static_cast<Request *>(data);
    request.owner.answered(request.id, request.message.get(), body ? nullptr : error);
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
    request->cancellable.cancel();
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
    node.mapped()->cancellable.cancel();
    turns_.end(id);
}

void GenaRequests::cancel_all()
{
    calls_.drop();
    auto cancelled = std::exchange(requests_, {});
    turns_.clear();
    for (auto &[id, request] : cancelled)
        g_clear_handle_id(&request->deadline, g_source_remove);
    cancelled.clear();
    sessions_.drop_all();
}
