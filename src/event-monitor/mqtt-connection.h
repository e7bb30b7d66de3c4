// SPDX-License-Identifier: GPL-2.0-or-later
// One connection to the MQTT broker through libmosquitto, driven by the
// main loop: its socket in a GLib source, mosquitto_loop_misc on a timer,
// no thread. It connects as it is made; once lost it stays lost, and the
// next try is a new connection.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <glib.h>
#include <mosquitto.h>

#include "mqtt-url.h"

struct MosquittoDestroy {
    void operator()(mosquitto *client) const { mosquitto_destroy(client); }
};
using OwnedMosquitto = std::unique_ptr<mosquitto, MosquittoDestroy>;

// Of our messages at once on their way: the broker's PUBACKs pace the
// rest, which wait with their latest values.
constexpr int MQTT_MOST_IN_FLIGHT = 1000;

// What a connection is made with.
struct MqttSettings {
    MqttUrl url;
    std::string ca_file;   // empty: the system's CAs, for mqtts://
    std::string password;  // empty: none
    std::string client_id;
    std::string will_topic;  // "offline", retained, once the broker loses us
};

class MqttConnection {
public:
    struct Handlers {
        std::function<void()> connected;
        // The broker refused the login (CONNACK code).
        std::function<void(int code)> refused;
        // Lost, or never made: why, in words.
        std::function<void(const std::string &reason)> lost;
        // The broker took a message of ours (QoS 1: its PUBACK).
        std::function<void()> acknowledged;
    };

    // Connects at once; every handler is called from the main loop, never
    // from inside a call of the owner's.
    MqttConnection(const MqttSettings &settings, Handlers handlers);
    ~MqttConnection();
    MqttConnection(const MqttConnection &) = delete;
    MqttConnection &operator=(const MqttConnection &) = delete;

    // Sends a retained QoS 1 message; false when it could not be queued
    // (the connection is then lost, or the topic refused).
    bool publish(const std::string &topic, std::string_view payload);

    // Says goodbye (no last will follows).
    void disconnect();

private:
    struct Source;

    static gboolean source_dispatch_cb(GSource *source, GSourceFunc, gpointer);
    static gboolean source_prepare_cb(GSource *source, gint *timeout);
    static gboolean misc_cb(gpointer connection);
    static gboolean answer_overdue_cb(gpointer connection);
    static gboolean lost_cb(gpointer connection);
    static void connect_cb(mosquitto *, void *connection, int code);
    static void disconnect_cb(mosquitto *, void *connection, int code);
    static void publish_cb(mosquitto *, void *connection, int mid);

    bool configure(const MqttSettings &settings);
    void watch_socket();
    int write_queued();
    void stop_watching();
    void lose(const std::string &reason);
    void lose(int error);

    Handlers handlers_;
    OwnedMosquitto client_;
    GSource *source_ = nullptr;
    gpointer socket_tag_ = nullptr;
    GIOCondition watched_ = G_IO_IN;
    guint misc_source_ = 0;
    guint answer_source_ = 0;
    guint lost_source_ = 0;
    bool lost_ = false;
    std::string lost_reason_;
};
