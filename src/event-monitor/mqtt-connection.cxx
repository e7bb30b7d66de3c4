// SPDX-License-Identifier: GPL-2.0-or-later
// One connection to the MQTT broker, driven by the main loop.
#include "mqtt-connection.h"
#include "named-source.h"

#include <cerrno>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <glib-unix.h>
#include <glib/gi18n.h>
#include <mqtt_protocol.h>

namespace {

constexpr int KEEPALIVE_S = 30;
constexpr guint MISC_INTERVAL_MS = 1000;
// A broker that takes the connection but does not answer its CONNECT.
constexpr guint ANSWER_WAIT_S = 10;
// PUBACKs and other packets read in one turn of the loop.
constexpr int PACKETS_PER_TURN = 256;
constexpr const char *SYSTEM_CERTIFICATES = "/etc/ssl/certs";

std::string words_of(int error)
{
    if (error == MOSQ_ERR_ERRNO)
        return g_strerror(errno);
    return mosquitto_strerror(error);
}

}  // namespace

struct MqttConnection::Source {
    GSource base;
    MqttConnection *owner;
};

MqttConnection::MqttConnection(const MqttSettings &settings, Handlers handlers)
    : handlers_(std::move(handlers)), client_(mosquitto_new(settings.client_id.c_str(), true, this))
{
    if (!client_) {
        lose(_("cannot make an MQTT client"));
        return;
    }
    if (!configure(settings))
        return;
    const int connecting = mosquitto_connect_async(client_.get(), settings.url.host.c_str(),
                                                   settings.url.port, KEEPALIVE_S);
    if (connecting != MOSQ_ERR_SUCCESS) {
        lose(connecting);
        return;
    }
    watch_socket();
    misc_source_ = g_timeout_add(MISC_INTERVAL_MS, misc_cb, this);
    named_source(misc_source_, "MQTT keepalive");
    answer_source_ = g_timeout_add_seconds(ANSWER_WAIT_S, answer_overdue_cb, this);
    named_source(answer_source_, "MQTT answer wait");
}

MqttConnection::~MqttConnection()
{
    g_clear_handle_id(&misc_source_, g_source_remove);
    g_clear_handle_id(&answer_source_, g_source_remove);
    g_clear_handle_id(&lost_source_, g_source_remove);
    if (source_ != nullptr) {
        g_source_destroy(source_);
        g_source_unref(source_);
    }
}

bool MqttConnection::configure(const MqttSettings &settings)
{
    mosquitto *client = client_.get();
    mosquitto_connect_callback_set(client, connect_cb);
    mosquitto_disconnect_callback_set(client, disconnect_cb);
    mosquitto_publish_callback_set(client, publish_cb);
    mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // A publish only queues its packet, as it would for a loop thread of
    // libmosquitto's own; the socket's source writes what is queued once
    // the socket takes it (see write_queued).
    mosquitto_threaded_set(client, true);
    mosquitto_max_inflight_messages_set(client, MQTT_MOST_IN_FLIGHT);
    static constexpr char OFFLINE[] = "offline";
    int status = mosquitto_will_set(client, settings.will_topic.c_str(), int(sizeof OFFLINE - 1),
                                    OFFLINE, 1, true);
    if (status == MOSQ_ERR_SUCCESS && !settings.url.user.empty())
        status = mosquitto_username_pw_set(client, settings.url.user.c_str(),
                                           settings.password.empty() ? nullptr
                                                                     : settings.password.c_str());
    if (status == MOSQ_ERR_SUCCESS && settings.url.tls) {
        const bool own_ca = !settings.ca_file.empty();
        status =
            mosquitto_tls_set(client, own_ca ? settings.ca_file.c_str() : nullptr,
                              own_ca ? nullptr : SYSTEM_CERTIFICATES, nullptr, nullptr, nullptr);
    }
    if (status != MOSQ_ERR_SUCCESS) {
        lose(status);
        return false;
    }
    return true;
}

// The socket's source asks for writing only while libmosquitto has
// something to write.
void MqttConnection::watch_socket()
{
    static GSourceFuncs funcs = {source_prepare_cb, nullptr, source_dispatch_cb,
                                 nullptr,           nullptr, nullptr};
    source_ = g_source_new(&funcs, sizeof(Source));
    reinterpret_cast<Source *>(source_)->owner = this;
    g_source_set_static_name(source_, "MQTT socket");
    // The event receiver's and the accept watch's priority: under a flood
    // of event messages they are always ready, and a source below them
    // would read no PUBACK until the flood ends.
    g_source_set_priority(source_, G_PRIORITY_DEFAULT - 1);
    socket_tag_ = g_source_add_unix_fd(source_, mosquitto_socket(client_.get()), G_IO_IN);
    g_source_set_callback(source_, nullptr, nullptr, nullptr);
    g_source_attach(source_, nullptr);
}

gboolean MqttConnection::source_prepare_cb(GSource *source, gint *timeout)
{
    auto *self = reinterpret_cast<Source *>(source)->owner;
    *timeout = -1;
    const auto wanted =
        GIOCondition(G_IO_IN | (mosquitto_want_write(self->client_.get()) ? G_IO_OUT : 0));
    // Each change wakes the main context: only when there is one.
    if (wanted != self->watched_) {
        self->watched_ = wanted;
        g_source_modify_unix_fd(source, self->socket_tag_, wanted);
    }
    return FALSE;
}

