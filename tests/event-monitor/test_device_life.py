# SPDX-License-Identifier: GPL-2.0-or-later
"""A device followed through its whole life: a description that fails, a
reboot told by BOOTID.UPNP.ORG or by nothing at all, a new description told
by CONFIGID.UPNP.ORG or ssdp:update.

The device is gena_device.GenaDevice; what it saw (GETs, SUBSCRIBEs,
renewals, UNSUBSCRIBEs) is counted at the device.
"""

import os
import re
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from gena_device import INITIAL, GenaDevice, event_path  # noqa: E402
from monitor_lib import Monitor  # noqa: E402

SERVICE_PREFIX = "urn:example-org:serviceId:"


def lines_of(monitor, udn, short_id, variable, value):
    pattern = re.compile(rb"^[^|\n]+\|" + re.escape(("%s|%s%s|%s|%s" % (
        udn, SERVICE_PREFIX, short_id, variable, value)).encode()) + rb"$", re.M)
    return len(pattern.findall(monitor.stdout))


def wait_initial(monitor, udn, short_id="Probe", count=1):
    for variable, value in INITIAL.items():
        monitor.wait_for(lambda data, v=variable, x=value: lines_of(
            monitor, udn, short_id, v, x) >= count)


def description_gets(device):
    return [when for when, path in device.entries("GET") if path == "/description.xml"]


class FailedDescription(unittest.TestCase):
    def test_a_description_that_failed_is_fetched_again(self):
        udn = "uuid:7d3f-life-failed-description"
        with GenaDevice(udn, timeout=300) as device:
            device.description_failures = 4
            with Monitor() as monitor:
                # Tried again after 1, 2 and 4 s.
                harness.wait_until(lambda: len(description_gets(device)) >= 4, "four GETs")
                gets = description_gets(device)
                gaps = [later - earlier for earlier, later in zip(gets, gets[1:])]
                for gap, pause in zip(gaps, (1, 2, 4)):
                    self.assertGreater(gap, pause * 0.9, gaps)
                # The next pause is 8 s; an announcement brings it forward.
                harness.wait_until(lambda: time.monotonic() > gets[3] + 1.5, "a second after")
                announced = time.monotonic()
                device.announce()
                wait_initial(monitor, udn)
                fifth = description_gets(device)[4]
                self.assertLess(fifth - announced, 8 - 1.5 - 1, description_gets(device))
                warning = "Failed to get the description of %s: " % udn
                self.assertEqual(len([w for w in monitor.warnings() if w.startswith(warning)]),
                                 1, monitor.describe())
                monitor.finish(self, signal.SIGTERM)


class Reboot(unittest.TestCase):
    def test_a_new_boot_id_is_a_reboot(self):
        udn = "uuid:7d3f-life-boot-id"
        # Granted for long: no renewal tells of the reboot.
        with GenaDevice(udn, timeout=300) as device:
            device.boot_id = 1
            device.announce()
            with Monitor() as monitor:
                wait_initial(monitor, udn)
                device.boot_id = 2
                device.restart()
                monitor.wait_info("Device %s restarted; subscribing anew" % udn)
                wait_initial(monitor, udn, count=2)
                self.assertEqual(len(device.entries("subscribed")), 2, device.log)
                self.assertEqual(device.entries("renew"), [])
                device.set("Text", "after the reboot")
                monitor.wait_for(lambda data: lines_of(monitor, udn, "Probe", "Text",
                                                       "after the reboot") == 1)
                # The same BOOTID again is no reboot.
                device.announce()
                device.set("Text", "announced again")
                monitor.wait_for(lambda data: lines_of(monitor, udn, "Probe", "Text",
                                                       "announced again") == 1)
                self.assertEqual(len(device.entries("subscribed")), 2, device.log)
                monitor.finish(self, signal.SIGTERM)

    def test_a_device_without_boot_id_that_rebooted_is_found_out(self):
        udn = "uuid:7d3f-life-no-boot-id"
        with GenaDevice(udn, timeout=300) as device, Monitor() as monitor:
            wait_initial(monitor, udn)
            (subscribed, _), = device.entries("subscribed")
            # An announcement within a minute of the last grant asks nothing.
            device.announce()
            # A minute on, it asks for a renewal: refused by the rebooted device.
            harness.wait_until(lambda: time.monotonic() > subscribed + 61, "a minute",
                               timeout=90)
            self.assertEqual(device.entries("renew"), [])
            device.restart()
            wait_initial(monitor, udn, count=2)
            self.assertEqual(len(device.entries("renew")), 1, device.log)
            self.assertEqual(len(device.entries("subscribed")), 2, device.log)
            monitor.finish(self, signal.SIGTERM)


class NewDescription(unittest.TestCase):
    # (what, how the device tells of its new description)
    CHANGES = [
        ("a new CONFIGID", lambda device: (setattr(device, "config_id", 2), device.announce())),
        ("an ssdp:update", lambda device: device.update(5)),
    ]

    def test_services_added_and_dropped(self):
        for number, (what, tell) in enumerate(self.CHANGES):
            udn = "uuid:7d3f-life-description-%d" % number
            with self.subTest(what), GenaDevice(udn, timeout=300) as device:
                device.boot_id = 4
                device.config_id = 1
                device.services = ["Probe", "Gone"]
                device.announce()
                with Monitor() as monitor:
                    wait_initial(monitor, udn, "Probe")
                    wait_initial(monitor, udn, "Gone")
                    gone, = device.sids_at(event_path("Gone"))
                    device.services = ["Probe", "Added"]
                    tell(device)
                    wait_initial(monitor, udn, "Added")
                    harness.wait_until(lambda: device.entries("UNSUBSCRIBE"),
                                       "the UNSUBSCRIBE of the dropped service")
                    self.assertEqual([sid for _, sid in device.entries("UNSUBSCRIBE")], [gone])
                    # The service kept keeps its subscription.
                    self.assertEqual(len(device.sids_at(event_path("Probe"))), 1, device.log)
                    self.assertEqual(len(description_gets(device)), 2, device.log)
                    info = "Service %sGone of %s is gone; unsubscribing" % (SERVICE_PREFIX, udn)
                    self.assertEqual(monitor.info_lines().count(info), 1, monitor.describe())
                    device.set("Text", "after: " + what)
                    for short_id in ("Probe", "Added"):
                        monitor.wait_for(lambda data, s=short_id: lines_of(
                            monitor, udn, s, "Text", "after: " + what) == 1)
                    self.assertEqual(lines_of(monitor, udn, "Gone", "Text", "after: " + what), 0)
                    monitor.finish(self, signal.SIGTERM)


if __name__ == "__main__":
    harness.main()
