# SPDX-License-Identifier: GPL-2.0-or-later
"""The monitor's SSDP searches for root devices, and the answers it takes in.

Hundreds of devices that answer one search all at once overflow a socket's
receive buffer: the monitor keeps room for such a burst, and searches again
a few times after its first search, each time with an MX that spreads the
answers. A device that never answers a search, seen by its announcements
only, stays followed throughout.
"""

import os
import re
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from monitor_lib import Devices, Monitor, SsdpWatch, service_id, sync  # noqa: E402

SERVICES = ("First", "Second", "Third")
LINE = re.compile(rb"^[^|\n]+\|([^|\n]+)\|([^|\n]+)\|", re.M)


class BurstOfAnswers(unittest.TestCase):
    DEVICES = 300
    PER_FIXTURE = 25

    def test_every_device_of_the_burst_is_followed(self):
        # The monitor starts once every device is up and announced: what
        # it does not take in from the answers to its searches it would see
        # only at the next announcements, a quarter of an hour away.
        ssdp = SsdpWatch(["127.0.0.1"])
        fixtures = [Devices([("triple", "uuid:5e4c-monitor-burst-%03d" % i)
                             for i in range(first, first + self.PER_FIXTURE)],
                            settle=False, ssdp=ssdp, args=["--search-answers", "at-once"])
                    for first in range(0, self.DEVICES, self.PER_FIXTURE)]
        try:
            for devices in fixtures:
                devices.settle()
            with Monitor(debug=False) as monitor:
                wanted = {(devices.udn(i).encode(), service_id(s).encode()): (devices, i, s)
                          for devices in fixtures for i in range(len(devices.devices))
                          for s in SERVICES}
                self.wait_all_printing(monitor, wanted)
                monitor.finish(self, signal.SIGTERM)
        finally:
            for devices in fixtures:
                devices.stop()
            ssdp.close()

    def wait_all_printing(self, monitor, wanted):
        """Until every service has printed a line: its initial values, or
        else a change, made again on those still silent every few seconds
        (a device may have dropped the subscription of a first event
        message refused, as sync() tells)."""
        last_changes = [time.monotonic()]

        def silent():
            return set(wanted) - set(LINE.findall(monitor.stdout))

        def all_printing():
            left = silent()
            if left and time.monotonic() > last_changes[0] + 5:
                last_changes[0] = time.monotonic()
                for key in left:
                    devices, index, short_id = wanted[key]
                    devices.set(index, short_id, "Count", "live")
            return not left

        try:
            harness.wait_until(all_printing, "every service printing", interval=0.2)
        except AssertionError as error:
            raise AssertionError("%s: %d of %d silent, e.g. %s" % (
                error, len(silent()), len(wanted), sorted(silent())[:3])) from None


class SearchesAgain(unittest.TestCase):
    UDN = "uuid:5e4c-monitor-never-answers"
    # After its first search, at these seconds, and the least a search's MX
    # may be for a thousand answers to be spread out.
    AGAIN = (3, 10, 30)
    SPREAD = 3

    def test_searches_again_and_keeps_a_device_that_never_answers(self):
        ssdp = SsdpWatch(["127.0.0.1"])
        try:
            with Monitor() as monitor:
                # The device only announces itself: it is found by its
                # announcements, after the monitor's first searches.
                ssdp.wait_for(lambda messages: self.searches(messages), "the first M-SEARCH")
                with Devices([("triple", self.UDN)], ssdp=ssdp,
                             args=["--search-answers", "never"]) as devices:
                    sync(devices, monitor, short_id="First")
                    again = ssdp.wait_for(self.last_search_made, "the search %d s after the "
                                          "first" % self.AGAIN[-1],
                                          timeout=self.AGAIN[-1] + harness.DEADLINE)
                    # The device was never lost, its services never
                    # subscribed to twice, and they still print.
                    self.assertNotIn("Lost service proxy Triple Fixture", monitor.info_lines())
                    for short_id in SERVICES:
                        sync(devices, monitor, short_id=short_id)
                        # Four evented variables, asked for once.
                        self.assertEqual(devices.queries(0, short_id), 4, short_id)
                    self.assertEqual(len(again), len(self.AGAIN), again)
                    for (after, _), planned in zip(again, self.AGAIN):
                        self.assertGreater(after, planned - 0.5, again)
                        self.assertLess(after, planned + harness.DEADLINE / 4, again)
                    for _, headers in self.searches(ssdp.messages()):
                        self.assertEqual(headers.get("st"), "upnp:rootdevice")
                        self.assertGreaterEqual(int(headers.get("mx", "0")), self.SPREAD)
                    monitor.finish(self, signal.SIGTERM)
        finally:
            ssdp.close()

    @staticmethod
    def searches(messages):
        """(time, headers) of each M-SEARCH, in order."""
        return [(when, headers) for when, _, start, headers in messages
                if start.startswith("M-SEARCH ")]

    def again(self, messages):
        """(seconds after the first, headers) of each M-SEARCH after the
        first few, which go out within a second or so."""
        searches = self.searches(messages)
        return [(when - searches[0][0], headers) for when, headers in searches
                if when - searches[0][0] > 2]

    def last_search_made(self, messages):
        """The searches after the first few once the last planned one is out."""
        again = self.again(messages)
        return again if again and again[-1][0] > self.AGAIN[-1] - 0.5 else None


if __name__ == "__main__":
    harness.main()
