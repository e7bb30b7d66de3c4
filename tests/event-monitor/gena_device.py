# SPDX-License-Identifier: GPL-2.0-or-later
"""A UPnP device in Python, for subscription faults a GUPnP device never shows.

    with GenaDevice("uuid:x", timeout=20) as device:   # SSDP and HTTP on loopback
    GenaDevice("uuid:x", address="10.1.0.1")   # on that address of an interface instead
        device.renewal = "412"       # how renewals are answered: ok|412|silent|close
        device.new_subscription = "refuse"   # fresh SUBSCRIBEs: ok|refuse|silent
        device.grant = "Second-0"    # the TIMEOUT header it answers with (None: none)
        device.unsubscribe = "silent"        # UNSUBSCRIBE: ok|silent
        device.notify_timeout = 60           # how long a NOTIFY waits for its answer
        device.restart()             # forgets every subscription, no byebye
        device.boot_id = 2; device.config_id = 7   # announced as BOOTID/CONFIGID.UPNP.ORG
        device.update(3)             # an ssdp:update that announces the next BOOTID
        device.services = ["Probe", "Extra"]   # the services its description lists
        device.description_failures = 3        # its next GETs of the description get 503
        device.set("Text", "value")  # NOTIFY to every subscriber
        device.send_properties([("Text", "a"), ("Other", "b")])  # one message, in order
        device.send_body(b"<e:propertyset ...")  # one message of these very bytes
        device.callback()            # (host, port, path, SID) of the subscriber
        device.serve_on_ipv6()       # HTTP on [::1] too, announced as its LOCATION
        device.announce_ipv6("qm-a", boot_id=5)   # an ssdp:alive on IPv6, link-local
        device.log                   # [(monotonic time, what, SID or path)]

One root device ("Gena Fixture") with one service, Probe, whose description
is the probe service of data/. Its subscription time-out is short (timeout
seconds: 20, so that the monitor renews at its earliest, after 10 s); grant,
when set, is the TIMEOUT header its answers carry instead, whatever it
really grants. scpd_delay holds the service description back; initial_delay holds the first event message back
after the SUBSCRIBE has been answered, or, when negative, sends it that long
before the answer.
"""

import http.client
import http.server
import os
import socket
import struct
import threading
import time
import urllib.parse
import uuid

import harness

DATA_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")
FRIENDLY_NAME = "Gena Fixture"
SERVICE_ID = "urn:example-org:serviceId:Probe"
INITIAL = {"Text": "initial", "Count": "0", "Offset": "0", "Flag": "0"}

_DESCRIPTION = """<?xml version="1.0" encoding="utf-8"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">
  <specVersion><major>1</major><minor>0</minor></specVersion>
  <device>
    <deviceType>urn:example-org:device:GenaDevice:1</deviceType>
    <friendlyName>%s</friendlyName>
    <manufacturer>quillmesh tests</manufacturer>
    <modelName>GenaDevice</modelName>
    <UDN>%%s</UDN>
    <serviceList>%%s
    </serviceList>
  </device>
</root>
""" % FRIENDLY_NAME

SERVICE = """
      <service>
        <serviceType>urn:example-org:service:Probe:1</serviceType>
        <serviceId>urn:example-org:serviceId:%s</serviceId>
        <SCPDURL>/scpd.xml</SCPDURL>
        <controlURL>/control</controlURL>
        <eventSubURL>%s</eventSubURL>
      </service>"""


def event_path(short_id):
    """The event URL: /event for Probe, /event/ID for another service."""
    return "/event" if short_id == "Probe" else "/event/" + short_id


def description(udn, services=("Probe",)):
    """The device description, with a service for each short id."""
    return _DESCRIPTION % (udn, "".join(SERVICE % (s, event_path(s)) for s in services))


# Its description with its one service, Probe: a %s for the UDN.
DESCRIPTION = description("%s")


