# SPDX-License-Identifier: GPL-2.0-or-later
"""Embedded devices under --embedded, with a fixture shaped like a router.

The Internet Gateway Device lists one service itself (Layer3Forwarding); its
WAN services sit in a WANDevice and, one level further down, in a
WANConnectionDevice, as on real home routers. A probe device beside it gives
the cases a service to wait on that no filter of theirs touches.
"""

import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from monitor_lib import DEVICE_TYPES, Devices, JsonMonitor, Monitor, sync  # noqa: E402

ROUTER = "uuid:9b2e-monitor-embedded-router"
WAN = ROUTER + "-wan"
WAN_CONNECTION = ROUTER + "-wanconn"
PROBE = "uuid:9b2e-monitor-embedded-probe"

L3 = "urn:upnp-org:serviceId:L3Forwarding1"
WAN_COMMON = "urn:upnp-org:serviceId:WANCommonIFC1"
WAN_IP = "urn:upnp-org:serviceId:WANIPConn1"
# (short name in the event URL, service id, UDN of its device, an evented variable)
SERVICES = [("L3Forwarding1", L3, ROUTER, "DefaultConnectionService"),
            ("WANCommonIFC1", WAN_COMMON, WAN, "PhysicalLinkStatus"),
            ("WANIPConn1", WAN_IP, WAN_CONNECTION, "ExternalIPAddress")]
EMBEDDED_NOTES = [
    "New embedded device Router Fixture WAN, type urn:schemas-upnp-org:device:WANDevice:1",
    "New embedded device Router Fixture WAN Connection, "
    "type urn:schemas-upnp-org:device:WANConnectionDevice:1",
]


