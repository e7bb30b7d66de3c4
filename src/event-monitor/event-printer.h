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

#include <libsoup/soup.h>

#include "event-lines.h"
#include "owned.h"

class EventPrinter {
public:
    EventPrinter();
    ~EventPrinter();
    EventPrinter(const EventPrinter &) = delete;
    EventPrinter &operator=(const EventPrinter &) = delete;

    // Prints the lines of a NOTIFY whose answer is set already: at once
    // when they fit, or else with the message paused until its last line
    // is queued.
    void print(std::unique_ptr<MessageLines> lines, SoupServerMessage *message);

    // The end of the run: the lines not yet queued are counted as dropped.
    void drop_all();

private:
    struct Job {
        std::unique_ptr<MessageLines> lines;
        std::optional<std::string> line;   // made, not yet queued
        Owned<SoupServerMessage> message;  // while paused
    };
    enum class Slice { DONE, MORE, WAITING };

    static gboolean run_cb(gpointer printer);
    static gboolean stall_check_cb(gpointer printer);
    static void room_cb(gpointer printer);
    static void finished_cb(SoupServerMessage *message, gpointer printer);

    Slice run_slice(Job &job, bool first);
    bool run_jobs();
    void schedule();
    void answer(Job &job);
    void forget_message(Job &job);
    bool service_waits(const EventLines *service) const;

    std::list<Job> jobs_;
    guint run_source_ = 0;
    guint stall_source_ = 0;
};
