# SPDX-License-Identifier: GPL-2.0-or-later
"""What upnp-event-monitor subscribes to under -u, -s and -e.

The fixture logs every HTTP request its devices get, with the interface it
came in on: a service that is filtered out must get no SUBSCRIBE at all.
Each case waits until the monitor has walked every device (its "New device"
note: the choice is made in the same step) and until every chosen service
has been subscribed, or has printed, before it looks for what must not be.
"""

import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from monitor_lib import DEVICE_TYPES, Devices, Monitor, service_id, sync  # noqa: E402

PROBE = ("Probe", "Quiet", "Unfetchable", "Unreadable")
TRIPLE = ("First", "Second", "Third")
# Services whose description is readable: the others get no subscription
# whatever the filter says, once introspection comes first.
READABLE = {"Probe", "Quiet"} | set(TRIPLE)
EVENTED = {"Probe"} | set(TRIPLE)

UDNS = ["uuid:4f1c-monitor-filters-a", "uuid:4f1c-monitor-filters-b",
        "uuid:4f1c-monitor-filters-c"]
KINDS = ["probe", "probe", "triple"]


def every_service():
    return {(i, s) for i, kind in enumerate(KINDS) for s in (PROBE if kind == "probe" else TRIPLE)}


def run_monitor(test, devices, args, chosen, notes=()):
    """Starts a monitor with args; checks that exactly the chosen services got
    SUBSCRIBE requests. chosen: (device index, short service id) pairs."""
    mark = devices.mark()
    with Monitor(args=args) as monitor:
        for index, kind in enumerate(KINDS):
            for location in devices.locations(index):
                monitor.wait_info("New device %s, type %s at %s" % (
                    "Triple Fixture" if kind == "triple" else "Probe Fixture",
                    DEVICE_TYPES[kind], location))
        for index, short_id in sorted(chosen):
            if short_id in EVENTED:
                sync(devices, monitor, index, short_id)
            elif short_id in READABLE:
                harness.wait_until(lambda: devices.subscribers(index, short_id, mark),
                                   "a SUBSCRIBE for %s of device %d" % (short_id, index))
        for note in notes:
            monitor.wait_info(note)
        for index, short_id in sorted(every_service() - set(chosen)):
            test.assertEqual(devices.subscribers(index, short_id, mark), set(),
                             "%s of device %d\n%s" % (short_id, index, monitor.describe()))
        monitor.finish(test, signal.SIGTERM)
        return monitor


