// SPDX-License-Identifier: GPL-2.0-or-later
// The printing of event messages, a slice per turn of the main loop.
//
// A first slice runs as the message arrives, so that a small message is
// printed and answered at once. What is left waits its
// turn; the messages of one service keep their order. A message whose
// lines find no room waits for the reader, unless the reader has stopped:
// then its lines are dropped and counted, and it is answered.
#include "event-printer.h"

#include <algorithm>
#include <set>

#include <libsoup/soup.h>

#include "output-queue.h"
#include "named-source.h"

namespace {

constexpr int LINES_PER_SLICE = 256;
constexpr size_t BYTES_PER_SLICE = 256 * 1024;
// Past the first slice a message feeds the queue only while it holds less
// than this: another device's line waits behind no more than that.
constexpr size_t FEED_MARK = 1024 * 1024;
// How often a message that waits for room looks whether the reader stopped.
constexpr guint STALL_CHECK_MS = 250;

}  // namespace

EventPrinter::EventPrinter(OutputQueue &output) : output_(output)
{
    output_.on_room(room_cb, this);
}

EventPrinter::~EventPrinter()
{
    output_.on_room(nullptr, nullptr);
    g_clear_handle_id(&run_source_, g_source_remove);
    g_clear_handle_id(&stall_source_, g_source_remove);
}

void EventPrinter::print(std::unique_ptr<MessageLines> lines, PendingRequest request)
{
    Job job{std::move(lines), std::nullopt, std::move(request)};
    if (!service_waits(job.lines->service()) && run_slice(job, true) == Slice::DONE) {
        answer(job);
        return;
    }
    jobs_.push_back(std::move(job));
    schedule();
}

void EventPrinter::drop_all()
{
    for (Job &job : jobs_) {
        output_.count_dropped_events((job.line ? 1 : 0) + job.lines->skip_rest());
    }
    // Their connections close unanswered.
    jobs_.clear();
}

// The messages of one service go in order.
bool EventPrinter::service_waits(const EventLines *service) const
{
    return std::ranges::any_of(
        jobs_, [service](const Job &job) { return job.lines->service() == service; });
}

void EventPrinter::add_sink(EventSink *sink, bool quiet)
{
    sink_ = sink;
    quiet_ = quiet;
}

void EventPrinter::device_followed(const char *udn)
{
    if (sink_ != nullptr)
        sink_->device_followed(udn);
}

void EventPrinter::device_left(const char *udn)
{
    if (sink_ != nullptr)
        sink_->device_left(udn);
}

// The next line, made and handed to the sink; false after the last. Quiet,
// the line goes nowhere else.
bool EventPrinter::made_line(Job &job)
{
    if (job.line)
        return true;
    if (!(job.line = job.lines->next()))
        return false;
    if (sink_ != nullptr)
        sink_->take(job.lines->event(), *job.line);
    return true;
}

EventPrinter::Slice EventPrinter::run_slice(Job &job, bool first)
{
    size_t bytes = 0;
    for (int count = 0; count < LINES_PER_SLICE && bytes < BYTES_PER_SLICE; count++) {
        if (!made_line(job))
            return Slice::DONE;
        if (quiet_) {
            bytes += std::exchange(job.line, std::nullopt)->size();
            continue;
        }
        if (!first && output_.queued_bytes() >= FEED_MARK && !output_.stalled())
            return Slice::WAITING;
        if (!output_.has_room(job.line->size())) {
            if (!output_.stalled())
                return Slice::WAITING;
            output_.count_dropped_events(1 + job.lines->skip_rest());
            return Slice::DONE;
        }
        bytes += job.line->size();
        output_.queue(*std::exchange(job.line, std::nullopt));
    }
    return Slice::MORE;
}

// One slice for the first message of each service; true when any made
// progress.
bool EventPrinter::run_jobs()
{
    bool progress = false;
    std::set<const EventLines *> served;
    for (auto it = jobs_.begin(); it != jobs_.end();) {
        if (!served.insert(it->lines->service()).second) {
            ++it;
            continue;
        }
        Slice slice = run_slice(*it, false);
        if (slice == Slice::DONE) {
            answer(*it);
            it = jobs_.erase(it);
            progress = true;
            continue;
        }
        progress = progress || slice == Slice::MORE;
        ++it;
    }
    return progress;
}

void EventPrinter::answer(Job &job)
{
    answer_request(std::move(job.request), SOUP_STATUS_OK);
}

// Slices run while they get on; messages that wait for room wake with the
// reader, or look now and then whether it has stopped.
void EventPrinter::schedule()
{
    if (jobs_.empty() || run_source_)
        return;
    run_source_ = g_idle_add_full(G_PRIORITY_DEFAULT, run_cb, this, nullptr);
    named_source(run_source_, "event printing slice");
}

gboolean EventPrinter::run_cb(gpointer printer)
{
    auto *self = static_cast<EventPrinter *>(printer);
    if (self->run_jobs() && !self->jobs_.empty())
        return G_SOURCE_CONTINUE;
    self->run_source_ = 0;
    if (!self->jobs_.empty() && !self->stall_source_) {
        self->stall_source_ = g_timeout_add(STALL_CHECK_MS, stall_check_cb, self);
        named_source(self->stall_source_, "event reader stall check");
    }
    return G_SOURCE_REMOVE;
}

gboolean EventPrinter::stall_check_cb(gpointer printer)
{
    auto *self = static_cast<EventPrinter *>(printer);
    self->stall_source_ = 0;
    self->schedule();
    return G_SOURCE_REMOVE;
}

void EventPrinter::room_cb(gpointer printer)
{
    static_cast<EventPrinter *>(printer)->schedule();
}
