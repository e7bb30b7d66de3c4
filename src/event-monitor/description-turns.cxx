// SPDX-License-Identifier: GPL-2.0-or-later
// Which description fetches run, and how much each may hold.
#include "description-turns.h"

#include <tuple>
#include <utility>

namespace {

// Hosts come and go: a count that drops to nothing goes.
void count_down(std::map<std::string, std::size_t> &counts, const std::string &key,
                std::size_t by = 1)
{
    auto found = counts.find(key);
    if (found != counts.end() && (found->second -= by) == 0)
        counts.erase(found);
}

std::size_t count_of(const std::map<std::string, std::size_t> &counts, const std::string &key)
{
    auto found = counts.find(key);
    return found == counts.end() ? 0 : found->second;
}

}  // namespace

void FetchTurns::wait_to_start(std::uint64_t id, FetchPlace place, Go go)
{
    waiting_.push_back({id, std::move(place), limits_.first_room, true, std::move(go)});
    take_turns();
}

void FetchTurns::wait_for_room(std::uint64_t id, std::size_t more, Go go)
{
    auto running = running_.find(id);
    if (running == running_.end())
        return;
    waiting_.push_back({id, running->second.place, more, false, std::move(go)});
    take_turns();
}

void FetchTurns::end(std::uint64_t id)
{
    std::erase_if(waiting_, [id](const Waiting &waiting) { return waiting.id == id; });
    auto running = running_.find(id);
    if (running != running_.end()) {
        free_room_ += running->second.room;
        count_down(room_by_host_, running->second.place.host, running->second.room);
        count_down(under_way_by_host_, running->second.place.host);
        count_down(under_way_by_origin_, running->second.place.origin);
        running_.erase(running);
    }
    take_turns();
}

void FetchTurns::clear()
{
    waiting_.clear();
    running_.clear();
    under_way_by_host_.clear();
    under_way_by_origin_.clear();
    room_by_host_.clear();
    free_room_ = limits_.room;
}

// A start keeps room for a whole document free beside it, in all and in
// its host's share (which the first rooms of its host leave): some fetch
// under way always gets the room it waits for.
std::size_t FetchTurns::room_needed(const Waiting &waiting) const
{
    return waiting.start ? waiting.room + limits_.whole_room : waiting.room;
}

// Within the bounds of its host and port, and of its host's share of the
// room; the room of all is waited for in turn.
bool FetchTurns::may_go(const Waiting &waiting) const
{
    const std::string &host = waiting.place.host;
    if (waiting.start) {
        if (count_of(under_way_by_origin_, waiting.place.origin) >= limits_.per_origin)
            return false;
        std::size_t first_rooms = (count_of(under_way_by_host_, host) + 1) * limits_.first_room;
        if (first_rooms + limits_.whole_room > limits_.host_room)
            return false;
    }
    return count_of(room_by_host_, host) + waiting.room <= limits_.host_room;
}

// The host with the fewest fetches under way, then the host and port with
// the fewest, then the one that has waited longest.
std::list<FetchTurns::Waiting>::iterator FetchTurns::next_in_turn()
{
    auto best = waiting_.end();
    std::tuple<std::size_t, std::size_t> best_key;
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (!may_go(*it))
            continue;
        std::tuple key{count_of(under_way_by_host_, it->place.host),
                       count_of(under_way_by_origin_, it->place.origin)};
        if (best == waiting_.end() || key < best_key) {
            best = it;
            best_key = key;
        }
    }
    return best;
}

// The one whose turn it is waits for its room, and nobody overtakes it:
// a fetch that needs the room of a whole document gets it in the end.
void FetchTurns::take_turns()
{
    if (taking_turns_)
        return;  // the loop below sees what go() changed
    taking_turns_ = true;
    for (auto next = next_in_turn(); next != waiting_.end() && room_needed(*next) <= free_room_;
         next = next_in_turn()) {
        free_room_ -= next->room;
        room_by_host_[next->place.host] += next->room;
        if (next->start) {
            running_[next->id] = {next->place, next->room};
            ++under_way_by_host_[next->place.host];
            ++under_way_by_origin_[next->place.origin];
        } else {
            running_[next->id].room += next->room;
        }
        Go go = std::move(next->go);
        waiting_.erase(next);
        go();
    }
    taking_turns_ = false;
}
