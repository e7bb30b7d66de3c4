# SPDX-License-Identifier: GPL-2.0-or-later
"""The machine's own network changes under a running upnp-event-monitor.

The monitor follows one end of a veth pair (-e); the fixture device runs in
a network namespace of its own, on the other end, so that a link taken down
really cuts it off. After the link comes back, or the monitor's address
changes, the monitor says so in one line, searches again, and the device's
changes are printed again.
"""

import base64
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from monitor_lib import DATA_DIR, Monitor, PeerNamespace, service_id  # noqa: E402


def run(*argv):
    subprocess.run(list(argv), check=True)


class DeviceBehindVeth:
    """A veth pair: ours (monitor_end, at address), and the device's end in a
    namespace of its own where a fixture device serves one probe device: on
    IPv4 in subnet (SUBNET.1 ours, SUBNET.2 the device's), or with subnet
    None on the link-local IPv6 addresses alone."""

    def __init__(self, monitor_end, device_end, subnet, udn):
        self.udn = udn
        self.monitor_end = monitor_end
        self._peer = PeerNamespace(monitor_end, subnet and subnet + ".1/24", device_end,
                                   subnet and subnet + ".2/24")
        if subnet:
            self.address = subnet + ".1"
            on_device_end = ["--interface", device_end]
        else:
            self.address = harness.interface_ipv6(monitor_end, "link")
            on_device_end = ["--address", "%s=%s" % (device_end, self._peer.link_local())]
        self._dir = tempfile.mkdtemp(prefix="monitor-network-")
        self._oks = 0
        try:
            # As most systems have it: a secondary address takes the place
            # of the primary one that is removed.
            run("sysctl", "-q", "-w", "net.ipv4.conf.%s.promote_secondaries=1" % monitor_end)
            for name in os.listdir(DATA_DIR):
                if name.endswith("-scpd.xml"):
                    shutil.copy(os.path.join(DATA_DIR, name), self._dir)
            with open(os.path.join(DATA_DIR, "probe-device.xml")) as template:
                text = template.read().replace("@UDN@", udn).replace("@KEY@", "d0")
            path = os.path.join(self._dir, "device-0.xml")
            with open(path, "w") as out:
                out.write(text)
            self.fixture = harness.Process(
                self._peer.enter + [harness.built("tests/event-monitor/fixture-device")] +
                on_device_end + [path],
                leak_check=False, name="fixture-device")
            self.fixture.wait_for(b"ready 0 ")
        except BaseException:
            self.stop()
            raise

    def set(self, variable, value):
        self._oks += 1
        expected = self._oks
        self.fixture.send("set 0 %s %s %s" % (service_id("Probe"), variable,
                                               base64.b64encode(value.encode()).decode()))
        self.fixture.wait_for(lambda data: data.count(b"\nok ") + data.startswith(b"ok ")
                              >= expected)

    def printed(self, monitor, what):
        """Changes a variable, again with a new value each second, until the
        monitor prints one; fails at the deadline."""
        rounds = iter(range(1, 10 ** 6))

        def once():
            value = "%s %d" % (what, next(rounds))
            self.set("Text", value)
            line = ("|%s|%s|Text|%s\n" % (self.udn, service_id("Probe"), value)).encode()
            return monitor.seen(lambda data: line in data, 1.0)
        harness.wait_until(once, "a change printed: " + what, interval=0)

    def stop(self):
        if hasattr(self, "fixture"):
            self.fixture.stop()
        self._peer.stop()
        shutil.rmtree(self._dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def following_again(interface, address):
    return ("upnp-event-monitor: %s now %s; following again\n" % (interface, address)).encode()


class NetworkChanges(unittest.TestCase):
    # GUPnP's Linux context manager leaks an interface name on each change
    # of a link it knows; the change is the point here.
    def monitor(self, interface):
        return Monitor(args=["-e", interface], leak_check=False)

    def test_a_link_that_comes_back(self):
        # IPv4, and a link of link-local IPv6 addresses alone, whose context
        # of our own is made on the interface.
        for ours, theirs, subnet in (("qm-la", "qm-lb", "10.81.0"), ("qm-lc", "qm-ld", None)):
            with self.subTest(subnet=subnet), \
                    DeviceBehindVeth(ours, theirs, subnet, "uuid:8e1c-network-link") as device, \
                    self.monitor(ours) as monitor:
                device.printed(monitor, "before")
                run("ip", "link", "set", ours, "down")
                monitor.wait_info("Context gone: " + device.address)
                # Down long enough for the context manager to give up on the link.
                down = time.monotonic()
                harness.wait_until(lambda: time.monotonic() > down + 20, "20 s down", timeout=30)
                run("ip", "link", "set", ours, "up")
                monitor.wait_for(following_again(ours, device.address), stream="stderr")
                device.printed(monitor, "after the link came back")
                self.assertEqual(monitor.stderr.count(b"following again"), 1, monitor.describe())
                monitor.finish(self, signal.SIGTERM)

    def test_an_address_that_changes(self):
        with DeviceBehindVeth("qm-aa", "qm-ab", "10.82.0", "uuid:8e1c-network-address") as \
                device, self.monitor("qm-aa") as monitor:
            device.printed(monitor, "before")
            run("ip", "addr", "add", "10.82.0.23/24", "dev", "qm-aa")
            run("ip", "addr", "del", device.address + "/24", "dev", "qm-aa")
            monitor.wait_for(following_again("qm-aa", "10.82.0.23"), stream="stderr")
            device.printed(monitor, "after the address changed")
            self.assertEqual(monitor.stderr.count(b"following again"), 1, monitor.describe())
            monitor.finish(self, signal.SIGTERM)


if __name__ == "__main__":
    harness.main()
