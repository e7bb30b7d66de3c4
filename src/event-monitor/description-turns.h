// SPDX-License-Identifier: GPL-2.0-or-later
// Which description fetches run, and how much each may hold.
//
// A fetch runs once a connection to its host and port is free (a few per
// host and port) and there is room for the first bytes of its document; it
// holds more only once room for the whole document is its. The room of all
// fetches together is bounded, and one host holds at most a share of it; a
// fetch starts only while room for one whole document is left beside it in
// all, and beside the first rooms of its host in its share, so that some
// fetch always gets the room it waits for and ends. What waits is served
// host by host: the host with the fewest fetches under way first, so that
// a host that holds many cannot keep the others waiting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>

// Where a fetch goes: the host's address, and the host and port.
struct FetchPlace {
    std::string host;
    std::string origin;
};

struct TurnLimits {
    std::size_t per_origin;  // fetches under way to one host and port
    std::size_t room;        // bytes held by all fetches under way
    std::size_t host_room;   // bytes held by those to one host
    std::size_t first_room;  // what a fetch holds as it starts
    std::size_t whole_room;  // the most a fetch may come to hold
};

class FetchTurns {
public:
    using Go = std::function<void()>;

    explicit FetchTurns(const TurnLimits &limits) : limits_(limits), free_room_(limits.room) {}

    // Fetch id waits to start; go() is called, perhaps at once, when it
    // may, with first_room bytes its.
    void wait_to_start(std::uint64_t id, FetchPlace place, Go go);
    // Fetch id, under way, waits for more bytes of room; go() when they
    // are its.
    void wait_for_room(std::uint64_t id, std::size_t more, Go go);
    // Fetch id is over, under way or still waiting: its connection and
    // room go to the next in turn.
    void end(std::uint64_t id);
    // Everything, at exit; nothing is called.
    void clear();

    std::size_t free_room() const { return free_room_; }

private:
    struct Running {
        FetchPlace place;
        std::size_t room;
    };
    struct Waiting {
        std::uint64_t id;
        FetchPlace place;
        std::size_t room;
        bool start;
        Go go;
    };

    std::size_t room_needed(const Waiting &waiting) const;
    bool may_go(const Waiting &waiting) const;
    std::list<Waiting>::iterator next_in_turn();
    void take_turns();

    TurnLimits limits_;
    std::size_t free_room_;
    std::map<std::uint64_t, Running> running_;
    std::map<std::string, std::size_t> under_way_by_host_;
    std::map<std::string, std::size_t> under_way_by_origin_;
    std::map<std::string, std::size_t> room_by_host_;
    std::list<Waiting> waiting_;  // in the order they came
    bool taking_turns_ = false;
};
