// SPDX-License-Identifier: GPL-2.0-or-later
// Unit tests of the parts of upnp-event-monitor that need no network: the
// event lines and their time stamps, the command line, and the turns that
// description fetches take.
#include "description-turns.h"

#include "options.h"
#include "output-queue.h"
#include "output.h"
#include "time-stamp.h"

#include <glib.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// The events' lines queued for standard output, which is a pipe here, read
// back once the queue has drained.
std::string written_lines(const std::vector<Event> &events, LineFormat format)
{
    // Output goes through the real file descriptor, so the function swaps descriptor 1 itself for
    // the pipe's write end and puts it back afterwards.
    int fds[2];
    g_assert_cmpint(pipe(fds), ==, 0);
    // The test harness reports its own results on standard output, so the real one is kept here to
    // be restored before the next assertion.
    int saved = dup(STDOUT_FILENO);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    for (const Event &event : events)
        queue_output(format_event_line(event, format));
    // Nothing reads the pipe until the queue is empty, so the lines of one call must fit in the
    // pipe's buffer together; the events used here make a few hundred bytes. The flag is tested
    // before the first iteration, so a callback that runs at once is fine too.
    bool drained = false;
    drain_output([](gpointer done) { *static_cast<bool *>(done) = true; }, &drained);
    while (!drained)
        g_main_context_iteration(nullptr, TRUE);
    // This closes the last write end that the function opened. Without it the read loop below
    // would wait for more instead of seeing the end of the pipe.
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string text;
    char buffer[4096];
    // Both the end of the pipe (0) and an error (-1) end the loop; a short read just adds what it
    // got.
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    close(fds[0]);
    return text;
}

// Events hold a pointer to their attributes, not the attributes themselves, so this list has to
// outlive every event that expanded_events() returns.
const std::vector<std::pair<std::string, std::string>> CHANNEL = {{"channel", "Master"}};

std::vector<Event> expanded_events()
{
    // The three events cover a variable with no instance, one with an instance and an attribute,
    // and one with an instance but no attributes.
    Event plain = {"T",
                   "uuid:r",
                   "Renderer",
                   "urn:upnp-org:serviceId:RenderingControl",
                   "urn:schemas-upnp-org:service:RenderingControl:1",
                   "Mute",
                   "0"};
    // The interface is set on every event since the formats differ over it: text leaves it out and
    // JSON writes it.
    plain.interface = "eth0";
    Event volume = plain;
    volume.variable = "Volume";
    volume.value = "57";
    volume.instance_id = "0";
    volume.attributes = &CHANNEL;
    Event no_attributes = volume;
    no_attributes.instance_id = "1";
    // A null pointer stands for no attributes. With an instance ID set, the text keeps its
    // brackets and JSON writes an empty object.
    no_attributes.attributes = nullptr;
    return {plain, volume, no_attributes};
}

void test_text_lines()
{
    // Text carries five fields: time, UDN, service ID, variable and value. An instance ID and
    // attributes go in brackets after the variable's name, so the number of fields stays the same.
    std::string written = written_lines(expanded_events(), LineFormat{});
    g_assert_cmpstr(
        written.c_str(), ==,
        "T|uuid:r|urn:upnp-org:serviceId:RenderingControl|Mute|0\n"
        "T|uuid:r|urn:upnp-org:serviceId:RenderingControl|Volume[InstanceID=0,channel=Master]|57\n"
        "T|uuid:r|urn:upnp-org:serviceId:RenderingControl|Volume[InstanceID=1]|57\n");
}

void test_json_lines()
{
    // The lines are compared as text, not parsed, so the order of the keys and the lack of blanks
    // are part of what is tested. These keys come first in all three lines.
    const char *common = "\"time\":\"T\",\"udn\":\"uuid:r\",\"device\":\"Renderer\","
                         "\"service_id\":\"urn:upnp-org:serviceId:RenderingControl\","
                         "\"service_type\":\"urn:schemas-upnp-org:service:RenderingControl:1\",";
    // The first line has neither "instance_id" nor "attributes"; the other two have both, the last
    // with an empty object.
    std::string expected = std::string("{") + common +
                           "\"variable\":\"Mute\",\"value\":\"0\",\"interface\":\"eth0\"}\n" + "{" +
                           common +
                           "\"variable\":\"Volume\",\"value\":\"57\",\"interface\":\"eth0\","
                           "\"instance_id\":\"0\",\"attributes\":{\"channel\":\"Master\"}}\n" +
                           "{" + common +
                           "\"variable\":\"Volume\",\"value\":\"57\",\"interface\":\"eth0\","
                           "\"instance_id\":\"1\",\"attributes\":{}}\n";
    std::string written = written_lines(expanded_events(), LineFormat{.json = true});
    g_assert_cmpstr(written.c_str(), ==, expected.c_str());
}