def property_set(values):
    body = "".join("<e:property><%s>%s</%s></e:property>" % (name, value, name)
                   for name, value in values.items())
    return ('<?xml version="1.0" encoding="utf-8"?>'
            '<e:propertyset xmlns:e="urn:schemas-upnp-org:event-1-0">%s</e:propertyset>'
            % body).encode()


def property_set_of(properties):
    """A property set in the given order; each item one property element.

    An item is (name, value), or a list of them for one property element
    that holds several variables.
    """
    def variables(item):
        pairs = item if isinstance(item, list) else [item]
        return "".join("<%s>%s</%s>" % (name, harness.xml_escape(value), name) for name, value in pairs)
    body = "".join("<e:property>%s</e:property>" % variables(item) for item in properties)
    return ('<?xml version="1.0" encoding="utf-8"?>'
            '<e:propertyset xmlns:e="urn:schemas-upnp-org:event-1-0">%s</e:propertyset>'
            % body).encode()


def many_properties(count, per_element=100):
    """count declared variables, per_element in each property element."""
    names = sorted(INITIAL)
    values = [(names[i % len(names)], str(i)) for i in range(count)]
    return [values[i:i + per_element] for i in range(0, count, per_element)]


def huge_last_change(count):
    changes = "<a/>" * count
    return [("LastChange", '<Event><InstanceID val="0">%s</InstanceID></Event>' % changes)]


class _Subscriber:
    def __init__(self, sid, callback, timeout, zone=0):
        self.sid = sid
        self.callback = callback
        self.expires = time.monotonic() + timeout
        self.seq = 0
        self.lock = threading.Lock()  # one event message at a time, in order
        # A link-local callback is reached on the interface its SUBSCRIBE
        # came in on, as a device with an interface on the link does.
        self.zone = zone

    def connection(self, timeout):
        url = urllib.parse.urlsplit(self.callback)
        host = url.hostname
        if host and host.startswith("fe80:") and self.zone:
            return http.client.HTTPConnection(host + "%" + socket.if_indextoname(self.zone),
                                              url.port, timeout=timeout)
        return http.client.HTTPConnection(host, url.port, timeout=timeout)


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _answer(self, status, headers=(), body=b""):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        device = self.server.device
        device.note("GET", self.path)
        if self.path == "/description.xml":
            with device._lock:
                failing = device.description_failures > 0
                device.description_failures -= failing
                services = list(device.services)
            if failing:
                self._answer(503)
                return
            body = description(device.udn, services).encode()
        elif self.path == "/scpd.xml":
            time.sleep(device.scpd_delay)
            with open(os.path.join(DATA_DIR, "probe-scpd.xml"), "rb") as scpd:
                body = scpd.read()
        else:
            self._answer(404)
            return
        self._answer(200, [("Content-Type", 'text/xml; charset="utf-8"')], body)

    def do_SUBSCRIBE(self):
        self.server.device.subscribe(self)

    def do_UNSUBSCRIBE(self):
        self.server.device.unsubscribe_request(self)


class _IPv6Server(http.server.ThreadingHTTPServer):
    address_family = socket.AF_INET6


