// SPDX-License-Identifier: GPL-2.0-or-later
// Unit tables of the monitor's subscriptions that need no network: the
// TIMEOUT a device grants, and when the monitor renews.
#include "gena-timeout.h"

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

}  // namespace

int main(int argc, char **argv)
{
    g_test_init(&argc, &argv, nullptr);
    g_test_add_func("/gena/granted-seconds", test_granted_seconds);
    g_test_add_func("/gena/renewal-delay", test_renewal_delay);
    g_test_add_func("/gena/renewal-bounds", test_renewal_bounds_for_any_timeout);
    return g_test_run();
}