class DevicesAndServices(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.devices = Devices(list(zip(KINDS, UDNS)))

    @classmethod
    def tearDownClass(cls):
        cls.devices.stop()

    def test_filters(self):
        a, b, c = UDNS
        # (what, command line, chosen services, INFO notes that must appear)
        cases = [
            ("one UDN", ["-u", a], {(0, s) for s in PROBE},
             ["Device Probe Fixture (%s) not selected" % b,
              "Device Triple Fixture (%s) not selected" % c]),
            ("two UDNs", ["--udn", b, "--udn=" + c],
             {(1, s) for s in PROBE} | {(2, s) for s in TRIPLE},
             ["Device Probe Fixture (%s) not selected" % a]),
            ("a UDN that is only a prefix", ["-u", a[:-1], "-u", b], {(1, s) for s in PROBE},
             ["Device Probe Fixture (%s) not selected" % a]),
            ("a UDN without uuid:, in capitals", ["-u", a[len("uuid:"):].upper()],
             {(0, s) for s in PROBE}, ["Device Probe Fixture (%s) not selected" % b]),
            ("UUID: in capitals", ["-u", "UUID:" + b[len("uuid:"):]], {(1, s) for s in PROBE},
             ["Device Probe Fixture (%s) not selected" % a]),
            ("service id", ["-s", service_id("Second")], {(2, "Second")},
             ["Service %s (urn:example-org:service:Probe:1) not selected"
              % service_id("First")]),
            ("service type without its version", ["-s", "urn:example-org:service:Probe"],
             {(i, s) for i in (0, 1) for s in PROBE if s != "Quiet"} |
             {(2, s) for s in TRIPLE},
             ["Service %s (urn:example-org:service:Quiet:1) not selected"
              % service_id("Quiet")]),
            ("service type with its version, and a type cut off inside a word",
             ["--service=urn:example-org:service:Quiet:1", "-s", "urn:example-org:service:Prob"],
             {(0, "Quiet"), (1, "Quiet")},
             ["Service %s (urn:example-org:service:Probe:1) not selected"
              % service_id("Probe")]),
            ("a service id is not a prefix", ["-s", "urn:example-org:serviceId:Pro",
                                              "-s", service_id("Third")], {(2, "Third")}, []),
            ("UDN and service together", ["-u", c, "-s", "urn:example-org:service:Probe:1",
                                          "-s", service_id("Quiet")],
             {(2, s) for s in TRIPLE}, []),
        ]
        for what, args, chosen, notes in cases:
            with self.subTest(what, args=args):
                run_monitor(self, self.devices, args, chosen, notes)


class NotSeen(unittest.TestCase):
    """What -u or -s asked for and nothing matched: said once after ten
    seconds, and again once it appears."""

    def test_said_after_ten_seconds_and_when_it_appears(self):
        absent, present = "uuid:4f1c-monitor-filters-late", UDNS[0]
        args = ["-u", absent[len("uuid:"):], "-u", present, "-s", "NoSuchService",
                "-s", service_id("Probe")]
        with Devices([("probe", present)]) as devices, Monitor(args=args, debug=False) as monitor:
            started = time.monotonic()
            missing = [b"upnp-event-monitor: no device %s seen in 10 s; still waiting for it\n"
                       % absent.encode(),
                       b"upnp-event-monitor: no service NoSuchService seen in 10 s; "
                       b"still waiting for it\n"]
            for line in missing:
                monitor.wait_for(line, stream="stderr")
            self.assertGreaterEqual(time.monotonic() - started, 9)
            sync(devices, monitor)
            # What was seen in time is not named.
            self.assertNotIn(b"no device " + present.encode(), monitor.stderr)
            self.assertNotIn(b"no service " + service_id("Probe").encode(), monitor.stderr)
            with Devices([("probe", absent)]) as late:
                sync(late, monitor)
                monitor.wait_for(b"upnp-event-monitor: now following %s\n" % absent.encode(),
                                 stream="stderr")
                late.byebye(0)
                late.hello(0)
                sync(late, monitor)
                monitor.finish(self, signal.SIGTERM)
            for line in missing[:1] + [b"now following"]:
                self.assertEqual(monitor.stderr.count(line), 1, monitor.describe())


class Interfaces(unittest.TestCase):
    UDN = "uuid:4f1c-monitor-filters-interfaces"

    def test_only_the_named_interfaces_are_followed(self):
        harness.add_veth("qm-a", "10.79.0.1/24", "qm-b", "10.79.0.2/24")
        # Each interface's contexts: IPv4, and IPv6 (the veth's link-local;
        # loopback has none: no IPv6 multicast goes through it).
        addresses = {"lo": ["127.0.0.1"],
                     "qm-a": ["10.79.0.1", harness.interface_ipv6("qm-a", "link")],
                     "qm-b": ["10.79.0.2", harness.interface_ipv6("qm-b", "link")]}
        with Devices([("probe", self.UDN)], interfaces=("lo", "qm-a")) as devices:
            for interfaces in (["lo"], ["qm-a"], ["lo", "qm-a"]):
                with self.subTest(interfaces=interfaces):
                    mark = devices.mark()
                    args = [arg for i in interfaces for arg in ("-e", i)]
                    with Monitor(args=args) as monitor:
                        sync(devices, monitor, count=len(interfaces))
                        # The fixture's log is read in a thread of its own and
                        # may trail the monitor's lines; wait for what is due.
                        try:
                            harness.wait_until(lambda: devices.subscribers(0, "Probe", mark) >= set(interfaces),
                                               "SUBSCRIBE on %s" % interfaces)
                        except AssertionError as error:
                            raise AssertionError("%s: %s" % (error, devices.requests(since=mark))) from None
                        self.assertEqual(devices.subscribers(0, "Probe", mark), set(interfaces))
                        monitor.finish(self, signal.SIGTERM)
                        info = monitor.info_lines()
                        contexts = sorted(line for line in info if "ontext" in line)
                        self.assertEqual(contexts, sorted(
                            ["New context: " + a for i in interfaces for a in addresses[i]] +
                            ["Context gone: " + a for i in interfaces for a in addresses[i]]),
                            info)

    def test_an_interface_without_an_address_is_waited_for(self):
        subprocess.run(["ip", "link", "add", "qm-c", "type", "veth", "peer", "name", "qm-d"],
                       check=True)
        for name in ("qm-c", "qm-d"):
            subprocess.run(["ip", "link", "set", name, "multicast", "on", "up"], check=True)
        # Its link-local IPv6 address is there at once: -4 waits for IPv4.
        with Monitor(args=["-e", "qm-c", "-4"]) as monitor:
            monitor.wait_for(b"upnp-event-monitor: interface qm-c has no IPv4 address\n",
                             stream="stderr")
            subprocess.run(["ip", "addr", "add", "10.79.1.1/24", "dev", "qm-c"], check=True)
            monitor.wait_info("New context: 10.79.1.1")
            monitor.finish(self, signal.SIGTERM)


if __name__ == "__main__":
    harness.main()
