# SPDX-License-Identifier: GPL-2.0-or-later
"""A device that upnp-event-monitor reaches through two network contexts.

The namespace gets veth pairs beside loopback; the fixture device serves on
loopback and on one end of a pair, so the monitor has a context on each
address and finds the device on two of them.
"""

import os
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from monitor_lib import (DEVICE_TYPES, Devices, JsonMonitor, Monitor,  # noqa: E402
                         service_id, sync)

UDN = "uuid:7a3b-monitor-two-contexts"
SERVICES = ("Probe", "Quiet", "Unfetchable", "Unreadable")


def found_twice(devices, monitor):
    """Waits until the device is followed through both contexts."""
    locations = devices.locations(0)
    assert len(locations) == 2, locations
    for location in locations:
        monitor.wait_info("New device Probe Fixture, type %s at %s"
                          % (DEVICE_TYPES["probe"], location))
    for short_id in SERVICES:
        monitor.wait_info("Found new service proxy " + service_id(short_id), count=2)
    sync(devices, monitor, count=2)


class TwoContexts(unittest.TestCase):
    def test_one_change_gives_a_line_per_context(self):
        harness.add_veth("qm-a", "10.77.0.1/24", "qm-b", "10.77.0.2/24")
        with Devices([("probe", UDN)], interfaces=("lo", "qm-a")) as devices, \
                Monitor() as monitor:
            found_twice(devices, monitor)
            info = monitor.info_lines()
            for context in ("127.0.0.1", "10.77.0.1", "10.77.0.2"):
                self.assertEqual(info.count("New context: " + context), 1, info)

            value = b"one change | two contexts\nsecond line"
            devices.set(0, "Probe", "Text", value)
            first, second = monitor.wait_lines(UDN, "Probe", "Text", value, count=2)
            self.assertEqual(first.raw[len(first.timestamp):],
                             second.raw[len(second.timestamp):])
            sync(devices, monitor, count=2)
            self.assertEqual(len(monitor.events(UDN, "Probe", "Text", value)), 2)
            monitor.finish(self, signal.SIGTERM)

    def test_contexts_that_go_away_are_only_logged(self):
        harness.add_veth("qm-c", "10.78.0.1/24", "qm-d", "10.78.0.2/24")
        # GUPnP 1.6.3's Linux context manager leaks the interface name on
        # each change of a link it knows (RTM_NEWLINK); the change is the
        # point here, so leaks go unchecked for this monitor. Every other
        # sanitizer report still counts.
        with Devices([("probe", UDN)], interfaces=("lo", "qm-c")) as devices, \
                Monitor(leak_check=False) as monitor:
            found_twice(devices, monitor)
            for end in ("qm-c", "qm-d"):
                subprocess.run(["ip", "link", "set", end, "down"], check=True)
            monitor.wait_info("Context gone: 10.78.0.1")
            monitor.wait_info("Context gone: 10.78.0.2")
            # Loopback stays, and so does what the monitor follows there.
            value = b"after the pair went down"
            devices.set(0, "Probe", "Text", value)
            monitor.wait_lines(UDN, "Probe", "Text", value)
            self.assertNotIn("Context gone: 127.0.0.1", monitor.info_lines())
            monitor.finish(self, signal.SIGTERM)

    def test_json_lines_name_the_interface_of_each_context(self):
        harness.add_veth("qm-e", "10.79.0.1/24", "qm-f", "10.79.0.2/24")
        with Devices([("probe", UDN)], interfaces=("lo", "qm-e")) as devices, \
                JsonMonitor() as monitor:
            found_twice(devices, monitor)
            value = b"one change, two networks"
            devices.set(0, "Probe", "Text", value)
            events = monitor.wait_lines(UDN, "Probe", "Text", value, count=2)
            interfaces = sorted(event["interface"] for event in events)
            # The device's end of the pair is qm-e; the monitor may hear it
            # on either end.
            self.assertIn(interfaces, (["lo", "qm-e"], ["lo", "qm-f"]), events)
            self.assertEqual(devices.subscribers(0, "Probe"), {"lo", "qm-e"})
            # Each came from the device's address on its network.
            self.assertEqual(sorted(event["address"] for event in events),
                             ["10.79.0.1", "127.0.0.1"], events)
            # Otherwise the two lines are the same.
            for event in events:
                del event["time"], event["interface"], event["address"]
            self.assertEqual(events[0], events[1])
            monitor.finish(self, signal.SIGTERM)


if __name__ == "__main__":
    harness.main()
