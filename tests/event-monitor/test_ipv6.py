# SPDX-License-Identifier: GPL-2.0-or-later
"""upnp-event-monitor on IPv6 networks: alone, link-local only, and beside
IPv4.

The fixture device serves in a network namespace of its own, as another
host across a veth pair, on the addresses given; the monitor follows our
end (-e). IPv6 addresses skip duplicate detection, so they are usable at
once. GSSDP 1.6 announces a device of a global or unique-local address to
ff0e::c but listens on ff05::c there; two GSSDP peers find each other on
their link-local addresses (ff02::c), so the device of a unique-local
address is served on both.
"""

import os
import re
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from gena_device import INITIAL, GenaDevice  # noqa: E402
from monitor_lib import (DEVICE_TYPES, Devices, JsonMonitor, Monitor,  # noqa: E402
                         PeerNamespace, SsdpWatch, service_id, sync)

UDN = "uuid:6a1e-monitor-ipv6"
NEW_DEVICE = re.compile(r"^New device Probe Fixture, type %s at (http://(\S+?):\d+/\S+)$"
                        % re.escape(DEVICE_TYPES["probe"]), re.M)


class DeviceAcross:
    """The probe fixture device in a peer namespace, on these addresses of
    its end (None: its link-local one); our end has ours."""

    def __init__(self, ours, theirs, near_addresses, far_addresses):
        self.peer = PeerNamespace(ours, near_addresses, theirs, far_addresses)
        try:
            self.addresses = [a.partition("/")[0] for a in far_addresses] + [self.peer.link_local()]
            # Their announcements as they reach our end.
            ours_ipv4 = [a.partition("/")[0] for a in near_addresses if ":" not in a]
            self.ssdp = SsdpWatch(ours_ipv4, [ours])
            self.devices = Devices([("probe", UDN)], interfaces=(), ssdp=self.ssdp,
                                   addresses=[(theirs, a) for a in self.addresses],
                                   prefix=self.peer.enter)
        except BaseException:
            self.stop()
            raise

    def stop(self):
        if hasattr(self, "devices"):
            self.devices.stop()
        if hasattr(self, "ssdp"):
            self.ssdp.close()
        self.peer.stop()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def followed_location(monitor):
    """(LOCATION, its host) of the device the monitor followed last."""
    found = NEW_DEVICE.findall("\n".join(monitor.info_lines()))
    assert found, monitor.describe()
    location, host = found[-1]
    return location, host.strip("[]")


def one_event(test, devices, monitor, value):
    """Sends a change and waits until it is printed; it is printed once."""
    devices.set(0, "Probe", "Text", value)
    monitor.wait_lines(UDN, "Probe", "Text", value)
    sync(devices, monitor)
    events = monitor.events(UDN, "Probe", "Text", value)
    test.assertEqual(len(events), 1, monitor.describe())
    return events[0]


def wait_info_matching(monitor, pattern):
    """Waits until one of our INFO messages matches the pattern (a str)."""
    monitor.wait_for(re.compile(rb"^upnp-event-monitor-INFO: [\d:.]+: " + pattern.encode() + rb"$",
                                re.M), stream="stderr")


def ipv4_multicast_between_ends(*ends):
    """Both ends of a pair in this namespace: IPv4 multicast from one is
    taken on the other only with these."""
    for key in ["all/rp_filter", "default/rp_filter"] + \
            ["%s/%s" % (end, key) for end in ends for key in ("rp_filter", "accept_local")]:
        harness._sysctl("net/ipv4/conf/" + key, "1" if key.endswith("accept_local") else "0")


def link_local(interface):
    address = harness.interface_ipv6(interface, "link")
    assert address, "no link-local address on " + interface
    return address


