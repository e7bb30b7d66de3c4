// SPDX-License-Identifier: GPL-2.0-or-later
// Unit tests of the parts of upnp-event-monitor that need no network: the
// event lines and their time stamps, the command line, and the turns that
// description fetches take.
#include "description-turns.h"

#include <mosquitto.h>
#include "mqtt-latest.h"
#include "mqtt-topics.h"
#include "mqtt-url.h"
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
    // Nothing reads the pipe until the queue has drained, so the events' lines together must fit
    // in the pipe's buffer; with more, the loop below would not end.
    int fds[2];
    g_assert_cmpint(pipe(fds), ==, 0);
    int saved = dup(STDOUT_FILENO);
    dup2(fds[1], STDOUT_FILENO);
    // From here standard output is the pipe's only write end, so restoring it later is enough to
    // close the pipe for writing.
    close(fds[1]);
    OutputQueue output;
    for (const Event &event : events)
        output.queue(format_event_line(event, format));
    bool drained = false;
    output.drain([](gpointer done) { *static_cast<bool *>(done) = true; }, &drained);
    // If drain calls back at once, the loop is not entered. Otherwise TRUE makes each turn wait
    // for something to happen instead of spinning.
    while (!drained)
        g_main_context_iteration(nullptr, TRUE);
    // Besides restoring standard output, this closes the pipe's last write end. Without it the
    // read loop below would wait for more instead of meeting the end of the data.
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string text;
    char buffer[4096];
    // Ends on 0, the end of the pipe, and on -1 as well: a failed read shows up as text that is
    // too short in the caller's comparison.
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    close(fds[0]);
    return text;
}

// Events hold only a pointer to their attributes, so the list lives at namespace scope: a local
// one would be gone once expanded_events() returns its copies.
const std::vector<std::pair<std::string, std::string>> CHANNEL = {{"channel", "Master"}};

// Three events, each copied from the one before and then changed, so they differ only in what is
// reassigned: one without an instance, one with an instance and an attribute, one with an instance
// but a null attribute list.
std::vector<Event> expanded_events()
{
    // The values go by position: time, UDN, device, service id, service type, variable, value, as
    // the keys in test_json_lines show. Reordering the members of Event would silently shift them
    // here.
    Event plain = {"T",
                   "uuid:r",
                   "Renderer",
                   "urn:upnp-org:serviceId:RenderingControl",
                   "urn:schemas-upnp-org:service:RenderingControl:1",
                   "Mute",
                   "0"};
    plain.interface = "eth0";
    plain.address = "fd00::1";
    Event volume = plain;
    volume.variable = "Volume";
    volume.value = "57";
    volume.instance_id = "0";
    volume.attributes = &CHANNEL;
    Event no_attributes = volume;
    no_attributes.instance_id = "1";
    no_attributes.attributes = nullptr;
    return {plain, volume, no_attributes};
}

// A text line carries time, UDN, service id, variable and value, but not the device, service type,
// interface or address. The brackets appear only with an instance id, which comes first in them,
// followed by the attributes.
void test_text_lines()
{
    std::string written = written_lines(expanded_events(), LineFormat{});
    g_assert_cmpstr(
        written.c_str(), ==,
        "T|uuid:r|urn:upnp-org:serviceId:RenderingControl|Mute|0\n"
        "T|uuid:r|urn:upnp-org:serviceId:RenderingControl|Volume[InstanceID=0,channel=Master]|57\n"
        "T|uuid:r|urn:upnp-org:serviceId:RenderingControl|Volume[InstanceID=1]|57\n");
}

