# SPDX-License-Identifier: GPL-2.0-or-later
"""Root devices and their services as upnp-event-monitor follows them.

Fixture devices on loopback: how the monitor starts and ends, a device
without services, and devices that leave and come back.
"""

import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from monitor_lib import (DEVICE_TYPES, FRIENDLY_NAMES, Devices, Monitor,  # noqa: E402
                         service_id, sync)

PROBE_SERVICES = ("Probe", "Quiet", "Unfetchable", "Unreadable")


def new_device_line(kind, location):
    return "New device %s, type %s at %s" % (FRIENDLY_NAMES[kind], DEVICE_TYPES[kind], location)


class StartAndEnd(unittest.TestCase):
    # A fixture of its own for each monitor: one monitor's subscriptions
    # and their ending stay out of the next one's run.
    UDN = "uuid:1e2f-monitor-start-and-end"

    def test_either_signal_ends_the_run_with_status_zero(self):
        # The command line is the subject of test_command_line; words that
        # are not options change nothing.
        for signum, args in ((signal.SIGINT, []), (signal.SIGTERM, ["left", "over"])):
            with self.subTest(signal=signum.name, args=args), \
                    Devices([("probe", self.UDN)]) as devices, \
                    Monitor(args=args, debug=False) as monitor:
                sync(devices, monitor)
                monitor.finish(self, signum)

    def test_progress_notes_of_one_device(self):
        with Devices([("probe", self.UDN)]) as devices, Monitor() as monitor:
            sync(devices, monitor)
            location, = devices.locations(0)
            monitor.finish(self, signal.SIGTERM)
            info = monitor.info_lines()
            self.assertEqual(info[0], "New context: 127.0.0.1")
            self.assertEqual(info.count(new_device_line("probe", location)), 1, info)
            found = [line for line in info if line.startswith("Found new service proxy ")]
            self.assertCountEqual(found, ["Found new service proxy " + service_id(s)
                                          for s in PROBE_SERVICES])
            # The end of the run releases the control point, which reports
            # the device gone, then the context.
            self.assertEqual(info[-2:], ["Lost service proxy Probe Fixture",
                                         "Context gone: 127.0.0.1"])


class DeviceWithoutServices(unittest.TestCase):
    def test_only_its_arrival_and_its_loss_are_logged(self):
        udn = "uuid:1e2f-monitor-empty"
        with Devices([("empty", udn)]) as devices, Monitor() as monitor:
            location, = devices.locations(0)
            monitor.wait_info(new_device_line("empty", location))
            devices.byebye(0)
            monitor.wait_info("Lost service proxy Empty Fixture")
            monitor.finish(self, signal.SIGINT)
            info = monitor.info_lines()
            self.assertEqual(info, ["New context: 127.0.0.1",
                                    new_device_line("empty", location),
                                    "Lost service proxy Empty Fixture",
                                    "Context gone: 127.0.0.1"])
            self.assertEqual(monitor.stdout, b"")


class DeviceLeavesAndComesBack(unittest.TestCase):
    UDN = "uuid:1e2f-monitor-comes-back"

    def test_each_appearance_is_followed_once(self):
        # A device that really leaves, and one whose announcements alone
        # go and come (it keeps running, and would keep every subscription
        # that a control point does not end itself).
        for what, ssdp_only in [("device leaves", False), ("announcements only", True)]:
            with self.subTest(what), Devices([("probe", self.UDN)]) as devices, \
                    Monitor() as monitor:
                sync(devices, monitor)
                location, = devices.locations(0)
                devices.byebye(0, ssdp_only=ssdp_only)
                monitor.wait_info("Lost service proxy Probe Fixture")
                self.assertEqual(monitor.info_lines().count(
                    "Found new service proxy " + service_id("Probe")), 1)

                devices.hello(0, ssdp_only=ssdp_only)
                monitor.wait_info(new_device_line("probe", location), count=2)
                for short_id in PROBE_SERVICES:
                    monitor.wait_info("Found new service proxy " + service_id(short_id),
                                      count=2)
                # Introspected anew, and a round trip on the new subscription:
                # its first event message, which carries the current values,
                # is behind us.
                monitor.wait_info("Subscribing to Text (type: gchararray)", count=2)
                sync(devices, monitor)
                devices.set(0, "Probe", "Text", "after the return")
                monitor.wait_lines(self.UDN, "Probe", "Text", "after the return")
                # One more round trip on the same subscriptions: any second
                # line would be there by now.
                sync(devices, monitor)
                self.assertEqual(
                    len(monitor.events(self.UDN, "Probe", "Text", b"after the return")), 1,
                    monitor.describe())
                monitor.finish(self, signal.SIGTERM)


if __name__ == "__main__":
    harness.main()