gboolean MqttConnection::source_dispatch_cb(GSource *source, GSourceFunc, gpointer)
{
    auto *self = reinterpret_cast<Source *>(source)->owner;
    const GIOCondition ready = g_source_query_unix_fd(source, self->socket_tag_);
    int status = MOSQ_ERR_SUCCESS;
    // A socket closed under the watch (NVAL) counts too: reading it fails,
    // and the connection is lost.
    if ((ready & (G_IO_IN | G_IO_HUP | G_IO_ERR | G_IO_NVAL)) != 0)
        status = mosquitto_loop_read(self->client_.get(), PACKETS_PER_TURN);
    if (status == MOSQ_ERR_SUCCESS && (ready & G_IO_OUT) != 0)
        status = self->write_queued();
    if (status != MOSQ_ERR_SUCCESS && !self->lost_)
        self->lose(status);
    return G_SOURCE_CONTINUE;
}

// libmosquitto writes each packet on its own: corked, the packets of a
// turn leave in as few segments as they fill, and the broker wakes once
// for them rather than once each.
int MqttConnection::write_queued()
{
    const int fd = mosquitto_socket(client_.get());
    const int on = 1;
    const int off = 0;
    setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
    const int status = mosquitto_loop_write(client_.get(), PACKETS_PER_TURN);
    setsockopt(fd, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
    return status;
}

gboolean MqttConnection::misc_cb(gpointer connection)
{
    auto *self = static_cast<MqttConnection *>(connection);
    const int status = mosquitto_loop_misc(self->client_.get());
    if (status != MOSQ_ERR_SUCCESS && status != MOSQ_ERR_NO_CONN)
        self->lose(status);
    // libmosquitto may have queued a ping.
    return G_SOURCE_CONTINUE;
}

gboolean MqttConnection::answer_overdue_cb(gpointer connection)
{
    auto *self = static_cast<MqttConnection *>(connection);
    self->answer_source_ = 0;
    g_autofree char *reason =
        g_strdup_printf(_("no answer to the connection within %u s"), ANSWER_WAIT_S);
    self->lose(reason);
    return G_SOURCE_REMOVE;
}

void MqttConnection::connect_cb(mosquitto *, void *connection, int code)
{
    auto *self = static_cast<MqttConnection *>(connection);
    g_clear_handle_id(&self->answer_source_, g_source_remove);
    if (code == 0) {
        self->handlers_.connected();
        return;
    }
    // A broker that is not there yet (3) is tried again; any other refusal
    // says the login or the client is wrong.
    if (code == CONNACK_REFUSED_SERVER_UNAVAILABLE) {
        self->lose(mosquitto_connack_string(code));
        return;
    }
    self->stop_watching();
    self->handlers_.refused(code);
}

void MqttConnection::disconnect_cb(mosquitto *, void *connection, int code)
{
    auto *self = static_cast<MqttConnection *>(connection);
    if (code != 0 && !self->lost_)
        self->lose(code);
}

void MqttConnection::publish_cb(mosquitto *, void *connection, int)
{
    static_cast<MqttConnection *>(connection)->handlers_.acknowledged();
}

bool MqttConnection::publish(const std::string &topic, std::string_view payload)
{
    if (lost_)
        return false;
    const int status = mosquitto_publish(client_.get(), nullptr, topic.c_str(), int(payload.size()),
                                         payload.data(), 1, true);
    if (status == MOSQ_ERR_SUCCESS)
        return true;
    // A topic or payload the protocol cannot carry costs that message only.
    if (status != MOSQ_ERR_MALFORMED_UTF8 && status != MOSQ_ERR_PAYLOAD_SIZE &&
        status != MOSQ_ERR_INVAL)
        lose(status);
    return false;
}

// libmosquitto closes the socket: nothing is watched from here on.
void MqttConnection::disconnect()
{
    if (lost_)
        return;
    mosquitto_disconnect(client_.get());
    stop_watching();
}

void MqttConnection::stop_watching()
{
    lost_ = true;
    g_clear_handle_id(&misc_source_, g_source_remove);
    g_clear_handle_id(&answer_source_, g_source_remove);
    if (source_ != nullptr)
        g_source_destroy(source_);
}

void MqttConnection::lose(int error)
{
    lose(words_of(error));
}

// Nothing more is read or written; the owner hears of it from the main
// loop, where it may let this connection go.
void MqttConnection::lose(const std::string &reason)
{
    if (lost_)
        return;
    stop_watching();
    lost_reason_ = reason;
    lost_source_ = g_idle_add(lost_cb, this);
    named_source(lost_source_, "MQTT connection lost");
}

gboolean MqttConnection::lost_cb(gpointer connection)
{
    auto *self = static_cast<MqttConnection *>(connection);
    self->lost_source_ = 0;
    // The last thing: the owner may let this connection go.
    self->handlers_.lost(self->lost_reason_);
    return G_SOURCE_REMOVE;
}
