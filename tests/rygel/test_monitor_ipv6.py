# SPDX-License-Identifier: GPL-2.0-or-later
"""upnp-event-monitor beside Debian's Rygel on IPv6 networks.

Rygel runs with ipv6=true on one end of a veth pair, the monitor with
--json -e on the other end, in a namespace of its own as another host
would (so what Rygel sends comes from Rygel's addresses): a pair with IPv6
alone (a unique-local address and the link-local one, or the link-local
one alone) and a pair with both families. The monitor prints the initial
values of every evented variable of Rygel's services, then the changes of
its ContentDirectory when a file appears in a folder it shares. Every
value is printed once, also where Rygel is seen on both families, and
every line carries the interface and the one address, of one family, that
the monitor follows Rygel at.
"""

import contextlib
import http.client
import os
import signal
import sys
import time
import unittest
import urllib.parse
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "event-monitor"))

import harness  # noqa: E402
import rygel  # noqa: E402
from monitor_lib import JsonMonitor, PeerNamespace, SsdpWatch  # noqa: E402

DEVICE_NS = {"d": "urn:schemas-upnp-org:device-1-0"}
SERVICE_NS = "{urn:schemas-upnp-org:service-1-0}"
CDS = "urn:upnp-org:serviceId:ContentDirectory"
MUSIC_TRACK = 'objClass="object.item.audioItem.musicTrack"'

# (what, Rygel's end, the monitor's end, their addresses): harness.add_veth's.
NETWORKS = [
    ("IPv6 alone", "qr6a", "qm6a", "fd00:86::1/64", "fd00:86::2/64"),
    ("IPv6 link-local alone", "qr6b", "qm6b", None, None),
    ("dual stack", "qr6c", "qm6c", ["10.86.0.1/24", "fd00:87::1/64"],
     ["10.86.0.2/24", "fd00:87::2/64"]),
]


def fetch(url, interface):
    """The body of a GET of url from this interface: a link-local host is
    given its zone here, never in the request."""
    parts = urllib.parse.urlsplit(url)
    host = parts.hostname
    if host.startswith("fe80:"):
        host += "%" + interface
    connection = http.client.HTTPConnection(host, parts.port, timeout=harness.DEADLINE)
    try:
        connection.putrequest("GET", parts.path or "/", skip_host=True)
        connection.putheader("Host", parts.netloc)
        connection.endheaders()
        answer = connection.getresponse()
        body = answer.read()
        if answer.status != 200:
            raise OSError("GET %s: %d" % (url, answer.status))
        return body
    finally:
        connection.close()


def family_of(source):
    return 6 if ":" in source else 4


class IpRygel(rygel.Rygel):
    """Rygel with ipv6=true on its end of a pair, found on each family it
    announces itself on (its own multicast, looped back to us here), at a
    link-local address too.

    ipv4: its end's IPv4 address, or None. locations: {4 or 6: the LOCATIONs
    Rygel announces on that family}: on IPv6 one for each of its addresses.
    """

    def __init__(self, interface, ipv4):
        super().__init__(interface=interface, ipv6=True)
        self.ipv4 = ipv4
        self.locations = {}
        self._fetched = set()  # the LOCATIONs whose descriptions were read
        self.ssdp = None

    def start(self):
        self.ssdp = SsdpWatch([self.ipv4] if self.ipv4 else [], [self.interface])
        return super().start()

    def _find_description(self):
        """The IPv6 LOCATION and its description, once Rygel has answered on
        IPv6."""
        try:
            location = self.ssdp.wait_for(lambda messages: min(self._ours(messages).get(6, [""])),
                                          "Rygel's IPv6 LOCATION")
        except AssertionError as error:
            raise AssertionError("%s\n%s" % (error, self.process.describe())) from None
        return location, self._description(location)

    def _ours(self, messages):
        """Notes the LOCATION of each family that is this Rygel's; gives locations."""
        for _, source, _, headers in messages:
            location = headers.get("location")
            if not location or location in self._fetched:
                continue
            try:
                description = self._description(location)
            except (OSError, ET.ParseError, AttributeError):
                continue
            self._fetched.add(location)
            if description["friendlyName"] == self.title:
                self.locations.setdefault(family_of(source), set()).add(location)
        return self.locations

    def _description(self, location):
        device = ET.fromstring(fetch(location, self.interface)).find("d:device", DEVICE_NS)
        found = {name: device.findtext("d:" + name, default="", namespaces=DEVICE_NS)
                 for name in ("UDN", "friendlyName")}
        found["cds_type"] = found["control_url"] = None
        found["services"] = {
            service.findtext("d:serviceId", namespaces=DEVICE_NS):
                urllib.parse.urljoin(location, service.findtext("d:SCPDURL",
                                                                namespaces=DEVICE_NS))
            for service in device.iterfind("d:serviceList/d:service", DEVICE_NS)}
        return found

    def evented(self):
        """{(service id, variable)} of every evented variable of its services."""
        found = set()
        for service_id, scpd in self._description(self.description_url)["services"].items():
            document = ET.fromstring(fetch(scpd, self.interface))
            for variable in document.iter(SERVICE_NS + "stateVariable"):
                if variable.get("sendEvents", "yes") == "yes":
                    found.add((service_id, variable.findtext(SERVICE_NS + "name")))
        return found

    def wait_settled(self, families, since):
        """Waits for an alive of the root device on each family since then:
        a GSSDP device says byebye soon after it starts, then alive again."""
        usn = self.udn + "::upnp:rootdevice"
        self.ssdp.wait_for(lambda messages: families <= {
            family_of(source) for when, source, _, headers in messages
            if when >= since and headers.get("nts") == "ssdp:alive"
            and headers.get("usn") == usn} and families <= set(self._ours(messages)),
            "Rygel's alive and LOCATION on IPv%s" % "+".join(str(f) for f in sorted(families)))

    def stop(self):
        super().stop()
        if self.ssdp is not None:
            self.ssdp.close()
            self.ssdp = None