// The comparison is by bytes, so it also fixes the order of the keys. instance_id and attributes
// are left out together for an event without an instance, while a null attribute list with an
// instance is written as an empty object.
void test_json_lines()
{
    // The members that are the same in all three events. The comma at the end lets "variable"
    // follow directly.
    const char *common = "\"time\":\"T\",\"udn\":\"uuid:r\",\"device\":\"Renderer\","
                         "\"service_id\":\"urn:upnp-org:serviceId:RenderingControl\","
                         "\"service_type\":\"urn:schemas-upnp-org:service:RenderingControl:1\",";
    std::string expected = std::string("{") + common +
                           "\"variable\":\"Mute\",\"value\":\"0\",\"interface\":\"eth0\","
                           "\"address\":\"fd00::1\"}\n" +
                           "{" + common +
                           "\"variable\":\"Volume\",\"value\":\"57\",\"interface\":\"eth0\","
                           "\"address\":\"fd00::1\","
                           "\"instance_id\":\"0\",\"attributes\":{\"channel\":\"Master\"}}\n" +
                           "{" + common +
                           "\"variable\":\"Volume\",\"value\":\"57\",\"interface\":\"eth0\","
                           "\"address\":\"fd00::1\","
                           "\"instance_id\":\"1\",\"attributes\":{}}\n";
    std::string written = written_lines(expanded_events(), LineFormat{.json = true});
    g_assert_cmpstr(written.c_str(), ==, expected.c_str());
}

// What the command line makes of the options, and what they then select.
void test_options()
{
    // args leaves out the program's name. family comes last and has a default, so rows that ask
    // for no address family can omit it and then expect G_SOCKET_FAMILY_INVALID.
    struct Case {
        std::vector<const char *> args;
        bool json, embedded, expand;
        std::vector<std::string> udns, services, interfaces;
        GSocketFamily family = G_SOCKET_FAMILY_INVALID;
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
        {{"-4"}, false, false, false, {}, {}, {}, G_SOCKET_FAMILY_IPV4},
        {{"--ipv6", "-e", "lo"}, false, false, false, {}, {}, {"lo"}, G_SOCKET_FAMILY_IPV6},
    };
    for (const Case &c : cases) {
        // Laid out as main() gets it: the program's name first and a null pointer last, which the
        // count leaves out. For {"-4"} the vector holds three entries and argc is 2.
        std::vector<char *> argv = {const_cast<char *>("upnp-event-monitor")};
        for (const char *arg : c.args)
            argv.push_back(const_cast<char *>(arg));
        argv.push_back(nullptr);
        // New for each row, since the lists would otherwise keep the values of the rows before.
        Options options;
        // An empty result means that the program is to go on. The row with "ignored" shows that a
        // stray argument does not change that.
        g_assert_false(parse_options(int(argv.size() - 1), argv.data(), options).has_value());
        g_assert_cmpint(options.json, ==, c.json);
        g_assert_cmpint(options.embedded, ==, c.embedded);
        g_assert_cmpint(options.expand, ==, c.expand);
        g_assert_true(options.udns == c.udns);
        g_assert_true(options.services == c.services);
        g_assert_true(options.interfaces == c.interfaces);
        g_assert_cmpint(options.family, ==, c.family);
    }

    // service_selected() takes the service's id and then its type, and either may be null. A type
    // given without its version matches any version, but only up to a colon: RenderingControl
    // takes RenderingControl:1 and not RenderingControl2:1.
    Options options;
    options.services = {"urn:schemas-upnp-org:service:RenderingControl", "Probe"};
    g_assert_true(
        options.service_selected(nullptr, "urn:schemas-upnp-org:service:RenderingControl:1"));
    g_assert_false(
        options.service_selected(nullptr, "urn:schemas-upnp-org:service:RenderingControl2:1"));
    g_assert_true(options.service_selected("Probe", nullptr));
    // With a list of services given, a service with neither id nor type matches nothing; with an
    // empty list, as in the next check, even that one is selected.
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
    // The numbers FetchTurns knows the fetches by, counted from 1 in the order of their first
    // start.
    std::map<std::string, std::uint64_t> ids;
    std::string went;

    void log(const std::string &name) { went += (went.empty() ? "" : " ") + name; }
    // The host is the first character of the name and the origin the first two, so "a2.1" belongs
    // to host "a" and origin "a2". Hosts of one letter and ports of one digit are all that this
    // scheme can tell apart.
    void start(const std::string &name)
    {
        std::uint64_t id = ids.emplace(name, ids.size() + 1).first->second;
        // The callback holds this, and it may run at once or only in a later end(), so a TurnsLog
        // must not be copied or moved while a fetch waits.
        turns.wait_to_start(id, {name.substr(0, 1), name.substr(0, 2)},
                            [this, name] { log(name); });
    }
    // more comes on top of what the fetch already holds: a first room of 100 and more of 300 make
    // 400. The fetch must have been started, as at() throws for an unknown name.
    void grow(const std::string &name, std::size_t more)
    {
        turns.wait_for_room(ids.at(name), more, [this, name] { log(name + "+"); });
    }
    // Gives back the fetch's place and all its room. Those that can go now are logged within this
    // call, which is why the cases can end with it.
    void end(const std::string &name) { turns.end(ids.at(name)); }
};

