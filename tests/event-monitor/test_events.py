# SPDX-License-Identifier: GPL-2.0-or-later
"""Event lines and introspection of upnp-event-monitor, against a fixture device.

One fixture device (services Probe, Quiet, Unfetchable, Unreadable and an
embedded device with Inner) and two monitors beside it: one with every log
message on (G_MESSAGES_DEBUG=all: ours and the libraries'), one quiet. The
standard output of both must hold the event lines and nothing else.
"""

import datetime
import os
import re
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from monitor_lib import (INVALID_UTF8, TIMESTAMP, VALUES, Devices, Monitor,  # noqa: E402
                         end_all, service_id, sync)

UDN = "uuid:5d0c3a4e-monitor-events"


class EventLines(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.devices = Devices([("probe", UDN)])
        # The quiet one first, so that its first event message (if it comes
        # after the introspection) holds no value of the later rounds.
        cls.quiet = Monitor(debug=False, tz="UTC")
        sync(cls.devices, cls.quiet)
        cls.loud = Monitor(debug=True, tz="UTC")
        sync(cls.devices, cls.loud)
        # Every value notified from here on, in order: what the quiet
        # monitor's output must be made of.
        cls.sent = []

    @classmethod
    def tearDownClass(cls):
        # Once every test of the class has sent its values.
        try:
            cls().assert_output_is_event_lines_only()
        finally:
            end_all([cls.loud, cls.quiet], cls.devices)

    def notify(self, variable, value, short_id="Probe"):
        self.devices.set(0, short_id, variable, value)
        self.sent.append((short_id, variable, value))

    def expect_lines(self, variable, value, count=1):
        for monitor in (self.loud, self.quiet):
            lines = monitor.wait_lines(UDN, "Probe", variable, value, count)
            self.assertEqual(len(lines), count, monitor.describe())
        return lines

    def test_values_are_written_unchanged(self):
        for what, value in VALUES + INVALID_UTF8:
            with self.subTest(what):
                self.notify("Text", value)
                line, = self.expect_lines("Text", value)
                self.assertEqual(
                    line.raw, b"%s|%s|%s|Text|%s\n" % (
                        line.timestamp.encode(), UDN.encode(),
                        service_id("Probe").encode(), value))

    def test_same_value_twice_gives_two_lines(self):
        self.notify("Text", b"said twice")
        self.notify("Text", b"said twice")
        self.expect_lines("Text", b"said twice", count=2)

    def test_every_type_is_printed_as_the_device_sent_it(self):
        for variable, value in [("Count", b"4294967295"), ("Count", b"007"),
                                ("Offset", b"-2147483648"), ("Offset", b"+12"),
                                ("Flag", b"1"), ("Flag", b"true"), ("Flag", b"no")]:
            with self.subTest(variable=variable, value=value):
                self.notify(variable, value)
                self.expect_lines(variable, value)

    def test_introspection_logs_evented_variables_with_their_types(self):
        info = self.loud.info_lines()
        start = info.index("Got introspection for " + service_id("Probe"))
        self.assertEqual(info[start + 1:start + 5], [
            "Subscribing to Text (type: gchararray)",
            "Subscribing to Count (type: guint)",
            "Subscribing to Offset (type: gint)",
            "Subscribing to Flag (type: gboolean)",
        ])
        # Hidden is not evented; Quiet has no evented variable at all.
        self.assertNotIn("Subscribing to Hidden (type: gchararray)", info)
        quiet = info.index("Got introspection for " + service_id("Quiet"))
        self.assertFalse(info[quiet + 1:quiet + 2] and
                         info[quiet + 1].startswith("Subscribing to "), info)
        self.assertEqual(info.count("Subscribing to Text (type: gchararray)"), 1, info)

    def test_variable_not_evented_is_printed_too(self):
        # Declared but not evented: a device that sends it all the same is
        # shown, in its turn, without a note (the variable is declared).
        self.notify("Hidden", b"not evented")
        self.notify("Text", b"marker after Hidden")
        self.expect_lines("Text", b"marker after Hidden")
        for monitor in (self.loud, self.quiet):
            marker, = monitor.wait_lines(UDN, "Probe", "Text", b"marker after Hidden")
            hidden, = monitor.wait_lines(UDN, "Probe", "Hidden", b"not evented")
            self.assertLess(monitor.stdout.index(hidden.raw), monitor.stdout.index(marker.raw))
        self.assertFalse([line for line in self.loud.info_lines() if "Hidden" in line])

    def test_failed_introspection_is_one_warning_and_no_lines(self):
        for short_id in ("Unfetchable", "Unreadable"):
            with self.subTest(short_id):
                prefix = "Failed to introspect service proxy %s: " % service_id(short_id)
                for monitor in (self.loud, self.quiet):
                    monitor.wait_for(prefix.encode(), stream="stderr")
                    warnings = [w for w in monitor.warnings() if w.startswith(prefix)]
                    self.assertEqual(len(warnings), 1, monitor.describe())
                    self.assertGreater(len(warnings[0]), len(prefix), warnings)
                self.assertNotIn("Got introspection for " + service_id(short_id),
                                 self.loud.info_lines())
                # Nothing could print: not subscribed either.
                self.assertEqual(self.devices.queries(0, short_id), 0)
                self.notify("Text", b"sent by " + short_id.encode(), short_id=short_id)
        self.notify("Text", b"marker after the broken services")
        self.expect_lines("Text", b"marker after the broken services")
        sync(self.devices, self.loud)
        for monitor in (self.loud, self.quiet):
            self.assertNotIn(b"|Text|sent by ", monitor.stdout, monitor.describe())

    def test_services_of_embedded_devices_are_not_followed(self):
        info = self.loud.info_lines()
        found = sorted(line for line in info if line.startswith("Found new service proxy "))
        self.assertEqual(found, ["Found new service proxy " + service_id(s)
                                 for s in ("Probe", "Quiet", "Unfetchable", "Unreadable")])
        self.assertEqual(self.devices.queries(0, "Inner"), 0)
        self.assertEqual(self.devices.queries(0, "Probe"), 8,  # four variables, two monitors
                         self.devices.process.stdout)

    def assert_output_is_event_lines_only(self):
        # Everything the class sent is there, in order, each line once,
        # between the rounds of sync; the log messages of the loud one are
        # all on standard error.
        for monitor in (self.quiet, self.loud):
            sync(self.devices, monitor)
            self.assert_event_lines_only(monitor.stdout)
        # The two services that cannot be introspected, and GUPnP's escaping
        # of a value cut off inside a UTF-8 sequence, which takes the NUL
        # byte after it along into the message.
        self.assertEqual(self.quiet.stderr.count(b"WARNING"), 3, self.quiet.describe())
        self.assertEqual(len([w for w in self.quiet.warnings() if w.startswith(
            "An event message of %s of Probe Fixture (%s) holds NUL bytes"
            % (service_id("Probe"), UDN))]), 1, self.quiet.describe())
        self.assertIn(b"INFO: ", self.loud.stderr)
        # GLib's and GUPnP's own debug messages are there too.
        self.assertRegex(self.loud.stderr, rb"\): [\w-]+-DEBUG: ")

    def assert_event_lines_only(self, output):
        prefix = re.escape(b"|".join([UDN.encode(), service_id("Probe").encode()]) + b"|")
        line_start = rb"^" + TIMESTAMP + rb"\|" + prefix
        # First the initial event message, if it came after the introspection:
        # the fixture's initial values, and a round of sync before that.
        initial = re.compile(line_start + rb"(?:(?:Text|Count|Offset|Flag)\|(?:initial|0|1)?"
                             rb"|Count\|sync-\d+)\n")
        rest = output
        while initial.match(rest):
            rest = rest[initial.match(rest).end():]
        sync_line = re.compile(line_start + rb"Count\|sync-\d+\n")
        expected = [(v, value) for s, v, value in self.sent if s == "Probe"]
        for number, (variable, value) in enumerate(expected):
            while sync_line.match(rest):
                rest = rest[sync_line.match(rest).end():]
            line = re.compile(line_start + re.escape(variable.encode() + b"|" + value + b"\n"))
            match = line.match(rest)
            self.assertTrue(match, "line %d, %s=%r, not next in %r" % (
                number, variable, value[:60], rest[:300]) + "\n" + output[:3000].decode(
                    errors="replace"))
            rest = rest[match.end():]
        while sync_line.match(rest):
            rest = rest[sync_line.match(rest).end():]
        self.assertEqual(rest, b"")


class TimeStamps(unittest.TestCase):
    # (TZ, how the offset is written, the offset). POSIX TZ strings name the
    # offset west of Greenwich; they need no time-zone database. GLib leaves
    # out the minutes of an offset when they are zero.
    ZONES = [
        ("UTC", "Z", datetime.timedelta(0)),
        ("XYZ-5:30", "+05:30", datetime.timedelta(hours=5, minutes=30)),
        ("ABC+3", "-03", datetime.timedelta(hours=-3)),
    ]

    def test_local_time_with_its_offset(self):
        with Devices([("probe", UDN)]) as devices:
            monitors = [Monitor(debug=False, tz=tz) for tz, _, _ in self.ZONES]
            try:
                for (tz, suffix, offset), monitor in zip(self.ZONES, monitors):
                    with self.subTest(tz):
                        value = sync(devices, monitor)
                        stamp = monitor.events(UDN, "Probe", "Count", value)[0].timestamp
                        self.assertRegex(
                            stamp, r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,6})?%s$"
                            % re.escape(suffix))
                        when = datetime.datetime.fromisoformat(
                            re.sub(r"(Z|[+-]\d\d)$", lambda m: "+00:00" if m[1] == "Z"
                                   else m[1] + ":00", stamp))
                        self.assertEqual(when.utcoffset(), offset)
                        now = datetime.datetime.now(datetime.timezone.utc)
                        self.assertLess(abs(now - when), datetime.timedelta(minutes=2),
                                        stamp)
                for monitor in monitors:
                    monitor.finish(self, signal.SIGTERM)
            finally:
                for monitor in monitors:
                    monitor.stop()


if __name__ == "__main__":
    harness.main()
