// SPDX-License-Identifier: GPL-2.0-or-later
// One run of upnp-event-monitor: everything it holds, and the order of its
// steps.
#include "monitor.h"

#include <cerrno>
#include <csignal>

#include <unistd.h>

#include <glib/gi18n.h>

#include "error-report.h"
#include "http-port.h"
#include "mqtt-topics.h"
#include "output-queue.h"
#include "service-notify.h"
#include "terminal-text.h"
#include "named-source.h"

namespace {

constexpr guint LAST_CHANCE_MS = 2000;

}  // namespace

Monitor::Monitor(Options options)
    : options_(std::move(options)), loop_(g_main_loop_new(nullptr, FALSE)),
      devices_(options_, targets_, descriptions_)
{
    take_event_messages(targets_);
    if (options_.mqtt)
        start_publishing();
}

void Monitor::start_publishing()
{
    MqttSettings settings{*options_.mqtt, options_.mqtt_ca_file, options_.mqtt_password, {}, {}};
    const char *host = g_get_host_name();
    settings.client_id = std::string("upnp-event-monitor-") + host + "-" + std::to_string(getpid());
    settings.will_topic = monitor_status_topic(options_.mqtt->prefix, host);
    mqtt_ = std::make_unique<MqttPublisher>(std::move(settings),
                                            LineFormat{options_.json, output_is_terminal()},
                                            [this] { end_run(ExitStatus::MQTT_REFUSED); });
    printer_.add_sink(mqtt_.get(), options_.quiet);
}

Monitor::~Monitor()
{
    g_clear_handle_id(&last_chance_source_, g_source_remove);
}

ExitStatus Monitor::run()
{
    warn_of_missing_interfaces(options_);
    // A reader that goes away shows as EPIPE, and the run ends in order.
    std::signal(SIGPIPE, SIG_IGN);
    output_.on_failure(output_failed_cb, this);
    // A closed terminal ends the run like any request to stop.
    stop_signals_.emplace([this](int) { end_run(ExitStatus::STOPPED); });

    // A context for each address of the families followed, one port for all.
    manager_.reset(gupnp_context_manager_create_full(GSSDP_UDA_VERSION_1_0, options_.family,
                                                     free_http_port()));
    devices_.follow(manager_.get());
    notify_ready_on_first_network(manager_.get(), options_);
    g_main_loop_run(loop_.get());

    // The manager goes first, then what it left followed.
    devices_.stop_following();
    manager_.reset();
    devices_.forget_all();
    subscriptions_.stop_requests();
    descriptions_.cancel_all();
    printer_.drop_all();
    // Its connection's sources go with it; the broker has the last will.
    printer_.add_sink(nullptr, false);
    mqtt_.reset();
    receiver_.stop();
    output_.drop_queued();
    // The cancelled operations return what they hold as the main context
    // runs them; nothing is left to write.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return status_;
}

void Monitor::output_failed_cb(int error_number, gpointer monitor)
{
    auto *self = static_cast<Monitor *>(monitor);
    if (error_number == EPIPE) {
        self->status_ = ExitStatus::READER_GONE;
    } else {
        report_error(_("cannot write events: %s"), g_strerror(error_number));
        self->status_ = ExitStatus::WRITE_FAILED;
    }
    // Also while ending: what was left to write is lost.
    if (!self->ending_)
        self->end_run(self->status_);
}

gboolean Monitor::last_chance_over_cb(gpointer monitor)
{
    auto *self = static_cast<Monitor *>(monitor);
    self->last_chance_source_ = 0;
    self->quit();
    return G_SOURCE_REMOVE;
}

// The first request to stop ends every subscription and gives what is
// queued for standard output its last chance; a second quits at once.
void Monitor::end_run(ExitStatus status)
{
    if (ending_) {
        quit();
        return;
    }
    ending_ = true;
    notify_stopping();
    status_ = status;
    unfinished_ = mqtt_ ? 3 : 2;
    last_chance_source_ = g_timeout_add(LAST_CHANCE_MS, last_chance_over_cb, this);
    named_source(last_chance_source_, "monitor last chance");
    subscriptions_.end_all([this] { part_done(); });
    if (mqtt_)
        mqtt_->finish([this] { part_done(); });
    output_.drain([](gpointer monitor) { static_cast<Monitor *>(monitor)->part_done(); }, this);
}

void Monitor::part_done()
{
    if (--unfinished_ == 0)
        quit();
}

void Monitor::quit()
{
    g_clear_handle_id(&last_chance_source_, g_source_remove);
    g_main_loop_quit(loop_.get());
}