void test_description_turns()
{
    struct Case {
        const char *what;
        void (*steps)(TurnsLog &);
        const char *went;
    } cases[] = {
        {"a host and port takes two at a time, the next as one ends",
         [](TurnsLog &t) {
             t.start("a1.1");
             t.start("a1.2");
             t.start("a1.3");
             // Frees one of the two places of a1, and a1.3 takes it. Without this step a1.3 would
             // be missing from the log.
             t.end("a1.1");
         },
         "a1.1 a1.2 a1.3"},
        {"another port of the host is not held up by it",
         [](TurnsLog &t) {
             t.start("a1.1");
             t.start("a1.2");
             t.start("a1.3");
             // a1.3 waits for a place at its own port, so it does not hold up a2.1 although it
             // asked earlier. It stays out of the log because nothing ends here.
             t.start("a2.1");
         },
         "a1.1 a1.2 a2.1"},
        {"a host's first rooms leave a whole document in its share, another host starts",
         [](TurnsLog &t) {
             // Three first rooms of "a" make 300, which leaves 300 of its 600 for a whole
             // document. A fourth would leave only 200, so a4.1 waits, while b1.1 counts against
             // its own host's share.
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
             // Returns 400 of the 500 that "a" holds, so the 300 that a2.1 asked for now fit.
             t.end("a1.1");
         },
         "a1.1 a2.1 a1.1+ b1.1 a2.1+"},
        {"room goes to the host with fewer under way first",
         [](TurnsLog &t) {
             t.start("a1.1");
             t.start("c1.1");
             t.grow("c1.1", 300);
             t.start("d1.1");
             t.grow("d1.1", 300);
             // 900 of the 1000 are taken by now: 100 by a1.1 and 400 each by c1.1 and d1.1.
             t.start("a2.1");  // waits, as b1.1 does after it
             t.start("b1.1");
             // Leaves 500 taken, so both that wait can go. a2.1 asked first, but "a" has a fetch
             // under way and "b" has none, so b1.1 goes ahead of it.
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
             // Takes the total from 800 to 600. a1.1 then gets its 300 and e1.1 the last 100, in
             // the order in which they asked.
             t.end("d1.1");
         },
         "a1.1 e1.1 c1.1 c1.1+ d1.1 d1.1+ a1.1+ e1.1+"},
    };
    // Each case starts with a log of its own, so no room or place carries over. The message comes
    // before the check, so that a failure can be told by its case.
    for (const auto &c : cases) {
        TurnsLog t;
        c.steps(t);
        g_test_message("%s", c.what);
        g_assert_cmpstr(t.went.c_str(), ==, c.went);
    }
}