class Router(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.devices = Devices([("router", ROUTER), ("probe", PROBE)])

    @classmethod
    def tearDownClass(cls):
        cls.devices.stop()

    def check_run(self, args, followed, monitor_class=Monitor):
        """Runs a monitor; the router services in followed (by service id)
        print their changes under their own device's UDN, the others get no
        SUBSCRIBE. Returns the monitor and the mark of its requests."""
        devices = self.devices
        mark = devices.mark()
        with monitor_class(args=args) as monitor:
            location, = devices.locations(0)
            monitor.wait_info("New device Router Fixture, type %s at %s"
                              % (DEVICE_TYPES["router"], location))
            sync(devices, monitor, index=1)
            for short, sid, udn, variable in SERVICES:
                if sid in followed:
                    value = sync(devices, monitor, index=0, short_id=sid, variable=variable,
                                 udn=udn)
                    self.assertEqual(len(monitor.events(udn, sid, variable, value)), 1)
            for short, sid, udn, variable in SERVICES:
                if sid not in followed:
                    self.assertEqual(devices.subscribers(0, short, mark), set(),
                                     "%s\n%s" % (sid, monitor.describe()))
            monitor.finish(self, signal.SIGTERM)
        return monitor, mark

    def test_without_embedded_only_the_root_device_services(self):
        monitor, mark = self.check_run([], {L3})
        info = monitor.info_lines()
        self.assertNotIn("Found new service proxy " + WAN_IP, info)
        self.assertFalse([line for line in info if line.startswith("New embedded device")])
        # The probe's own embedded device is not followed either.
        self.assertEqual(self.devices.subscribers(1, "Inner", mark), set())

    def test_embedded_devices_at_any_depth(self):
        monitor, mark = self.check_run(["--embedded"], {L3, WAN_COMMON, WAN_IP})
        self.assertEqual(self.devices.subscribers(1, "Inner", mark), {"lo"})
        info = monitor.info_lines()
        for note in EMBEDDED_NOTES:
            self.assertIn(note, info)
        for sid in (L3, WAN_COMMON, WAN_IP):
            self.assertEqual(info.count("Found new service proxy " + sid), 1, info)

    def test_all_variables_of_the_wan_connection(self):
        with Monitor(args=["--embedded"]) as monitor:
            sync(self.devices, monitor, index=0, short_id=WAN_IP,
                 variable="ExternalIPAddress", udn=WAN_CONNECTION)
            for variable, value in [("ExternalIPAddress", "203.0.113.7"),
                                    ("PortMappingNumberOfEntries", "3"),
                                    ("ConnectionStatus", "Connected")]:
                self.devices.set(0, WAN_IP, variable, value)
                monitor.wait_lines(WAN_CONNECTION, WAN_IP, variable, value)
            # Not evented, but sent: printed all the same, in its turn.
            self.devices.set(0, WAN_IP, "PortMappingProtocol", "TCP")
            self.devices.set(0, WAN_IP, "ExternalIPAddress", "198.51.100.1")
            last, = monitor.wait_lines(WAN_CONNECTION, WAN_IP, "ExternalIPAddress",
                                       "198.51.100.1")
            protocol, = monitor.wait_lines(WAN_CONNECTION, WAN_IP, "PortMappingProtocol", "TCP")
            self.assertLess(monitor.stdout.index(protocol.raw), monitor.stdout.index(last.raw))
            monitor.finish(self, signal.SIGTERM)

    def test_json_names_the_embedded_device(self):
        with JsonMonitor(args=["--embedded"]) as monitor:
            value = sync(self.devices, monitor, index=0, short_id=WAN_IP,
                         variable="ExternalIPAddress", udn=WAN_CONNECTION)
            event, = monitor.events(WAN_CONNECTION, WAN_IP, "ExternalIPAddress", value)
            self.assertEqual(event["device"], "Router Fixture WAN Connection")
            self.assertEqual(event["service_type"],
                             "urn:schemas-upnp-org:service:WANIPConnection:1")
            monitor.finish(self, signal.SIGTERM)

    def test_a_udn_selects_its_device_and_the_devices_inside(self):
        for what, args, followed in [
                ("the root", ["--embedded", "-u", ROUTER, "-u", PROBE],
                 {L3, WAN_COMMON, WAN_IP}),
                ("the middle", ["--embedded", "-u", WAN, "-u", PROBE], {WAN_COMMON, WAN_IP}),
                ("the innermost", ["--embedded", "-u", WAN_CONNECTION, "-u", PROBE],
                 {WAN_IP}),
                # Embedded devices are looked at only with --embedded.
                ("the innermost, without --embedded", ["-u", WAN_CONNECTION, "-u", PROBE],
                 set())]:
            with self.subTest(what):
                monitor, _ = self.check_run(args, followed)
                if ROUTER not in args:
                    self.assertIn("Device Router Fixture (%s) not selected" % ROUTER,
                                  monitor.info_lines())

    def test_the_embedded_services_go_with_their_device(self):
        with Monitor(args=["--embedded"]) as monitor:
            sync(self.devices, monitor, index=0, short_id=WAN_IP,
                 variable="ExternalIPAddress", udn=WAN_CONNECTION)
            mark = self.devices.mark()
            self.devices.byebye(0)
            monitor.wait_info("Lost service proxy Router Fixture")
            # Its subscriptions are ended, those of embedded devices too.
            harness.wait_until(lambda: {p for _, m, p in self.devices.requests(
                "UNSUBSCRIBE", since=mark)} >= {self.devices.event_path(0, s)
                                                 for s, _, _, _ in SERVICES},
                               "an UNSUBSCRIBE for each router service")
            # Back again, each change gives one line, not one per appearance.
            self.devices.hello(0)
            sync(self.devices, monitor, index=0, short_id=WAN_IP,
                 variable="ExternalIPAddress", udn=WAN_CONNECTION)
            self.devices.set(0, WAN_IP, "ExternalIPAddress", "192.0.2.44")
            monitor.wait_lines(WAN_CONNECTION, WAN_IP, "ExternalIPAddress", "192.0.2.44")
            sync(self.devices, monitor, index=0, short_id=WAN_IP,
                 variable="ExternalIPAddress", udn=WAN_CONNECTION)
            self.assertEqual(len(monitor.events(WAN_CONNECTION, WAN_IP, "ExternalIPAddress",
                                                b"192.0.2.44")), 1, monitor.describe())
            monitor.finish(self, signal.SIGTERM)


if __name__ == "__main__":
    harness.main()