def objects(data):
    return JsonMonitor.objects_of(data)


def music_tracks_added(data):
    """How many music tracks the ContentDirectory's LastChange values added."""
    return sum(event["value"].count(MUSIC_TRACK) for event in objects(data)
               if event["service_id"] == CDS and event["variable"] == "LastChange"
               and event["value"] is not None)


class MonitorBesideIpv6Rygel(unittest.TestCase):

    def test_initial_values_and_changes_each_printed_once(self):
        for what, rygel_end, monitor_end, rygel_addresses, monitor_addresses in NETWORKS:
            with self.subTest(what), contextlib.ExitStack() as stack:
                self.check_network(stack, rygel_end, monitor_end, rygel_addresses,
                                   monitor_addresses)

    def check_network(self, stack, rygel_end, monitor_end, rygel_addresses, monitor_addresses):
        """stack: what is stopped once the case is over."""
        peer = PeerNamespace(rygel_end, rygel_addresses, monitor_end, monitor_addresses)
        stack.callback(peer.stop)
        listed = [rygel_addresses] if isinstance(rygel_addresses, str) else rygel_addresses
        ipv4 = [address.partition("/")[0] for address in listed or [] if ":" not in address]
        families = {6, 4} if ipv4 else {6}
        started = time.monotonic()
        server = IpRygel(rygel_end, ipv4[0] if ipv4 else None)
        stack.callback(server.stop)
        server.start()
        server.wait_settled(families, started)
        self.assertEqual(set(server.locations), families, server.locations)
        rygel_at = {urllib.parse.urlsplit(url).hostname
                    for urls in server.locations.values() for url in urls}
        evented = server.evented()
        self.assertIn((CDS, "SystemUpdateID"), evented)

        monitor = stack.enter_context(JsonMonitor(args=["-e", monitor_end], prefix=peer.enter))

        def wait(test, what):
            try:
                monitor.wait_for(test)
            except AssertionError as error:
                raise AssertionError("waiting for %s: %s\nRygel: %s" % (
                    what, error, server.process.describe())) from None

        wait(lambda data: evented <= {(o["service_id"], o["variable"]) for o in objects(data)},
             "the initial values of %s" % sorted(evented))
        initial_update_id = int(self.values(monitor, CDS, "SystemUpdateID")[0])

        # A change: a file in a shared folder, which Rygel reads at once.
        # Then a second, printed once the first has been: any line the
        # first change gave twice has come by then.
        for count, name in enumerate(("first.mp3", "second.mp3"), 1):
            with open(os.path.join(server.upload_dirs["music"], name), "wb") as out:
                out.write(os.urandom(20000))
            wait(lambda data: music_tracks_added(data) >= count, "the LastChange of " + name)
        wait(lambda data: any(int(o["value"]) > initial_update_id for o in objects(data)
                              if (o["service_id"], o["variable"]) == (CDS, "SystemUpdateID")),
             "a SystemUpdateID above %d" % initial_update_id)

        events = monitor.objects()
        lines = {}
        for event in events:
            key = (event["service_id"], event["variable"], event["value"])
            lines[key] = lines.get(key, 0) + 1
        self.assertEqual({key: n for key, n in lines.items() if n > 1}, {},
                         "values printed more than once\n" + monitor.describe())
        self.assertEqual(music_tracks_added(monitor.stdout), 2, monitor.describe())
        self.assertEqual({event["udn"] for event in events}, {server.udn})
        self.assertEqual({event["interface"] for event in events}, {monitor_end})
        # The family Rygel answered on first, for every line alike.
        addresses = {event.get("address") for event in events}
        self.assertEqual(len(addresses), 1, addresses)
        self.assertIn(addresses.pop(), rygel_at)
        self.assertEqual(monitor.warnings(), [], monitor.describe())
        monitor.finish(self, signal.SIGTERM)

    @staticmethod
    def values(monitor, service_id, variable):
        return [o["value"] for o in monitor.objects()
                if (o["service_id"], o["variable"]) == (service_id, variable)]


if __name__ == "__main__":
    harness.main()