// The stamps are GLib's own, in zones east and west, at whole seconds and
// between, one second after another and back.
void test_mqtt_urls()
{
    struct Case {
        const char *url;
        const char *parsed;  // TLS HOST PORT USER PREFIX, or nullptr: refused
    };
    // Without a port it is 1883, or 8883 with TLS; without a path, or with "/" alone, the prefix
    // is "upnp". A trailing slash and the brackets of an IPv6 address are dropped. Refused are a
    // password, an empty user or host, a port that is empty, no number or outside 1 to 65535, an
    // unclosed bracket, the wildcards + and # in the prefix, and another scheme.
    const Case cases[] = {
        {"mqtt://localhost", "0 localhost 1883 - upnp"},
        {"mqtts://broker.example", "1 broker.example 8883 - upnp"},
        {"mqtt://me@10.0.0.2:1999/home/upnp/", "0 10.0.0.2 1999 me home/upnp"},
        {"mqtt://[::1]:1884", "0 ::1 1884 - upnp"},
        {"mqtt://[::1]/p", "0 ::1 1883 - p"},
        {"mqtt://h/", "0 h 1883 - upnp"},
        {"mqtt://me:secret@h", nullptr},
        {"mqtt://@h", nullptr},
        {"mqtt://", nullptr},
        {"mqtt://h:0", nullptr},
        {"mqtt://h:65536", nullptr},
        {"mqtt://h:", nullptr},
        {"mqtt://h:x1", nullptr},
        {"mqtt://[::1", nullptr},
        {"mqtt://h/a/#", nullptr},
        {"mqtt://h/a+b", nullptr},
        {"http://h", nullptr},
    };
    for (const Case &c : cases) {
        std::string error;
        std::optional<MqttUrl> url = parse_mqtt_url(c.url, error);
        if (c.parsed == nullptr) {
            g_assert_false(url.has_value());
            g_assert_false(error.empty());
            // Never the password back.
            g_assert_true(error.find("secret") == std::string::npos);
            continue;
        }
        g_assert_true(url.has_value());
        // An empty user is written as "-", so that the text keeps its five fields.
        g_autofree char *text =
            g_strdup_printf("%d %s %d %s %s", int(url->tls), url->host.c_str(), url->port,
                            url->user.empty() ? "-" : url->user.c_str(), url->prefix.c_str());
        g_assert_cmpstr(text, ==, c.parsed);
    }
}

