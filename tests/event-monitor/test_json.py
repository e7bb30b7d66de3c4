# SPDX-License-Identifier: GPL-2.0-or-later
"""upnp-event-monitor --json: one JSON object per event, on a line of its own.

A probe device and a bare one (no friendly name, a service without service
id or type) beside a monitor with every log message on: its standard output
must be JSON Lines and nothing else.
"""

import base64
import codecs
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from monitor_lib import (INVALID_UTF8, TIMESTAMP, VALUES, Devices,  # noqa: E402
                         JsonMonitor, end_all, service_id, sync)

UDN = "uuid:3c7d-monitor-json"
BARE = "uuid:3c7d-monitor-json-bare"
KEYS = {"time", "udn", "device", "service_id", "service_type", "variable", "value",
        "interface", "address"}

# GLib replaces each invalid byte on its own, where Python's "replace" takes
# a cut-off sequence as one.
codecs.register_error("each_byte", lambda e: ("\ufffd" * (e.end - e.start), e.end))


class JsonLines(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.devices = Devices([("probe", UDN), ("bare", BARE)])
        cls.monitor = JsonMonitor(debug=True, tz="UTC")
        sync(cls.devices, cls.monitor)
        cls.sent = []

    @classmethod
    def tearDownClass(cls):
        # Once every test of the class has sent its values.
        try:
            cls().assert_output_is_json_lines_only()
        finally:
            end_all([cls.monitor], cls.devices)

    def notify(self, value, index=0, short_id="Probe", variable="Text"):
        self.devices.set(index, short_id, variable, value)
        self.sent.append((index, variable, value))
        udn = self.devices.udn(index)
        text = value.decode(errors="each_byte")
        found = self.monitor.wait_for(lambda data: [
            o for o in JsonMonitor.objects_of(data)
            if o["udn"] == udn and o["variable"] == variable and o["value"] == text])
        self.assertEqual(len(found), 1, self.monitor.describe())
        return found[0]

    def test_values_arrive_whole_in_one_line(self):
        for what, value in VALUES:
            with self.subTest(what):
                event = self.notify(value)
                self.assertEqual(set(event), KEYS)
                self.assertEqual(event["value"].encode(), value)
                self.assertRegex(event["time"].encode(), b"^" + TIMESTAMP + b"$")
                self.assertTrue(event["time"].endswith("Z"), event["time"])
                self.assertEqual(
                    {k: event[k] for k in KEYS - {"time", "value"}},
                    {"udn": UDN, "device": "Probe Fixture", "service_id": service_id("Probe"),
                     "service_type": "urn:example-org:service:Probe:1", "variable": "Text",
                     "interface": "lo", "address": "127.0.0.1"})

    def test_invalid_utf8_is_replaced_and_kept_in_base64(self):
        for what, value in INVALID_UTF8:
            with self.subTest(what):
                event = self.notify(value)
                self.assertEqual(set(event), KEYS | {"value_base64"})
                self.assertEqual(event["value"], value.decode(errors="each_byte"))
                self.assertIn("\ufffd", event["value"])
                self.assertEqual(base64.b64decode(event["value_base64"], validate=True), value)

    def test_numbers_and_booleans_stay_strings(self):
        for variable, value in [("Count", b"007"), ("Offset", b"-12"), ("Flag", b"true")]:
            with self.subTest(variable):
                self.assertEqual(self.notify(value, variable=variable)["value"],
                                 value.decode())

    def test_what_a_device_leaves_out_is_null(self):
        event = self.notify(b"from the bare device", index=1, short_id="-")
        self.assertEqual(event["udn"], BARE)
        self.assertIsNone(event["device"])
        self.assertIsNone(event["service_id"])
        self.assertIsNone(event["service_type"])
        self.assertEqual(set(event), KEYS)

    def assert_output_is_json_lines_only(self):
        # Every line parses (objects() fails on one that does not), and the
        # values sent come in order, each once, among the initial values
        # (the fixture's "initial", as text or number) and the rounds of
        # sync.
        sync(self.devices, self.monitor)
        output = self.monitor.stdout
        self.assertTrue(output.endswith(b"\n"))
        events = [(o["udn"], o["variable"], o["value"]) for o in self.monitor.objects()
                  if not re.fullmatch(r"initial|0|1|sync-\d+", o["value"] or "")]
        expected = [(self.devices.udn(i), v, value.decode(errors="each_byte"))
                    for i, v, value in self.sent]
        self.assertEqual(events, expected)
        # The log messages are on standard error: ours and the libraries'.
        self.assertRegex(self.monitor.stderr, rb"INFO: [\d:.]+: Got introspection for " +
                         re.escape(service_id("Probe").encode()))
        self.assertRegex(self.monitor.stderr, rb"\): [\w-]+-DEBUG: ")


if __name__ == "__main__":
    harness.main()