class GenaDevice:
    def __init__(self, udn, timeout=20, address="127.0.0.1"):
        harness.require_private_netns()
        self.address = address
        self.udn = udn
        self.timeout = timeout
        self.scpd_delay = 0.0
        self.initial_delay = 0.0
        self.renewal = "ok"
        self.new_subscription = "ok"
        self.grant = "timeout"  # "Second-<timeout>"
        self.unsubscribe = "ok"
        # How long a NOTIFY waits for its answer.
        self.notify_timeout = 10
        self.boot_id = None
        self.config_id = None
        self.services = ["Probe"]
        self.description_failures = 0
        self._paths = {}  # SID -> the event path it was subscribed at
        self.values = dict(INITIAL)
        self.log = []
        self._subscribers = {}
        self._lock = threading.RLock()
        self._closing = threading.Event()
        self._http = http.server.ThreadingHTTPServer((address, 0), _Handler)
        self._http.daemon_threads = True
        self._http.device = self
        self._servers = []  # more than the first
        self._ipv6_location = None  # of announce_ipv6
        self.location = "http://%s:%d/description.xml" % (address, self._http.server_address[1])
        threading.Thread(target=self._http.serve_forever, daemon=True).start()
        self._present = False  # answers searches once announced
        self._ssdp = self._ssdp_socket()
        threading.Thread(target=self._answer_searches, daemon=True).start()
        self.announce()

    # --- record -------------------------------------------------------------

    def note(self, what, detail):
        with self._lock:
            self.log.append((time.monotonic(), what, detail))

    def entries(self, what):
        with self._lock:
            return [(when, detail) for when, kind, detail in self.log if kind == what]

    def _live(self):
        """Subscribers whose time-out has not run out (the lock is held)."""
        now = time.monotonic()
        for sid in [sid for sid, s in self._subscribers.items() if s.expires < now]:
            del self._subscribers[sid]
        return self._subscribers

    def live_sids(self):
        with self._lock:
            return sorted(self._live())

    # --- SSDP ---------------------------------------------------------------

    def _ssdp_socket(self):
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind((harness.SSDP_GROUP, harness.SSDP_PORT))
        sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                        socket.inet_aton(harness.SSDP_GROUP) + socket.inet_aton(self.address))
        sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(self.address))
        sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, struct.pack("b", 4))
        return sock

    def _ssdp_lines(self, first, extra, location=None, boot_id=None):
        lines = [first, "CACHE-CONTROL: max-age=1800", "LOCATION: " + (location or self.location),
                 "SERVER: Linux/1 UPnP/1.0 quillmesh-tests/1",
                 "USN: %s::upnp:rootdevice" % self.udn] + extra
        for name, value in [("BOOTID.UPNP.ORG", boot_id or self.boot_id),
                            ("CONFIGID.UPNP.ORG", self.config_id)]:
            if value is not None:
                lines.append("%s: %s" % (name, value))
        return ("\r\n".join(lines) + "\r\n\r\n").encode()

    def announce(self):
        """An ssdp:alive, as a device sends on start and now and then."""
        self._present = True
        message = self._ssdp_lines("NOTIFY * HTTP/1.1", [
            "HOST: 239.255.255.250:1900", "NT: upnp:rootdevice", "NTS: ssdp:alive"])
        self._ssdp.sendto(message, (harness.SSDP_GROUP, harness.SSDP_PORT))

    def announce_ipv6(self, interface, boot_id=None):
        """An ssdp:alive to ff02::c on the interface, at a LOCATION on its
        link-local address (served from the first call on); boot_id: a
        BOOTID.UPNP.ORG of its own there."""
        if self._ipv6_location is None:
            host = "[%s]" % harness.interface_ipv6(interface, "link")
            self._ipv6_location = self._serve_ipv6("::", host)
        message = self._ssdp_lines("NOTIFY * HTTP/1.1", [
            "HOST: [ff02::c]:1900", "NT: upnp:rootdevice", "NTS: ssdp:alive"],
            location=self._ipv6_location, boot_id=boot_id)
        index = socket.if_nametoindex(interface)
        with socket.socket(socket.AF_INET6, socket.SOCK_DGRAM) as sock:
            sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_IF, index)
            sock.sendto(message, ("ff02::c", harness.SSDP_PORT, 0, index))

    def update(self, next_boot_id):
        """An ssdp:update: the next BOOTID, as after a change of network."""
        message = self._ssdp_lines("NOTIFY * HTTP/1.1", [
            "HOST: 239.255.255.250:1900", "NT: upnp:rootdevice", "NTS: ssdp:update",
            "NEXTBOOTID.UPNP.ORG: %s" % next_boot_id])
        self.boot_id = next_boot_id
        self._ssdp.sendto(message, (harness.SSDP_GROUP, harness.SSDP_PORT))

    def byebye(self):
        """Leaves the network: an ssdp:byebye, and no more answers to searches
        (the monitor searches again now and then); its HTTP server stays."""
        self._present = False
        message = ("NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: upnp:rootdevice\r\n"
                   "NTS: ssdp:byebye\r\nUSN: %s::upnp:rootdevice\r\n\r\n" % self.udn).encode()
        self._ssdp.sendto(message, (harness.SSDP_GROUP, harness.SSDP_PORT))

    def _answer_searches(self):
        while not self._closing.is_set():
            try:
                data, source = self._ssdp.recvfrom(65536)
            except OSError:
                return
            if not data.startswith(b"M-SEARCH") or not self._present:
                continue
            target = harness.ssdp_headers(data).get("st", "")
            if target in ("ssdp:all", "upnp:rootdevice", self.udn):
                answer = self._ssdp_lines("HTTP/1.1 200 OK", ["EXT:", "ST: upnp:rootdevice"])
                try:
                    self._ssdp.sendto(answer, source)
                except OSError:
                    return  # stopped meanwhile

    # --- GENA ---------------------------------------------------------------

    def subscribe(self, request):
        sid = request.headers.get("SID")
        if sid:
            self._renew(request, sid)
            return
        self.note("SUBSCRIBE", self.path_of(request))
        if self.new_subscription == "silent":
            self._closing.wait()
            return
        if self.new_subscription != "ok":
            request._answer(500)
            return
        callback = request.headers.get("CALLBACK", "").strip().split(">")[0].lstrip("<")
        sid = "uuid:" + str(uuid.uuid4())
        local = request.connection.getsockname()
        subscriber = _Subscriber(sid, callback, self.timeout, local[3] if len(local) > 3 else 0)
        with self._lock:
            self._subscribers[sid] = subscriber
            self._paths[sid] = self.path_of(request)
        if self.initial_delay < 0:
            # The first event message overtakes the answer.
            threading.Thread(target=self._send_initial, args=(subscriber,)).start()
            time.sleep(-self.initial_delay)
        request._answer(200, [("SID", sid)] + self._grant())
        self.note("subscribed", sid)
        if self.initial_delay >= 0:
            # The answer is out; the first event message follows it.
            threading.Timer(self.initial_delay, self._send_initial, (subscriber,)).start()

    def _grant(self):
        """The TIMEOUT header of an answer that grants a subscription."""
        if self.grant == "timeout":
            return [("TIMEOUT", "Second-%d" % self.timeout)]
        return [] if self.grant is None else [("TIMEOUT", self.grant)]

    def _renew(self, request, sid):
        self.note("renew", sid)
        with self._lock:
            subscriber = self._live().get(sid)
        if not subscriber:
            request._answer(412)
        elif self.renewal == "ok":
            subscriber.expires = time.monotonic() + self.timeout
            request._answer(200, [("SID", sid)] + self._grant())
        elif self.renewal == "412":
            with self._lock:
                self._subscribers.pop(sid, None)
            request._answer(412)
        elif self.renewal == "silent":
            self._closing.wait()
        else:  # close: the connection goes without an answer
            request.close_connection = True
            request.connection.shutdown(socket.SHUT_RDWR)

    def unsubscribe_request(self, request):
        sid = request.headers.get("SID", "")
        self.note("UNSUBSCRIBE", sid)
        with self._lock:
            known = self._live().pop(sid, None) is not None
        if self.unsubscribe == "silent":
            self._closing.wait()
            return
        request._answer(200 if known else 412)

    @staticmethod
    def path_of(request):
        return urllib.parse.urlsplit(request.path).path

    def sids_at(self, path):
        """Every SID granted for the event URL at path, in order."""
        with self._lock:
            return [sid for sid, at in self._paths.items() if at == path]

    def restart(self):
        """Crashes and comes back on the same address: every SID is forgotten."""
        with self._lock:
            self._subscribers.clear()
        self.note("restart", None)
        self.announce()

    def _send_initial(self, subscriber):
        with self._lock:
            values = dict(self.values)
        self._notify(subscriber, values)

    def set(self, variable, value):
        with self._lock:
            self.values[variable] = value
            subscribers = list(self._live().values())
        for subscriber in subscribers:
            self._notify(subscriber, {variable: value})

    def set_on_one_connection(self, variable, values):
        """One NOTIFY per value to every subscriber, all on one kept-alive connection."""
        with self._lock:
            subscribers = list(self._live().values())
        for subscriber in subscribers:
            with subscriber.lock:
                connection = subscriber.connection(10)
                for value in values:
                    self._send(subscriber, {variable: value}, connection)
                connection.close()

    def send_properties(self, properties):
        """One event message with these properties to every subscriber; its statuses."""
        return self.send_body(property_set_of(properties))

    def send_body(self, body):
        """One event message with this body, as it is, to every subscriber; its statuses."""
        with self._lock:
            subscribers = list(self._live().values())
        return [self._notify(subscriber, properties_body=body) for subscriber in subscribers]

    def flood(self, variable, seconds):
        """NOTIFYs to the first subscriber, each once the last is answered, on
        one kept-alive connection: [(value, status, answered at, time.time())]."""
        with self._lock:
            subscriber = next(iter(self._live().values()))
        answers = []
        end = time.monotonic() + seconds
        with subscriber.lock:
            connection = subscriber.connection(30)
            while time.monotonic() < end:
                value = "flood-%s-%d" % (self.udn, len(answers))
                status = self._send(subscriber, {variable: value}, connection)
                answers.append((value, status, time.time()))
            connection.close()
        return answers

    def callback(self, sid=None):
        """(host, port, path, SID) of the subscriber with this SID, or of the
        first live one."""
        with self._lock:
            subscriber = self._live()[sid] if sid else next(iter(self._live().values()))
        url = urllib.parse.urlsplit(subscriber.callback)
        return url.hostname, url.port, url.path or "/", subscriber.sid

    def callback_address(self):
        """Host and port of a subscriber's event server."""
        with self._lock:
            url = urllib.parse.urlsplit(next(iter(self._live().values())).callback)
        return url.hostname, url.port

    def _notify(self, subscriber, values=None, properties_body=None):
        with subscriber.lock:
            return self._send(subscriber, values, properties_body=properties_body)

    def _send(self, subscriber, values, connection=None, properties_body=None):
        seq = subscriber.seq
        subscriber.seq += 1
        url = urllib.parse.urlsplit(subscriber.callback)
        headers = {"NT": "upnp:event", "NTS": "upnp:propchange", "SID": subscriber.sid,
                   "SEQ": str(seq), "Content-Type": 'text/xml; charset="utf-8"'}
        try:
            if connection is None:
                headers["Connection"] = "close"
                own = subscriber.connection(self.notify_timeout)
            else:
                own = None
            body = properties_body if properties_body is not None else property_set(values)
            (connection or own).request("NOTIFY", url.path or "/", body, headers)
            response = (connection or own).getresponse()
            response.read()
            status = response.status
            if own:
                own.close()
        except OSError as error:
            status = str(error)
        self.note("NOTIFY", (subscriber.sid, seq, status))
        return status

    def _serve_ipv6(self, address="::1", host="[::1]"):
        """Serves HTTP on an IPv6 address as well; the description's URL
        there, at host."""
        server = _IPv6Server((address, 0), _Handler)
        server.daemon_threads = True
        server.device = self
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self._servers.append(server)
        return "http://%s:%d/description.xml" % (host, server.server_address[1])

    def serve_on_ipv6(self):
        """Serves HTTP on [::1] as well, and gives that as its LOCATION from now on."""
        self.location = self._serve_ipv6()

    def stop(self):
        self._closing.set()
        for server in [self._http] + self._servers:
            server.shutdown()
            server.server_close()
        self._ssdp.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
