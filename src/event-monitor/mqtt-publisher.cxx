// SPDX-License-Identifier: GPL-2.0-or-later
// The events on an MQTT broker.
#include "mqtt-publisher.h"

#include <algorithm>

#include <glib/gi18n.h>

#include "diagnostics.h"
#include "error-report.h"
#include "mqtt-topics.h"
#include "terminal-text.h"
#include "text.h"
#include "named-source.h"

namespace {

// Publishes the latest payload of each topic to the broker, and makes a new connection after a
// loss. Events and device states go through keep() into latest_; pump() moves waiting topics to
// the connection while fewer than MQTT_MOST_IN_FLIGHT messages are unacknowledged, and each
// acknowledgement pumps again. A loss arms a retry timer, while a refused login goes to the owner
// without a retry. finish() announces "offline" and disconnects once everything is acknowledged.
constexpr guint MOST_RETRY_DELAY_S = 30;
// What is kept of the latest values while the broker is away.
constexpr size_t MOST_TOPICS = 100000;
constexpr size_t MOST_BYTES = 64 * 1024 * 1024;

void tell(const char *message, int priority)
{
    queue_diagnostic(error_line(message), priority);
}

std::string without_line_feed(std::string_view line)
{
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    return std::string(line);
}

}  // namespace

MqttPublisher::MqttPublisher(MqttSettings settings, LineFormat format,
                             std::function<void()> refused)
    : settings_(std::move(settings)), format_(format), refused_(std::move(refused)),
      latest_(MOST_TOPICS, MOST_BYTES)
{
    mosquitto_lib_init();
    connect();
}

MqttPublisher::~MqttPublisher()
{
    g_clear_handle_id(&retry_source_, g_source_remove);
    // Its client must be destroyed before the library is cleaned up.
    connection_.reset();
    mosquitto_lib_cleanup();
}

void MqttPublisher::connect()
{
    connected_ = false;
    // Acknowledgements owed by the former connection will not arrive on this one; connected() puts
    // those topics in line again.
    in_flight_ = 0;
    connection_ = std::make_unique<MqttConnection>(
        settings_, MqttConnection::Handlers{
                       [this] { connected(); },
                       [this](int code) { refused(code); },
                       [this](const std::string &reason) { lost(reason); },
                       [this] { acknowledged(); },
                   });
}

void MqttPublisher::connected()
{
    connected_ = true;
    retry_delay_s_ = 1;
    // Goes past latest_ straight to the connection, ahead of the waiting topics, and replaces a
    // retained last will.
    publish(settings_.will_topic, "online");
    // The broker may have lost what it retained meanwhile.
    const size_t again = ever_connected_ ? latest_.all_waiting() : latest_.topics();
    // Before the first connection nothing has left the line, so the topics were only counted
    // above, not queued again.
    ever_connected_ = true;
    if (std::exchange(away_told_, false)) {
        g_autofree char *coalesced = g_strdup_printf("%" G_GUINT64_FORMAT, coalesced_);
        // TRANSLATORS: the second %s is the number of changes.
        g_autofree char *message =
            g_strdup_printf(_("MQTT broker %s is back: %zu topics published again, %s changes "
                              "meanwhile coalesced"),
                            settings_.url.display().c_str(), again, coalesced);
        tell(message, LOG_INFO);
    }
    coalesced_ = 0;
    pump();
}

void MqttPublisher::lost(const std::string &reason)
{
    connected_ = false;
    // While finishing, a loss ends the wait instead of starting a retry.
    if (finished_) {
        std::exchange(finished_, nullptr)();
        return;
    }
    // One warning for each absence: failed retries stay quiet until connected() clears the flag.
    if (!away_told_) {
        away_told_ = true;
        g_autofree char *message = g_strdup_printf(
            ever_connected_ ? _("lost MQTT broker %s: %s; trying again, the latest values are "
                                "kept")
                            : _("cannot reach MQTT broker %s: %s; trying again, the latest "
                                "values are kept"),
            settings_.url.display().c_str(), one_line_text(reason).c_str());
        tell(message, LOG_WARNING);
    }
    retry_source_ = g_timeout_add_seconds(retry_delay_s_, retry_cb, this);
    named_source(retry_source_, "MQTT retry");
    // After a connection that worked, the waits are 1, 2, 4, 8, 16 and then 30 s, as 32 is cut to
    // the bound.
    retry_delay_s_ = std::min(retry_delay_s_ * 2, MOST_RETRY_DELAY_S);
}

