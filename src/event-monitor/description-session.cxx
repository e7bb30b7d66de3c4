// SPDX-License-Identifier: GPL-2.0-or-later
// The HTTP sessions descriptions are fetched with.
#include "description-session.h"

#include <string_view>
#include <vector>

namespace {

// Far more than the room of the fetches lets run at once: ours are the
// limits that count.
constexpr int CONNECTIONS_IN_ALL = 4096;

// Ours are the limits. The TLS database is libsoup's default unless set, and
// reading it would make that default: it loads the TLS backend, which an
// address on the network seldom needs.
bool left_out(std::string_view name)
{
    return name == "max-conns" || name == "max-conns-per-host" || name == "tls-database";
}

// Whatever GUPnP set on the context's session (the local address, the user
// agent, the timeouts) is set on ours; what it left as it was stays so.
SoupSession *new_session_like(SoupSession *context_session, guint per_host)
{
    guint count = 0;
    g_autofree GParamSpec **pspecs =
        g_object_class_list_properties(G_OBJECT_GET_CLASS(context_session), &count);
    std::vector<const char *> names{"max-conns", "max-conns-per-host"};
    std::vector<GValue> values(2);
    g_value_set_int(g_value_init(&values[0], G_TYPE_INT), CONNECTIONS_IN_ALL);
    g_value_set_int(g_value_init(&values[1], G_TYPE_INT), int(per_host));
    for (guint i = 0; i < count; ++i) {
        GParamSpec *pspec = pspecs[i];
        bool settable = (pspec->flags & (G_PARAM_WRITABLE | G_PARAM_CONSTRUCT_ONLY)) != 0;
        if (!(pspec->flags & G_PARAM_READABLE) || !settable || left_out(pspec->name))
            continue;
        GValue value = G_VALUE_INIT;
        g_value_init(&value, pspec->value_type);
        g_object_get_property(G_OBJECT(context_session), pspec->name, &value);
        if (g_param_value_defaults(pspec, &value)) {
            g_value_unset(&value);
            continue;
        }
        names.push_back(pspec->name);
        values.push_back(value);
    }
    GObject *session = g_object_new_with_properties(SOUP_TYPE_SESSION, guint(names.size()),
                                                    names.data(), values.data());
    for (GValue &value : values)
        g_value_unset(&value);
    return SOUP_SESSION(session);
}

}  // namespace

void DescriptionSessions::context_session_gone_cb(gpointer sessions, GObject *gone)
{
    static_cast<DescriptionSessions *>(sessions)->sessions_.erase(
        reinterpret_cast<SoupSession *>(gone));
}

SoupSession *DescriptionSessions::beside(SoupSession *context_session, guint per_host)
{
    auto found = sessions_.find(context_session);
    if (found != sessions_.end())
        return found->second.get();
    g_object_weak_ref(G_OBJECT(context_session), context_session_gone_cb, this);
    SoupSession *session = new_session_like(context_session, per_host);
    sessions_.emplace(context_session, session);
    return session;
}

void DescriptionSessions::drop_all()
{
    for (auto &[context_session, session] : sessions_) {
        g_object_weak_unref(G_OBJECT(context_session), context_session_gone_cb, this);
        soup_session_abort(session.get());
    }
    sessions_.clear();
}
