// SPDX-License-Identifier: GPL-2.0-or-later
// The printing of event messages: the lines of a message are queued for
// standard output as its reader takes them, a slice per turn of the main
// loop, so that one huge message neither floods memory nor holds up the
// other devices. Its NOTIFY is answered once its last line is queued: a
// device waits while the monitor is behind.
#pragma once

#include <list>
#include <memory>
#include <optional>
#include <string>

#include <glib.h>

#include "event-lines.h"
#include "event-receiver.h"
#include "event-sink.h"
#include "output-queue.h"
#include "time-stamp.h"

class EventPrinter {
public:
    // Queues its lines on output, which outlives it.
    explicit EventPrinter(OutputQueue &output);
    ~EventPrinter();
    EventPrinter(const EventPrinter &) = delete;
    EventPrinter &operator=(const EventPrinter &) = delete;

    // Prints the lines of a NOTIFY, and answers it 200 once its last line
    // is queued: at once when they fit.
    void print(std::unique_ptr<MessageLines> lines, PendingRequest request);

    // The end of the run: the lines not yet queued are counted as dropped.
    void drop_all();

    // Every event goes to the sink as well (which outlives the printer);
    // quiet: to the sink alone, not to standard output.
    void add_sink(EventSink *sink, bool quiet);

    // What the sink hears of root devices: followed on a network, or gone
    // from it.
    void device_followed(const char *udn);
    void device_left(const char *udn);

    // The time stamp of a message that comes now.
    std::optional<std::string> time_now() { return stamps_.now(); }

private:
    struct Job {
        std::unique_ptr<MessageLines> lines;
        std::optional<std::string> line;  // made, not yet queued
        PendingRequest request;
    };
    enum class Slice { DONE, MORE, WAITING };

    static gboolean run_cb(gpointer printer);
    static gboolean stall_check_cb(gpointer printer);
    static void room_cb(gpointer printer);

    Slice run_slice(Job &job, bool first);
    bool run_jobs();
    void schedule();
    static void answer(Job &job);
    bool service_waits(const EventLines *service) const;

    bool made_line(Job &job);

    OutputQueue &output_;
    TimeStamps stamps_;
    std::list<Job> jobs_;
    EventSink *sink_ = nullptr;
    bool quiet_ = false;
    guint run_source_ = 0;
    guint stall_source_ = 0;
};
