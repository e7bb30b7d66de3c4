// SPDX-License-Identifier: GPL-2.0-or-later
// One run of upnp-event-monitor: everything it holds, and the order of its
// steps.
//
// The monitor follows the network contexts that the context manager
// reports, the root devices on each and their services (devices), keeps
// every service's subscription (subscriptions), and ends on SIGINT, SIGTERM
// or SIGHUP, or when standard output cannot be written: it unsubscribes,
// gives what is queued for standard output two seconds at most, and quits.
#pragma once

#include <glib.h>
#include <libgupnp/gupnp.h>

#include <optional>

#include "connection-guard.h"
#include "description-fetch.h"
#include "devices.h"
#include "event-printer.h"
#include "event-receiver.h"
#include "event-server.h"
#include "exit-status.h"
#include "mqtt-publisher.h"
#include "options.h"
#include "output-queue.h"
#include "owned.h"
#include "stop-signals.h"
#include "subscriptions.h"

class Monitor {
public:
    explicit Monitor(Options options);
    ~Monitor();
    Monitor(const Monitor &) = delete;
    Monitor &operator=(const Monitor &) = delete;

    // Runs until the end is asked for, and tells how it ended.
    ExitStatus run();

private:
    static void output_failed_cb(int error_number, gpointer monitor);
    static gboolean last_chance_over_cb(gpointer monitor);

    void start_publishing();
    void end_run(ExitStatus status);
    void part_done();
    void quit();

    // Declared in the order they are needed: the guard, the receiver, the
    // subscriptions, the printer and the description fetches outlive the
    // devices, and all outlive the manager, whose contexts' servers and
    // sessions refer to them. The receiver's requests are held by the
    // subscriptions and the printer, which go first.
    Options options_;
    OwnedMainLoop loop_;
    ConnectionGuard guard_;
    OutputQueue output_;
    EventReceiver receiver_{guard_, output_};
    Subscriptions subscriptions_;
    // With --mqtt; outlives the printer, which hands it the events.
    std::unique_ptr<MqttPublisher> mqtt_;
    EventPrinter printer_{output_};
    EventTargets targets_{guard_, receiver_, subscriptions_, printer_};
    DescriptionFetches descriptions_;
    Devices devices_;
    Owned<GUPnPContextManager> manager_;

    bool ending_ = false;
    ExitStatus status_ = ExitStatus::STOPPED;
    int unfinished_ = 0;  // of the UNSUBSCRIBEs and the queued output
    guint last_chance_source_ = 0;
    std::optional<StopSignals> stop_signals_;
};
