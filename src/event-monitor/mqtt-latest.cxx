// SPDX-License-Identifier: GPL-2.0-or-later
// The latest payload of every topic published, bounded.
#include "mqtt-latest.h"

// Holds one payload per topic and a line of topics still to be sent. set() stores and queues,
// next_waiting() takes from the front, and all_waiting() queues the whole map again. A value's
// waiting flag is true exactly while its key is in the line.
LatestValues::LatestValues(size_t most_topics, size_t most_bytes)
    : most_topics_(most_topics), most_bytes_(most_bytes)
{
}

LatestValues::Kept LatestValues::set(const std::string &topic, std::string &&payload)
{
    auto it = values_.find(topic);
    if (it == values_.end()) {
        // Topic and payload both count: with a bound of 100 and 90 in use, a 4-byte topic with a
        // 6-byte payload still fits.
        if (values_.size() >= most_topics_ || bytes_ + topic.size() + payload.size() > most_bytes_)
            return Kept::NOT_KEPT;
        bytes_ += topic.size() + payload.size();
        it = values_.emplace(topic, Value{std::move(payload), true}).first;
        waiting_.push_back(&it->first);
        return Kept::NEW;
    }
    Value &value = it->second;
    if (bytes_ - value.payload.size() + payload.size() > most_bytes_) {
        // Gone from the line too.
        if (value.waiting)
            std::erase(waiting_, &it->first);
        // Dropped whole, so the older value cannot be published again after the newer one.
        bytes_ -= topic.size() + value.payload.size();
        values_.erase(it);
        return Kept::NOT_KEPT;
    }
    bytes_ = bytes_ - value.payload.size() + payload.size();
    value.payload = std::move(payload);
    // The topic keeps its place and goes out with the newer payload.
    if (value.waiting)
        return Kept::REPLACED_WAITING;
    value.waiting = true;
    waiting_.push_back(&it->first);
    return Kept::REPLACED_PUBLISHED;
}

std::optional<std::pair<const std::string *, const std::string *>> LatestValues::next_waiting()
{
    if (waiting_.empty())
        return std::nullopt;
    const std::string *topic = waiting_.front();
    waiting_.pop_front();
    Value &value = values_.at(*topic);
    value.waiting = false;
    return std::make_pair(topic, &value.payload);
}

size_t LatestValues::all_waiting()
{
    // Topics already waiting would otherwise stand in line twice.
    waiting_.clear();
    for (auto &[topic, value] : values_) {
        value.waiting = true;
        waiting_.push_back(&topic);
    }
    return values_.size();
}
