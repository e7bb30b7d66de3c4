# SPDX-License-Identifier: GPL-2.0-or-later
"""Device and service descriptions that never end or are huge.

hostile_descriptions.HostileDescriptions announces root devices whose
descriptions it sends until the monitor closes the connection, and notes
how much it got rid of by then; an honest fixture device beside them must
still print.
"""

import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from hostile_descriptions import HostileDescriptions  # noqa: E402
from monitor_lib import Devices, Monitor, end_all, service_id, sync  # noqa: E402

HONEST = "uuid:77c2-descriptions-honest"
# What a reader that stops at 4 MiB can have taken, with the socket buffers
# of both ends on top; a reader that goes on takes the whole gigabyte.
MOST_SENT = 32 * 1024 * 1024


class Hostile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.devices = Devices([("probe", HONEST)])
        cls.hostile = HostileDescriptions()
        cls.monitor = Monitor(debug=False)
        sync(cls.devices, cls.monitor)

    @classmethod
    def tearDownClass(cls):
        try:
            end_all([cls.monitor], cls.devices)
        finally:
            cls.hostile.stop()

    def warnings_about(self, what):
        return [w for w in self.monitor.warnings() if w.startswith(what)]

    def wait_warning(self, what):
        self.monitor.wait_for(what.encode(), stream="stderr")
        return self.warnings_about(what)

    def test_device_descriptions_are_abandoned_at_4_mib(self):
        # (what, path)
        for what, path in [("never-ending, chunked", "/endless.xml"),
                           ("1 GB, said in its Content-Length", "/huge.xml"),
                           ("1 GB, no length", "/huge-silent.xml")]:
            with self.subTest(what):
                udn = "uuid:77c2-descriptions" + path.replace("/", "-")
                self.hostile.announce(udn, path)
                warning = "Failed to get the description of %s: %s: longer than 4 MiB" % (
                    udn, self.hostile.location(udn, path))
                self.assertEqual(len(self.wait_warning(warning)), 1, self.monitor.describe())
                # The connection was closed, early.
                (sent, _), = harness.wait_until(lambda: self.hostile.gets(path), "the GET's end")
                self.assertLess(sent, MOST_SENT)
                sync(self.devices, self.monitor)

    def test_service_descriptions_too(self):
        udn = "uuid:77c2-descriptions-endless-scpd"
        self.hostile.announce(udn, "/device-endless-scpd.xml")
        warning = "Failed to introspect service proxy %s: %s/endless-scpd.xml?scpd: " \
            "longer than 4 MiB" % (service_id("Endless"), self.hostile.base)
        self.assertEqual(len(self.wait_warning(warning)), 1, self.monitor.describe())
        (sent, _), = harness.wait_until(lambda: self.hostile.gets("/endless-scpd.xml"),
                                        "the GET's end")
        self.assertLess(sent, MOST_SENT)
        sync(self.devices, self.monitor)

    def test_one_fetch_at_a_time_per_address(self):
        # Three devices that say their description is at one address, which
        # sends slowly: all three wait for the one fetch.
        udns = ["uuid:77c2-descriptions-shared-%d" % i for i in range(3)]
        location = self.hostile.location("uuid:77c2-shared", "/slow.xml")
        for udn in udns:
            self.hostile.announce(udn, "/slow.xml", described="uuid:77c2-shared")
        for udn in udns:
            self.wait_warning("Failed to get the description of %s: %s: longer than 4 MiB"
                              % (udn, location))
        harness.wait_until(lambda: self.hostile.gets("/slow.xml"), "the GET's end")
        self.assertEqual(len(self.hostile.gets("/slow.xml")), 1)
        self.assertEqual(self.hostile.most_at_once("/slow.xml"), 1)
        sync(self.devices, self.monitor)


class FetchOnTheWayOut(unittest.TestCase):
    def test_a_fetch_under_way_does_not_hold_the_exit(self):
        with HostileDescriptions() as hostile, Monitor() as monitor:
            # Announced once the network is followed, or it goes unseen.
            monitor.wait_info("New context: 127.0.0.1")
            monitor.wait_signal_handlers()
            hostile.announce("uuid:77c2-descriptions-exit", "/slow.xml")
            harness.wait_until(lambda: hostile.open_now("/slow.xml"), "the GET")
            monitor.finish(self, signal.SIGTERM)
            self.assertEqual(monitor.warnings(), [])


if __name__ == "__main__":
    harness.main()