// What the command line makes of the options, and what they then select.
void test_options()
{
    // The last case mixes short and long spellings, repeats -u to collect two UDNs in order, and
    // ends with a plain argument that leaves no trace in the lists compared.
    struct Case {
        std::vector<const char *> args;
        bool json, embedded, expand;
        std::vector<std::string> udns, services, interfaces;
    } cases[] = {
        {{}, false, false, false, {}, {}, {}},
        {{"-j", "--embedded", "-x"}, true, true, true, {}, {}, {}},
        {{"-u", "uuid:a", "--udn=uuid:b", "-s", "Probe", "-e", "lo", "ignored"},
         false,
         false,
         false,
         {"uuid:a", "uuid:b"},
         {"Probe"},
         {"lo"}},
    };
    for (const Case &c : cases) {
        std::vector<char *> argv = {const_cast<char *>("upnp-event-monitor")};
        for (const char *arg : c.args)
            argv.push_back(const_cast<char *>(arg));
        // As for a real main(), the array ends in a null pointer that the count leaves out, hence
        // size() - 1 below.
        argv.push_back(nullptr);
        // A fresh object for each case, so that lists filled by one do not show up in the next.
        Options options;
        g_assert_false(parse_options(int(argv.size() - 1), argv.data(), options).has_value());
        g_assert_cmpint(options.json, ==, c.json);
        g_assert_cmpint(options.embedded, ==, c.embedded);
        g_assert_cmpint(options.expand, ==, c.expand);
        g_assert_true(options.udns == c.udns);
        g_assert_true(options.services == c.services);
        g_assert_true(options.interfaces == c.interfaces);
    }

    Options options;
    // An entry may be a service type without its version or a service ID. The type has to go on
    // with a colon where the entry ends: ":1" matches, but "RenderingControl2:1" does not, though
    // it starts with the same text.
    options.services = {"urn:schemas-upnp-org:service:RenderingControl", "Probe"};
    g_assert_true(
        options.service_selected(nullptr, "urn:schemas-upnp-org:service:RenderingControl:1"));
    g_assert_false(
        options.service_selected(nullptr, "urn:schemas-upnp-org:service:RenderingControl2:1"));
    g_assert_true(options.service_selected("Probe", nullptr));
    // With a filter set, a service that gives neither ID nor type is left out; with no filter, the
    // next line shows that it is selected.
    g_assert_false(options.service_selected(nullptr, nullptr));
    g_assert_true(Options{}.service_selected(nullptr, nullptr));
}

}  // namespace

// Fetches named by host, port and number: "a2.1" is the first to port 2
// of host "a". The log is the order in which they went; "a2.1+" is the
// room it waited for.
struct TurnsLog {
    // Two to a host and port; room for ten first rooms in all and six in
    // a host's share; a whole document of three, so three under way to a
    // host at most.
    FetchTurns turns{
        {.per_origin = 2, .room = 1000, .host_room = 600, .first_room = 100, .whole_room = 300}};
    // The number each fetch goes by, counted from 1 in the order of first start.
    std::map<std::string, std::uint64_t> ids;
    std::string went;

    void log(const std::string &name) { went += (went.empty() ? "" : " ") + name; }
    void start(const std::string &name)
    {
        // emplace() leaves a known name alone, so a fetch started again would keep its number. The
        // name splits by position: "a2.1" gives host "a" and origin "a2", which limits hosts and
        // ports to one character each.
        std::uint64_t id = ids.emplace(name, ids.size() + 1).first->second;
        turns.wait_to_start(id, {name.substr(0, 1), name.substr(0, 2)},
                            [this, name] { log(name); });
    }
    void grow(const std::string &name, std::size_t more)
    {
        // at() throws for a fetch that was never started. The callback holds its own copy of the
        // name, because it may run much later, inside another fetch's end().
        turns.wait_for_room(ids.at(name), more, [this, name] { log(name + "+"); });
    }
    // Ending one fetch can let waiting ones go, so this call may add names to the log.
    void end(const std::string &name) { turns.end(ids.at(name)); }
};