class Ipv6Only(unittest.TestCase):
    def test_a_device_of_a_unique_local_address_is_followed(self):
        with DeviceAcross("qm-b", "qm-a", ["fd00:61::2/64"], ["fd00:61::1/64"]) as across, \
                JsonMonitor(args=["-e", "qm-b"]) as monitor:
            devices = across.devices
            sync(devices, monitor)
            location, host = followed_location(monitor)
            self.assertIn(host, across.addresses, location)
            self.assertIn(location, devices.locations(0))
            event = one_event(self, devices, monitor, b"over IPv6 alone")
            self.assertEqual((event["interface"], event["address"]), ("qm-b", host), event)
            # The initial values came over IPv6 too.
            self.assertTrue(monitor.events(UDN, "Probe", "Flag", b"initial"), monitor.describe())

            # The device is told our address without zone; its own reach
            # it without one either.
            callbacks = [value for path, value in devices.headers("SUBSCRIBE", "Callback")
                         if path == devices.event_path(0, "Probe")]
            self.assertEqual(len(callbacks), 1, callbacks)
            callback = re.fullmatch(r"<http://\[([0-9a-f:]+)\]:\d+/gena/\d+>", callbacks[0])
            self.assertTrue(callback, callbacks)
            self.assertIn(callback.group(1), {"fd00:61::2", link_local("qm-b")})
            hosts = [value for _, value in devices.headers("GET", "Host") +
                     devices.headers("SUBSCRIBE", "Host")]
            self.assertTrue(hosts)
            for value in hosts:
                self.assertRegex(value, r"^\[(%s)\]:\d+$" % "|".join(map(re.escape,
                                                                          across.addresses)))
            monitor.finish(self, signal.SIGTERM)

    def test_a_device_of_a_link_local_address_alone_is_followed(self):
        with DeviceAcross("qm-d", "qm-c", [], []) as across, \
                JsonMonitor(args=["-e", "qm-d"]) as monitor:
            devices, (device_ip,) = across.devices, across.addresses
            sync(devices, monitor)
            location, host = followed_location(monitor)
            # As the device gave it: the zone is ours alone.
            self.assertEqual(host, device_ip, location)
            self.assertNotIn("%", location)
            event = one_event(self, devices, monitor, b"over a link-local address")
            self.assertEqual((event["interface"], event["address"]), ("qm-d", device_ip))
            hosts = devices.headers("SUBSCRIBE", "Host")
            self.assertTrue(hosts)
            for _, value in hosts:
                self.assertEqual(value.rpartition(":")[0], "[%s]" % device_ip)
            for _, value in devices.headers("SUBSCRIBE", "Callback"):
                self.assertRegex(value, r"^<http://\[%s\]:\d+/gena/\d+>$"
                                 % re.escape(link_local("qm-d")))
            monitor.finish(self, signal.SIGTERM)


class DualStack(unittest.TestCase):
    """The device on both families of one link: one device to the monitor."""

    def dual_stack(self, number):
        """The device across, on IPv4 and IPv6; our end's name and the
        device's IPv4 and link-local addresses."""
        ours = "qm-f%d" % number
        across = DeviceAcross(ours, "qm-e%d" % number,
                              ["10.82.%d.2/24" % number, "fd00:82:%d::2/64" % number],
                              ["10.82.%d.1/24" % number, "fd00:82:%d::1/64" % number])
        return across, ours, across.addresses[0], across.addresses[-1]

    def test_each_event_is_printed_once_from_the_family_answered_first(self):
        across, ours, ipv4, ipv6 = self.dual_stack(1)
        with across, JsonMonitor(args=["-e", ours]) as monitor:
            devices = across.devices
            sync(devices, monitor)
            location, host = followed_location(monitor)
            self.assertIn(host, {ipv4, ipv6})
            # The other family's announcements are heard, and followed no
            # further.
            wait_info_matching(monitor, r"Device %s also answers at http://\S+; followed once"
                               % re.escape(UDN))
            event = one_event(self, devices, monitor, b"one device, two families")
            self.assertEqual(event["address"], host, event)
            info = monitor.info_lines()
            self.assertEqual(len(NEW_DEVICE.findall("\n".join(info))), 1, info)
            self.assertEqual(info.count("Found new service proxy " + service_id("Probe")), 1,
                             info)
            subscribed = [path for path, _ in devices.headers("SUBSCRIBE", "Callback")]
            self.assertEqual(subscribed.count(devices.event_path(0, "Probe")), 1, subscribed)
            monitor.finish(self, signal.SIGTERM)

    def test_the_other_family_takes_over_when_the_first_goes(self):
        across, ours, ipv4, ipv6 = self.dual_stack(2)
        # GUPnP's context manager leaks on address changes it follows.
        with across, JsonMonitor(args=["-e", ours], leak_check=False) as monitor:
            devices = across.devices
            sync(devices, monitor)
            location, first = followed_location(monitor)
            # Our address of that family goes, and its context with it.
            gone = "10.82.2.2/24" if first == ipv4 else link_local(ours) + "/64"
            subprocess.run(["ip", "addr", "del", gone, "dev", ours], check=True)
            monitor.wait_info("Context gone: " + gone.partition("/")[0])
            other = ipv6 if first == ipv4 else ipv4
            # Taken over, or followed afresh on a context made anew where
            # the manager let both go: events come from the other family.
            sync(devices, monitor)
            event = one_event(self, devices, monitor, b"on the other family")
            self.assertEqual(event["address"], other, event)
            monitor.finish(self, signal.SIGTERM)

    def test_a_device_named_by_its_udn_is_followed_once(self):
        across, ours, ipv4, ipv6 = self.dual_stack(5)
        with across, JsonMonitor(args=["-e", ours, "-u", UDN.upper()]) as monitor:
            devices = across.devices
            sync(devices, monitor)
            one_event(self, devices, monitor, b"named, on two families")
            subscribed = [path for path, _ in devices.headers("SUBSCRIBE", "Callback")]
            self.assertEqual(subscribed.count(devices.event_path(0, "Probe")), 1, subscribed)
            monitor.finish(self, signal.SIGTERM)

    def test_one_family_alone(self):
        for number, flag in ((3, "-4"), (4, "-6")):
            across, ours, ipv4, ipv6 = self.dual_stack(number)
            with self.subTest(flag), across, \
                    JsonMonitor(args=[flag, "-e", ours]) as monitor:
                devices = across.devices
                sync(devices, monitor)
                event = one_event(self, devices, monitor, flag.encode())
                self.assertEqual(event["address"], ipv4 if flag == "-4" else ipv6, event)
                contexts = [line.partition(": ")[2] for line in monitor.info_lines()
                            if line.startswith("New context: ")]
                self.assertTrue(contexts)
                for context in contexts:
                    self.assertEqual(":" in context, flag == "-6", contexts)
                monitor.finish(self, signal.SIGTERM)


