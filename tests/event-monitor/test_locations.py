# SPDX-License-Identifier: GPL-2.0-or-later
"""Announcements the monitor cannot follow, and what it says of them.

Root devices announced at a LOCATION that is no HTTP URL (file://, ftp://;
each announced, gone and back several times), or whose service description
is at one,
at an IPv6 address on the IPv4 loopback, or with a user and password in it;
a description whose devices are embedded 130 levels deep. The monitor runs
with -v (and no G_MESSAGES_DEBUG): its own notes on standard error, the
libraries' debug messages not. Each device is announced several times: what
is said, is said once, and no GLib-CRITICAL comes of anything.
"""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from gena_device import FRIENDLY_NAME, INITIAL, SERVICE_ID, GenaDevice  # noqa: E402
from hostile_descriptions import DEEP, HostileDescriptions  # noqa: E402
from monitor_lib import Monitor, end_all  # noqa: E402

PASSWORD = "uuid:4c1d-locations-password"
IPV6 = "uuid:4c1d-locations-ipv6"
DEEP_UDN = "uuid:4c1d-locations-deep"
FILE_SCPD = "uuid:4c1d-locations-file-scpd"
ANNOUNCEMENTS = 3
# Devices embedded this deep are read whole: the parser reads 256 levels of
# elements, two to each level of devices below the root element and its
# device.
READ_LEVELS = 127


def printed(monitor, udn, variable, value):
    return ("|%s|%s|%s|%s\n" % (udn, SERVICE_ID, variable, value)).encode() in monitor.stdout


class Locations(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.hostile = HostileDescriptions()
        cls.password = GenaDevice(PASSWORD, timeout=300)
        cls.password.location = cls.password.location.replace("http://", "http://user:secret@")
        cls.ipv6 = GenaDevice(IPV6, timeout=300)
        cls.ipv6.serve_on_ipv6()
        cls.monitor = Monitor(args=["-v", "--embedded"], debug=False)
        cls.refused = {
            "uuid:4c1d-locations-file": "file:///etc/passwd",
            "uuid:4c1d-locations-ftp": "ftp://127.0.0.1/description.xml",
            "uuid:4c1d-locations-gopher": "gopher://127.0.0.1:70/description.xml",
        }
        # The monitor listens once it has found a device by its search.
        harness.wait_until(lambda: printed(cls.monitor, PASSWORD, "Text", INITIAL["Text"]),
                           "the password device's initial values\n" + cls.monitor.describe())
        for _ in range(ANNOUNCEMENTS):
            # Each time a device new to the SSDP browser.
            for udn, location in cls.refused.items():
                cls.hostile.announce_at(udn, location)
                cls.hostile.leave(udn)
            cls.hostile.announce_at("uuid:4c1d-locations-missing",
                                    cls.hostile.location("x", "/missing.xml").replace(
                                        "http://", "http://user:secret@"))
            cls.hostile.announce(DEEP_UDN, "/deep.xml")
            cls.hostile.announce(FILE_SCPD, "/device-file-scpd.xml")
            cls.password.announce()
            cls.ipv6.announce()
        # The announcements come in order: once this one is said, all were read.
        cls.hostile.announce_at("uuid:4c1d-locations-last", "file:///last")
        cls.monitor.wait_for(b"Device uuid:4c1d-locations-last announced at file:///last",
                             stream="stderr")

    @classmethod
    def tearDownClass(cls):
        try:
            end_all([cls.monitor], cls.password)
        finally:
            cls.ipv6.stop()
            cls.hostile.stop()

    def warnings_about(self, text):
        return [w for w in self.monitor.warnings() if text in w]

    def test_locations_that_are_no_http_url_are_refused_once(self):
        for udn, location in self.refused.items():
            with self.subTest(location):
                warning = "Device %s announced at %s: not an HTTP URL; not followed" % (
                    udn, location)
                self.monitor.wait_for(warning.encode(), stream="stderr")
                self.assertEqual(self.warnings_about(udn), [warning], self.monitor.describe())
        self.assertNotIn(b"CRITICAL", self.monitor.stderr, self.monitor.describe())

    def test_a_service_description_that_is_no_http_url_fails_its_service(self):
        warning = ("Failed to introspect service proxy urn:example-org:serviceId:FileScpd: "
                   "file:///etc/passwd: not an HTTP URL")
        self.monitor.wait_for(warning.encode(), stream="stderr")
        self.assertEqual(self.warnings_about("FileScpd"), [warning], self.monitor.describe())
        self.assertNotIn(b"CRITICAL", self.monitor.stderr, self.monitor.describe())

    def test_an_ipv6_location_on_an_ipv4_context_is_refused_once(self):
        warning = ("Device %s announced at %s: an IPv6 address, on a network context of IPv4; "
                   "not followed" % (IPV6, self.ipv6.location))
        self.monitor.wait_for(warning.encode(), stream="stderr")
        self.assertEqual(self.warnings_about(IPV6), [warning], self.monitor.describe())
        # Nothing asked of it: no description, no SUBSCRIBE to retry for ever.
        self.assertEqual(self.ipv6.log, [])
        self.assertNotIn(b"CRITICAL", self.monitor.stderr, self.monitor.describe())

    def test_user_and_password_are_never_printed(self):
        shown = self.password.location.replace("user:secret@", "")
        self.monitor.wait_info("New device %s, type urn:example-org:device:GenaDevice:1 at %s"
                               % (FRIENDLY_NAME, shown))
        missing = self.hostile.location("x", "/missing.xml")
        self.monitor.wait_for(("Failed to get the description of uuid:4c1d-locations-missing: "
                               "%s: Not Found" % missing).encode(), stream="stderr")
        self.assertNotIn(b"secret", self.monitor.stderr)
        self.assertNotIn(b"user:", self.monitor.stderr)

    def test_devices_past_the_parsers_depth_are_said_to_be_left_out(self):
        self.monitor.wait_info("New embedded device Level %d, type urn:example-org:device:Level:1"
                               % READ_LEVELS)
        cut = self.warnings_about("nests its elements deeper than 256 levels")
        self.assertEqual(len(cut), 1, self.monitor.describe())
        self.assertIn(self.hostile.location(DEEP_UDN, "/deep.xml"), cut[0])
        self.assertTrue(cut[0].endswith("the devices and services deeper down are left out"))
        levels = [int(m) for m in re.findall(r"^New embedded device Level (\d+),",
                                             "\n".join(self.monitor.info_lines()), re.M)]
        self.assertEqual(levels, list(range(1, READ_LEVELS + 1)))
        self.assertLess(READ_LEVELS, DEEP)

    def test_verbose_shows_the_monitors_notes_without_the_libraries(self):
        info = self.monitor.info_lines()
        self.assertIn("New context: 127.0.0.1", info)
        self.assertIn("Found new service proxy " + SERVICE_ID, info)
        self.assertIn("Got introspection for " + SERVICE_ID, info)
        self.assertNotRegex(self.monitor.stderr, rb"-DEBUG")
        self.assertNotRegex(self.monitor.stderr, rb"(?m)^(?!upnp-event-monitor)[\w-]+-INFO")


class Quiet(unittest.TestCase):
    def test_without_verbose_no_notes(self):
        with GenaDevice(PASSWORD + "-quiet", timeout=300) as device:
            with Monitor(debug=False) as monitor:
                harness.wait_until(
                    lambda: printed(monitor, device.udn, "Text", INITIAL["Text"]),
                    "the initial values\n" + monitor.describe())
                self.assertEqual(monitor.info_lines(), [])
                self.assertNotIn(b"-INFO", monitor.stderr)


if __name__ == "__main__":
    harness.main()
