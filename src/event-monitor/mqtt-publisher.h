// SPDX-License-Identifier: GPL-2.0-or-later
// The events on an MQTT broker: each to PREFIX/UDN/SERVICE_ID/VARIABLE,
// retained, QoS 1; the devices' and the monitor's availability beside
// them. The latest payload of every topic is kept (bounded), so that a
// broker that was away gets the retained state whole again once it is
// back; it is tried again after 1 s, 2 s, 4 s ... 30 s at most.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include <glib.h>

#include "event-sink.h"
#include "mqtt-connection.h"
#include "mqtt-latest.h"

class MqttPublisher : public EventSink {
public:
    // format: of the printed lines, whose JSON --json publishes; refused:
    // the broker refused the login, which ends the run.
    MqttPublisher(MqttSettings settings, LineFormat format, std::function<void()> refused);
    ~MqttPublisher() override;
    MqttPublisher(const MqttPublisher &) = delete;
    MqttPublisher &operator=(const MqttPublisher &) = delete;

    void take(const Event &event, std::string_view line) override;
    void device_followed(const char *udn) override;
    void device_left(const char *udn) override;

    // The end of the run: the monitor's own status "offline", and what
    // waits, given to the broker; done once it took them, at once when it
    // is away.
    void finish(std::function<void()> done);

private:
    static gboolean retry_cb(gpointer publisher);

    void connect();
    void connected();
    void lost(const std::string &reason);
    void refused(int code);
    void acknowledged();
    void keep(const std::string &topic, std::string payload);
    void pump();
    bool publish(const std::string &topic, std::string_view payload);
    void finish_when_taken();

    MqttSettings settings_;
    LineFormat format_;
    std::function<void()> refused_;
    std::unique_ptr<MqttConnection> connection_;
    LatestValues latest_;

    bool connected_ = false;
    bool ever_connected_ = false;
    bool away_told_ = false;   // the broker is away, and that was said
    bool bound_told_ = false;  // the bound of the latest values was met, and that was said
    int in_flight_ = 0;        // published on this connection, not yet acknowledged
    guint64 coalesced_ = 0;    // changes replaced while the broker was away
    guint retry_delay_s_ = 1;
    guint retry_source_ = 0;
    std::map<std::string, int> followed_;  // UDN: on how many networks
    std::function<void()> finished_;
};
