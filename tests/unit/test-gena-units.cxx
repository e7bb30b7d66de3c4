// SPDX-License-Identifier: GPL-2.0-or-later
// Unit tables of the monitor's subscriptions and devices that need no
// network: the TIMEOUT a device grants, when the monitor renews, the pause
// before a try again, and what an announcement tells of a device's life.
#include "device-life.h"
#include "gena-timeout.h"
#include "retry-pause.h"

#include <optional>
#include <string>

#include <glib.h>

namespace {

struct GrantCase {
    const char *timeout;  // nullptr: no TIMEOUT header
    guint seconds;
};

void test_granted_seconds()
{
    const GrantCase cases[] = {
        {"Second-1800", 1800},
        {"second-30", 30},
        {"SECOND-7", 7},
        {"  Second-60\t", 60},
        {"Second-1", 1},
        {"Second-4294967295", 4294967295U},
        // What a device may send instead of a time: the default.
        {nullptr, DEFAULT_GRANT_S},
        {"", DEFAULT_GRANT_S},
        {"Second-0", DEFAULT_GRANT_S},
        {"Second-00", DEFAULT_GRANT_S},
        {"Second-infinite", DEFAULT_GRANT_S},
        {"infinite", DEFAULT_GRANT_S},
        {"Second-abc", DEFAULT_GRANT_S},
        {"Second-", DEFAULT_GRANT_S},
        {"Second", DEFAULT_GRANT_S},
        {"Second--5", DEFAULT_GRANT_S},
        {"Second-+5", DEFAULT_GRANT_S},
        {"Second-12x", DEFAULT_GRANT_S},
        {"Second-1 2", DEFAULT_GRANT_S},
        {"Second-4294967296", DEFAULT_GRANT_S},
        {"Second-99999999999999999999999", DEFAULT_GRANT_S},
        {"Minute-5", DEFAULT_GRANT_S},
        {"1800", DEFAULT_GRANT_S},
    };
    for (const GrantCase &c : cases) {
        g_test_message("TIMEOUT %s", c.timeout != nullptr ? c.timeout : "(none)");
        g_assert_cmpuint(granted_seconds(c.timeout), ==, c.seconds);
    }
}

struct RenewalCase {
    guint granted;
    guint delay;
};

void test_renewal_delay()
{
    const RenewalCase cases[] = {
        {0, SHORTEST_RENEWAL_S},
        {1, SHORTEST_RENEWAL_S},
        {19, SHORTEST_RENEWAL_S},
        {20, 10},
        {30, 15},
        {DEFAULT_GRANT_S, 150},
        {1199, 599},
        {1200, 600},
        {1800, LONGEST_RENEWAL_S},
        {G_MAXUINT, LONGEST_RENEWAL_S},
    };
    for (const RenewalCase &c : cases) {
        g_test_message("granted %u s", c.granted);
        g_assert_cmpuint(renewal_delay_seconds(c.granted), ==, c.delay);
    }
}

// Whatever the TIMEOUT, renewals come at least 10 s apart and at most 10
// minutes.
void test_renewal_bounds_for_any_timeout()
{
    const char *timeouts[] = {"Second-0", "Second-1", "Second-infinite", "Second-abc",
                              "Second-",  nullptr,    "Second-3",        "Second-100000"};
    for (const char *timeout : timeouts) {
        guint delay = renewal_delay_seconds(granted_seconds(timeout));
        g_assert_cmpuint(delay, >=, 10);
        g_assert_cmpuint(delay, <=, 600);
    }
}

struct PauseCase {
    guint last, first, most, next;
};

void test_retry_pauses()
{
    const PauseCase cases[] = {
        {0, 1, 60, 1},  {1, 1, 60, 2},      {32, 1, 60, 60},    {60, 1, 60, 60},
        {0, 1, 300, 1}, {128, 1, 300, 256}, {256, 1, 300, 300}, {300, 1, 300, 300},
    };
    for (const PauseCase &c : cases)
        g_assert_cmpuint(next_pause_s(c.last, c.first, c.most), ==, c.next);
}

using Id = std::optional<std::string>;

struct LifeCase {
    const char *what;
    DeviceIds known;
    Announcement said;
    bool rebooted, new_description, check_quiet;
    DeviceIds after;
};

void test_life_steps()
{
    const LifeCase cases[] = {
        {"first BOOTID and CONFIGID", {}, {false, "1", {}, "7"}, false, false, false, {"1", "7"}},
        {"the same again", {"1", "7"}, {false, "1", {}, "7"}, false, false, false, {"1", "7"}},
        {"a new BOOTID", {"1", "7"}, {false, "2", {}, "7"}, true, false, false, {"2", "7"}},
        {"a new CONFIGID", {"1", "7"}, {false, "1", {}, "8"}, false, true, false, {"1", "8"}},
        {"both new", {"1", "7"}, {false, "2", {}, "8"}, true, true, false, {"2", "8"}},
        {"ssdp:update", {"1", "7"}, {true, "1", "2", "7"}, false, true, false, {"2", "7"}},
        {"ssdp:update without NEXTBOOTID",
         {"1", "7"},
         {true, "1", {}, "7"},
         false,
         true,
         false,
         {"1", "7"}},
        {"the BOOTID that the update announced",
         {"2", "7"},
         {false, "2", {}, "7"},
         false,
         false,
         false,
         {"2", "7"}},
        {"no BOOTID", {}, {}, false, false, true, {}},
        {"no BOOTID from one that sent one", {"1", {}}, {}, false, false, true, {"1", {}}},
        {"a CONFIGID without BOOTID",
         {{}, "7"},
         {false, {}, {}, "9"},
         false,
         true,
         true,
         {{}, "9"}},
    };
    for (const LifeCase &c : cases) {
        g_test_message("%s", c.what);
        DeviceIds known = c.known;
        LifeStep step = step_of(known, c.said);
        g_assert_cmpint(step.rebooted, ==, c.rebooted);
        g_assert_cmpint(step.new_description, ==, c.new_description);
        g_assert_cmpint(step.check_quiet, ==, c.check_quiet);
        g_assert_true(known.boot_id == c.after.boot_id);
        g_assert_true(known.config_id == c.after.config_id);
    }
}

void test_announcement_headers()
{
    SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_REQUEST);
    soup_message_headers_append(headers, "NTS", "ssdp:update");
    soup_message_headers_append(headers, "bootid.upnp.org", " 12 ");
    soup_message_headers_append(headers, "NEXTBOOTID.UPNP.ORG", "13");
    Announcement said = announcement_of(headers);
    g_assert_true(said.update);
    g_assert_true(said.boot_id == Id("12"));
    g_assert_true(said.next_boot_id == Id("13"));
    g_assert_false(said.config_id.has_value());
    soup_message_headers_unref(headers);
}

}  // namespace

int main(int argc, char **argv)
{
    g_test_init(&argc, &argv, nullptr);
    g_test_add_func("/gena/granted-seconds", test_granted_seconds);
    g_test_add_func("/gena/renewal-delay", test_renewal_delay);
    g_test_add_func("/gena/renewal-bounds", test_renewal_bounds_for_any_timeout);
    g_test_add_func("/gena/retry-pauses", test_retry_pauses);
    g_test_add_func("/gena/life-steps", test_life_steps);
    g_test_add_func("/gena/announcement-headers", test_announcement_headers);
    return g_test_run();
}