void test_description_turns()
{
    struct Case {
        const char *what;
        // A plain function pointer: the steps capture nothing and act on the TurnsLog they are
        // given.
        void (*steps)(TurnsLog &);
        const char *went;
    } cases[] = {
        {"a host and port takes two at a time, the next as one ends",
         [](TurnsLog &t) {
             t.start("a1.1");
             t.start("a1.2");
             t.start("a1.3");
             // The slot this frees goes to a1.3, which the limit of two had held back.
             t.end("a1.1");
         },
         "a1.1 a1.2 a1.3"},
        {"another port of the host is not held up by it",
         [](TurnsLog &t) {
             t.start("a1.1");
             t.start("a1.2");
             t.start("a1.3");
             t.start("a2.1");
         },
         "a1.1 a1.2 a2.1"},
        {"a host's first rooms leave a whole document in its share, another host starts",
         [](TurnsLog &t) {
             // Three first rooms take 300 of the host's 600 and leave 300, one whole document. A
             // fourth would leave 200, so a4.1 waits, while "b" has a share of its own.
             for (const char *name : {"a1.1", "a2.1", "a3.1", "a4.1", "b1.1"})
                 t.start(name);
         },
         "a1.1 a2.1 a3.1 b1.1"},
        {"a host waits for room within its share, another host starts",
         [](TurnsLog &t) {
             t.start("a1.1");
             t.start("a2.1");
             t.grow("a1.1", 300);
             t.grow("a2.1", 300);  // 800 would be over the share of "a"
             t.start("b1.1");
             // The end gives back a1.1's 100 and 300. Host "a" is then at 100, and the 300 for
             // a2.1 bring it to 400, within its share.
             t.end("a1.1");
         },
         "a1.1 a2.1 a1.1+ b1.1 a2.1+"},
        {"room goes to the host with fewer under way first",
         [](TurnsLog &t) {
             t.start("a1.1");
             t.start("c1.1");
             t.grow("c1.1", 300);
             t.start("d1.1");
             // Now 900 of the 1000 are taken: 400 each for "c" and "d" and 100 for "a". The next
             // start waits although 100 are left, so a start needs more free than its own first
             // room.
             t.grow("d1.1", 300);
             t.start("a2.1");  // waits, as b1.1 does after it
             t.start("b1.1");
             // This frees 400. Host "b" has nothing under way and "a" has one, so b1.1 goes before
             // a2.1, which asked earlier.
             t.end("c1.1");
         },
         "a1.1 c1.1 c1.1+ d1.1 d1.1+ b1.1 a2.1"},
        {"nobody overtakes the one whose turn it is",
         [](TurnsLog &t) {
             t.start("a1.1");
             t.start("e1.1");
             t.start("c1.1");
             t.grow("c1.1", 300);
             t.start("d1.1");
             t.grow("d1.1", 100);
             t.grow("a1.1", 300);  // 200 left: it waits
             t.grow("e1.1", 100);  // would fit, but comes after a1.1
             // The 200 given back make 400 free: a1.1 takes its 300 first, and the last 100 are
             // just enough for e1.1.
             t.end("d1.1");
         },
         "a1.1 e1.1 c1.1 c1.1+ d1.1 d1.1+ a1.1+ e1.1+"},
    };
    for (const auto &c : cases) {
        TurnsLog t;
        c.steps(t);
        // Logged before the comparison, so that a failure can be traced to its case.
        g_test_message("%s", c.what);
        g_assert_cmpstr(t.went.c_str(), ==, c.went);
    }
}

// The stamps are GLib's own, in zones east and west, at whole seconds and
// between, one second after another and back.
void test_time_stamps()
{
    // The zones include a fixed offset of half an hour and two whose offset changes during the
    // year.
    const char *zones[] = {"UTC", "+05:30", "-04", "Europe/Berlin", "America/St_Johns"};
    // Microseconds since the epoch. Neighbours fall in the same second, the next one or the one
    // before, so a stamp that reused too much of the previous one would differ.
    const gint64 instants[] = {1797669200173207, 1797669200000000, 1797669201000001,
                               1797669199999999, 1797669200173208, 0,
                               1711846799999999, 1711846800000000};
    for (const char *name : zones) {
        g_autoptr(GTimeZone) zone = g_time_zone_new_identifier(name);
        g_assert_nonnull(zone);
        // One object serves all instants of a zone, so anything it keeps from one call meets the
        // next. It is declared after the zone and thus destroyed before it.
        TimeStamps stamps(zone);
        for (gint64 instant : instants) {
            // GLib takes whole seconds here, so the rest is added separately: 1797669200173207
            // becomes 1797669200 s and 173207 microseconds.
            g_autoptr(GDateTime) second = g_date_time_new_from_unix_utc(instant / G_USEC_PER_SEC);
            g_autoptr(GDateTime) utc = g_date_time_add(second, instant % G_USEC_PER_SEC);
            g_autoptr(GDateTime) local = g_date_time_to_timezone(utc, zone);
            // GLib writes the fraction only when it is not zero, so both forms are compared.
            g_autofree char *expected = g_date_time_format_iso8601(local);
            std::optional<std::string> stamp = stamps.at(instant);
            g_assert_true(stamp.has_value());
            g_assert_cmpstr(stamp->c_str(), ==, expected);
        }
    }
}

int main(int argc, char **argv)
{
    // Has to come before the tests are added; it also takes the harness's own options out of argv.
    g_test_init(&argc, &argv, nullptr);
    g_test_add_func("/monitor/text-lines", test_text_lines);
    g_test_add_func("/monitor/json-lines", test_json_lines);
    g_test_add_func("/monitor/options", test_options);
    g_test_add_func("/monitor/description-turns", test_description_turns);
    g_test_add_func("/monitor/time-stamps", test_time_stamps);
    // The result is the exit status: zero only if no test failed.
    return g_test_run();
}