void test_mqtt_topic_levels()
{
    // The text is a std::string because one row contains a NUL; its length of 5 is given since the
    // constructor would otherwise stop after "nul". The percent sign is encoded too, so "a/b" and
    // a literal "a%2Fb" do not end up as the same level.
    const std::pair<std::string, const char *> cases[] = {
        {"uuid:5d0c3a4e-1f2b", "uuid:5d0c3a4e-1f2b"},
        {"a/b+c#d%e", "a%2Fb%2Bc%23d%25e"},
        {std::string("nul\0x", 5), "nul%00x"},
        {"tab\tcr\rdel\x7f", "tab%09cr%0Ddel%7F"},
        {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
        {"c1 \xc2\x9b", "c1 %C2%9B"},
        {"bad \xff\xc3", "bad %FF%C3"},
        {"nonchar \xef\xbf\xbe", "nonchar %EF%BF%BE"},
        {"Volume[InstanceID=0,channel=Master]", "Volume[InstanceID=0,channel=Master]"},
    };
    for (const auto &[text, level] : cases) {
        const std::string encoded = topic_level(text);
        g_assert_cmpstr(encoded.c_str(), ==, level);
        // What a broker takes as one level of a topic to publish to.
        g_assert_cmpint(mosquitto_pub_topic_check(encoded.c_str()), ==, MOSQ_ERR_SUCCESS);
        g_assert_cmpint(mosquitto_validate_utf8(encoded.c_str(), int(encoded.size())), ==,
                        MOSQ_ERR_SUCCESS);
        // A topic with a slash is a valid one to publish to, so the library's check above would
        // not notice a text split into two levels.
        g_assert_true(encoded.find('/') == std::string::npos);
    }
    // Each part after the prefix is encoded as a level of its own. The prefix goes in as it is, so
    // "home/upnp" below keeps its slash and makes two levels.
    const std::string event = event_topic("upnp", "uuid:a/b", "urn:x:serviceId:S", "V");
    g_assert_cmpstr(event.c_str(), ==, "upnp/uuid:a%2Fb/urn:x:serviceId:S/V");
    const std::string device = device_status_topic("home/upnp", "uuid:a");
    g_assert_cmpstr(device.c_str(), ==, "home/upnp/uuid:a/status");
    const std::string monitor = monitor_status_topic("upnp", "host#1");
    g_assert_cmpstr(monitor.c_str(), ==, "upnp/monitor/host%231/status");
}

// The latest values: one entry per topic, in line once however often it
// changed, within the bounds of count and bytes.
void test_mqtt_latest_values()
{
    // At most 2 topics and 20 bytes, where both the topic and its payload count.
    LatestValues latest(2, 20);
    g_assert_true(latest.set("a", "1") == LatestValues::Kept::NEW);
    // Replaced in place: "a" keeps its turn ahead of "b" and will go out once, with "2".
    g_assert_true(latest.set("a", "2") == LatestValues::Kept::REPLACED_WAITING);
    g_assert_true(latest.set("b", "3") == LatestValues::Kept::NEW);
    g_assert_true(latest.set("c", "4") == LatestValues::Kept::NOT_KEPT);  // count
    // Takes the entry out of the line but keeps its value, so a later set() of the same topic
    // reports REPLACED_PUBLISHED and puts it in line again, now behind "b".
    auto first = latest.next_waiting();
    g_assert_cmpstr(first->first->c_str(), ==, "a");
    g_assert_cmpstr(first->second->c_str(), ==, "2");
    g_assert_true(latest.set("a", "5") == LatestValues::Kept::REPLACED_PUBLISHED);
    // Each call takes an entry, so this one uses up "b" and the next one gets "a" with its new
    // value. The two lines cannot be swapped.
    g_assert_cmpstr(latest.next_waiting()->first->c_str(), ==, "b");
    g_assert_cmpstr(latest.next_waiting()->second->c_str(), ==, "5");
    g_assert_false(latest.any_waiting());
    // Bytes: a payload that grows past the bound takes its topic out.
    std::string big(30, 'x');
    // The 30 bytes alone exceed the bound of 20. The entry goes altogether instead of keeping "3",
    // which is no longer the topic's latest value.
    g_assert_true(latest.set("b", std::move(big)) == LatestValues::Kept::NOT_KEPT);
    g_assert_cmpuint(latest.topics(), ==, 1);
    // Puts what is kept back in line, published or not, and tells how many that is.
    g_assert_cmpuint(latest.all_waiting(), ==, 1);
    g_assert_cmpstr(latest.next_waiting()->first->c_str(), ==, "a");
    // One byte for the topic "a" and one for its payload "5": those of "b" went with its entry.
    g_assert_cmpuint(latest.bytes(), ==, 2);
}

void test_time_stamps()
{
    const char *zones[] = {"UTC", "+05:30", "-04", "Europe/Berlin", "America/St_Johns"};
    // Microseconds since the epoch. The order matters, as one TimeStamps takes them all: within a
    // second, on to the next, back across its start, then far away. The last two are one
    // microsecond apart but in different seconds.
    const gint64 instants[] = {1797669200173207, 1797669200000000, 1797669201000001,
                               1797669199999999, 1797669200173208, 0,
                               1711846799999999, 1711846800000000};
    for (const char *name : zones) {
        // Gives null for a zone it does not know, so the named zones need the system's time zone
        // data.
        g_autoptr(GTimeZone) zone = g_time_zone_new_identifier(name);
        g_assert_nonnull(zone);
        TimeStamps stamps(zone);
        for (gint64 instant : instants) {
            // GLib's constructor takes whole seconds, so the rest is added as microseconds:
            // 1797669200173207 splits into 1797669200 and 173207.
            g_autoptr(GDateTime) second = g_date_time_new_from_unix_utc(instant / G_USEC_PER_SEC);
            g_autoptr(GDateTime) utc = g_date_time_add(second, instant % G_USEC_PER_SEC);
            g_autoptr(GDateTime) local = g_date_time_to_timezone(utc, zone);
            // GLib writes a fraction only if there are microseconds, so whole seconds expect a
            // stamp without one.
            g_autofree char *expected = g_date_time_format_iso8601(local);
            std::optional<std::string> stamp = stamps.at(instant);
            g_assert_true(stamp.has_value());
            g_assert_cmpstr(stamp->c_str(), ==, expected);
        }
    }
}

int main(int argc, char **argv)
{
    // Has to come before the tests are added. It also takes GLib's own options out of argv, such
    // as -p with a path to run a single test.
    g_test_init(&argc, &argv, nullptr);
    g_test_add_func("/monitor/text-lines", test_text_lines);
    g_test_add_func("/monitor/json-lines", test_json_lines);
    g_test_add_func("/monitor/options", test_options);
    g_test_add_func("/monitor/description-turns", test_description_turns);
    g_test_add_func("/monitor/time-stamps", test_time_stamps);
    g_test_add_func("/monitor/mqtt-urls", test_mqtt_urls);
    g_test_add_func("/monitor/mqtt-topic-levels", test_mqtt_topic_levels);
    g_test_add_func("/monitor/mqtt-latest-values", test_mqtt_latest_values);
    return g_test_run();
}