gboolean MqttPublisher::retry_cb(gpointer publisher)
{
    auto *self = static_cast<MqttPublisher *>(publisher);
    // The source goes as this returns, so the destructor must not find its id.
    self->retry_source_ = 0;
    self->connect();
    return G_SOURCE_REMOVE;
}

void MqttPublisher::refused(int code)
{
    connected_ = false;
    report_error(_("MQTT broker %s refused the connection: %s"), settings_.url.display().c_str(),
                 mosquitto_connack_string(code));
    if (finished_)
        std::exchange(finished_, nullptr)();
    else
        refused_();
}

void MqttPublisher::acknowledged()
{
    in_flight_ = std::max(in_flight_ - 1, 0);
    // Before the check below, so that the freed place goes to a waiting topic.
    pump();
    if (finished_)
        finish_when_taken();
}

void MqttPublisher::take(const Event &event, std::string_view line)
{
    std::string topic = event_topic(settings_.url.prefix, or_empty(event.udn),
                                    or_empty(event.service_id), printed_variable(event));
    if (!format_.json) {
        keep(topic, or_empty(event.value));
        return;
    }
    // The JSON as it is, not escaped for a terminal.
    keep(topic, format_.terminal ? without_line_feed(format_event_line(event, {true, false}))
                                 : without_line_feed(line));
}

void MqttPublisher::device_followed(const char *udn)
{
    // A device can be followed more than once: followed twice and left once, the count runs 1, 2,
    // 1, with one "online" and no "offline" yet.
    if (++followed_[or_empty(udn)] == 1)
        keep(device_status_topic(settings_.url.prefix, or_empty(udn)), "online");
}

void MqttPublisher::device_left(const char *udn)
{
    auto it = followed_.find(or_empty(udn));
    if (it == followed_.end() || --it->second > 0)
        return;
    followed_.erase(it);
    keep(device_status_topic(settings_.url.prefix, or_empty(udn)), "offline");
}

void MqttPublisher::keep(const std::string &topic, std::string payload)
{
    // set() moves from the payload only when it keeps it, so the NOT_KEPT branch can still publish
    // it.
    switch (latest_.set(topic, std::move(payload))) {
    case LatestValues::Kept::NOT_KEPT:
        if (!std::exchange(bound_told_, true)) {
            g_autofree char *message = g_strdup_printf(
                _("MQTT: the latest values of %zu topics or %zu MiB at most are kept; "
                  "values past that reach the broker only while it is there"),
                MOST_TOPICS, MOST_BYTES / (1024 * 1024));
            tell(message, LOG_WARNING);
        }
        // With no place in flight this value is dropped, as it has no line to wait in.
        if (connected_ && in_flight_ < MQTT_MOST_IN_FLIGHT)
            publish(topic, payload);
        return;
    case LatestValues::Kept::REPLACED_WAITING:
        // Counts values overwritten before they were sent: three changes of a published topic
        // while away count as 2, since the first only puts it in line.
        if (!connected_)
            coalesced_++;
        break;
    default:
        break;
    }
    pump();
}

// The waiting topics go out as far as the acknowledgements let them.
void MqttPublisher::pump()
{
    while (connected_ && in_flight_ < MQTT_MOST_IN_FLIGHT) {
        auto next = latest_.next_waiting();
        // A topic whose publish fails has already left the line; if the connection was lost,
        // all_waiting() brings it back on the next one.
        if (!next || !publish(*next->first, *next->second))
            return;
    }
}

bool MqttPublisher::publish(const std::string &topic, std::string_view payload)
{
    // This can fail while connected_ is still true, because the connection reports its loss from a
    // later turn of the main loop.
    if (!connection_->publish(topic, payload))
        return false;
    in_flight_++;
    return true;
}

void MqttPublisher::finish(std::function<void()> done)
{
    // Without a connection, done runs inside this call, so the caller must be ready for it.
    if (!connected_) {
        done();
        return;
    }
    finished_ = std::move(done);
    // An orderly disconnect suppresses the last will, so the status is sent as a message.
    publish(settings_.will_topic, "offline");
    finish_when_taken();
}

void MqttPublisher::finish_when_taken()
{
    if (in_flight_ > 0 || latest_.any_waiting())
        return;
    connection_->disconnect();
    // Stops pump() from using the closed connection for values that still arrive.
    connected_ = false;
    std::exchange(finished_, nullptr)();
}