class OtherFamilyAnnounced(unittest.TestCase):
    """A device of ours that tells its IPv4 address, then on the same link
    its link-local one, with a BOOTID of its own there, then another."""

    def test_the_other_family_stands_by_until_the_first_leaves(self):
        udn = "uuid:6a1e-monitor-ipv6-announced"
        harness.add_veth("qm-m", "10.85.0.1/24", "qm-n", "10.85.0.2/24")
        ipv4_multicast_between_ends("qm-m", "qm-n")
        with GenaDevice(udn, timeout=300, address="10.85.0.1") as device, \
                JsonMonitor(args=["-e", "qm-n"]) as monitor:
            device.boot_id = 1
            device.announce()

            def first_message(values, count):
                for variable, value in values.items():
                    monitor.wait_lines(udn, "Probe", variable, value.encode(), count=count)
            first_message(INITIAL, 1)
            device_ip = link_local("qm-m")
            device.announce_ipv6("qm-m", boot_id=5)
            location = r"http://\[%s\]:\d+/description\.xml" % re.escape(device_ip)
            wait_info_matching(monitor, r"Device %s also answers at %s; followed once"
                               % (re.escape(udn), location))
            # As if it had restarted on that family alone: no reboot here.
            device.announce_ipv6("qm-m", boot_id=6)
            device.set("Text", "still once")
            event, = monitor.wait_lines(udn, "Probe", "Text", b"still once")
            self.assertEqual(event["interface"], "qm-n")

            # It leaves IPv4: its IPv6 announcement is followed from here on.
            device.byebye()
            wait_info_matching(monitor, r"Following %s at %s from here on"
                               % (re.escape(udn), location))
            # The first event message of the new subscription: every value.
            first_message(dict(INITIAL, Text="still once"), 2)
            device.set("Text", "over IPv6")
            event, = monitor.wait_lines(udn, "Probe", "Text", b"over IPv6")
            self.assertEqual((event["interface"], event["address"]), ("qm-n", device_ip))
            self.assertEqual(len(device.entries("SUBSCRIBE")), 2, device.log)
            host, _, _, _ = device.callback()
            self.assertEqual(host, link_local("qm-n"))
            self.assertFalse([line for line in monitor.info_lines() if "restarted" in line],
                             monitor.describe())
            monitor.finish(self, signal.SIGTERM)


class MissingAddresses(unittest.TestCase):
    """What -e says of an interface without an address of the family
    followed; an interface with one gets no such word."""

    # (interface, its addresses, IPv6 on it, options, what is said or None)
    CASES = [
        ("qm-g", [], False, [], "interface qm-g has no IPv4 or IPv6 address"),
        ("qm-h", ["fd00:83::1/64"], True, ["-4"], "interface qm-h has no IPv4 address"),
        ("qm-i", ["10.83.0.1/24"], False, ["-6"], "interface qm-i has no IPv6 address"),
        ("qm-j", ["fd00:84::1/64"], True, ["-6"], None),
        ("qm-k", ["10.83.1.1/24"], False, [], None),
    ]

    def add_interface(self, name, addresses, ipv6):
        subprocess.run(["ip", "link", "add", name, "type", "veth", "peer", "name", name + "p"],
                       check=True)
        for end in (name, name + "p"):
            harness._sysctl("net/ipv6/conf/%s/disable_ipv6" % end, "0" if ipv6 else "1")
            harness._sysctl("net/ipv6/conf/%s/accept_dad" % end, "0")
        for address in addresses:
            extra = ["nodad"] if ":" in address else []
            subprocess.run(["ip", "addr", "add", address, "dev", name] + extra, check=True)
        for end in (name, name + "p"):
            subprocess.run(["ip", "link", "set", end, "multicast", "on", "up"], check=True)

    def test_each_interface_is_named_with_the_family_it_lacks(self):
        for name, addresses, ipv6, options, said in self.CASES:
            with self.subTest(name=name, options=options):
                self.add_interface(name, addresses, ipv6)
                with Monitor(args=["-e", name] + options) as monitor:
                    if said is None:
                        monitor.wait_info("New context: " + addresses[0].partition("/")[0])
                        self.assertNotIn(b"has no", monitor.stderr)
                    else:
                        monitor.wait_for(("upnp-event-monitor: %s\n" % said).encode(),
                                         stream="stderr")
                        monitor.wait_signal_handlers()
                    monitor.finish(self, signal.SIGTERM)


if __name__ == "__main__":
    harness.main()
