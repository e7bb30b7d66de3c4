// SPDX-License-Identifier: GPL-2.0-or-later
// The latest payload of every topic published, kept so that a broker that
// was away gets its retained state whole again, bounded in count and
// bytes. Topics whose latest payload the broker has not taken yet wait in
// order, one entry each however often they changed.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include <glib.h>

class LatestValues {
public:
    LatestValues(size_t most_topics, size_t most_bytes);

    enum class Kept { NEW, REPLACED_PUBLISHED, REPLACED_WAITING, NOT_KEPT };
    // Keeps the payload as the topic's latest and puts the topic in line.
    // NOT_KEPT: the bound is met (the topic is new, or its payload grew
    // past it); the payload is then neither kept (nor taken) nor in line.
    Kept set(const std::string &topic, std::string &&payload);

    // The next topic in line with its payload, out of the line; both stay
    // as they are until the next set.
    std::optional<std::pair<const std::string *, const std::string *>> next_waiting();
    bool any_waiting() const { return !waiting_.empty(); }

    // Every topic in line again, as for a broker that lost them all; tells
    // how many.
    size_t all_waiting();

    size_t topics() const { return values_.size(); }
    size_t bytes() const { return bytes_; }

private:
    struct Value {
        std::string payload;
        bool waiting = false;
    };

    size_t most_topics_;
    size_t most_bytes_;
    size_t bytes_ = 0;
    std::unordered_map<std::string, Value> values_;
    // Keys of values_, whose nodes stay where they are.
    std::deque<const std::string *> waiting_;
};
