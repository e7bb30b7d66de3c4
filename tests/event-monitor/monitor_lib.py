# SPDX-License-Identifier: GPL-2.0-or-later
"""Fixture devices and the event monitor, for the monitor's tests and benchmark.

    devices = Devices([("probe", "uuid:a"), ("empty", "uuid:b")], interfaces=("lo",))
    Devices(..., interfaces=(), addresses=[("qm-a", "fe80::1")])   # IPv6 too
    devices.set(0, "Probe", "Text", "value")   # the device notifies; waits for "ok"
    devices.byebye(0); devices.hello(0)
    devices.location(0)                        # description URLs, one per interface

    devices.requests("SUBSCRIBE")              # (interface, method, path), in order
    devices.subscribers(0, "Probe")            # interfaces its SUBSCRIBEs came in on
    devices.headers("SUBSCRIBE", "Callback")   # (path, value) of a header, in order

    monitor = Monitor(debug=True, tz="UTC")    # a harness.Process
    monitor.wait_line(UDN, "Probe", "Text", b"value")   # -> EventLine
    monitor.info_lines()                       # our INFO messages, in order

    port = listening_port(monitor.proc.pid)    # its event server's
    idle = IdleConnections(port, 1000)         # held open, sending nothing
    idle.closed()                              # those the monitor has closed

Device kinds are the templates data/<kind>-device.xml. Each device gets its
own description file and its own control and event URLs, so any number of
devices share one fixture process and one folder. Service ids are written
short: "Probe" stands for "urn:example-org:serviceId:Probe".
"""

import base64
import itertools
import json
import os
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time

import harness

DATA_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")
SERVICE_ID_PREFIX = "urn:example-org:serviceId:"
FRIENDLY_NAMES = {"probe": "Probe Fixture", "empty": "Empty Fixture",
                  "triple": "Triple Fixture", "router": "Router Fixture"}
DEVICE_TYPES = {kind: "urn:example-org:device:%sDevice:1" % kind.capitalize()
                for kind in FRIENDLY_NAMES}
DEVICE_TYPES["router"] = "urn:schemas-upnp-org:device:InternetGatewayDevice:1"

# g_date_time_format_iso8601: seconds, microseconds when there are any, and
# "Z" or the offset, whose minutes it leaves out when they are zero ("-03").
TIMESTAMP = rb"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:\.\d{1,6})?(?:Z|[+-]\d\d(?::\d\d)?)"

XML_DOCUMENT = (b'<?xml version="1.0" encoding="utf-8"?>\n'
                b'<Event xmlns="urn:schemas-upnp-org:metadata-1-0/AVT/">'
                b'<InstanceID val="0"><TransportState val="PLAYING"/>'
                b'<CurrentTrackURI val="http://h/a?x=1&amp;y=2"/></InstanceID></Event>')

# Values a device may send, in both output formats: (what, value as the
# device sends it). Carriage returns are left out: XML parsing folds them
# into line feeds on the way, before the monitor sees them.
VALUES = [
    ("empty", b""),
    ("one separator", b"|"),
    ("separators and empty fields", b"a|b||c|"),
    ("line breaks", b"first\nsecond\n\nfourth"),
    ("trailing line feed", b"ends in a line feed\n"),
    ("whole XML document", XML_DOCUMENT),
    ("markup characters", b"<not a tag> & \"quoted\" 'single'"),
    ("non-ASCII", "h\u00e9llo \u20ac \u2713 \u65e5\u672c".encode()),
    ("blanks kept", b"  two blanks either side  "),
    ("64 KiB", bytes((ord("a") + i % 26) for i in range(64 * 1024))),
]

# Values that are not valid UTF-8 (a device's own charset, or a broken one).
INVALID_UTF8 = [
    ("Latin-1 text", "caf\u00e9 na\u00efve".encode("latin-1")),
    ("lone continuation byte", b"ab\x80cd"),
    ("bytes that never occur", b"\xff\xfe"),
    ("sequence cut off at the end", b"caf\xc3"),
    ("sequence cut off inside", b"x\xe2\x82y"),
]


interface_ipv4 = harness.interface_ipv4


# The SSDP groups of IPv6: GSSDP sends to the one of its address's scope.
SSDP_IPV6_GROUPS = ("ff02::c", "ff05::c", "ff0e::c")


class SsdpWatch(harness.SsdpWatch):
    """The SSDP announcements on some interfaces of this namespace: IPv4 on
    those of addresses, IPv6 on ipv6_interfaces (sources without zone).

    A GSSDP device that becomes available answers searches at once, but
    sends a byebye about a second later and its first alive a second after
    that; a control point that saw it early loses it and finds it again. So
    the tests wait for that first alive before they start a monitor.
    """

    def __init__(self, addresses=("127.0.0.1",), ipv6_interfaces=()):
        super().__init__(addresses)
        self._ipv6 = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
        self._ipv6.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._ipv6.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
        self._ipv6.bind(("::", harness.SSDP_PORT))
        for interface in ipv6_interfaces:
            index = struct.pack("@I", socket.if_nametoindex(interface))
            for group in SSDP_IPV6_GROUPS:
                self._ipv6.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_JOIN_GROUP,
                                      socket.inet_pton(socket.AF_INET6, group) + index)
        threading.Thread(target=self._pump_ipv6, daemon=True).start()

    def _pump_ipv6(self):
        while True:
            try:
                data, source = self._ipv6.recvfrom(65536)
            except OSError:
                return
            start = data.split(b"\r\n", 1)[0].decode(errors="replace")
            with self._cond:
                self._messages.append((time.monotonic(), source[0].split("%")[0], start,
                                       harness.ssdp_headers(data)))
                self._cond.notify_all()

    def close(self):
        super().close()
        self._ipv6.close()

    def wait_alive(self, udns, sources, since, timeout=harness.DEADLINE):
        """Waits for an alive of every root device from every source since then."""
        wanted = {(udn + "::upnp:rootdevice", source) for udn in udns for source in sources}
        self.wait_for_alive(wanted, lambda source, headers: (headers.get("usn", ""), source),
                            since, timeout)


class PeerNamespace:
    """A network namespace of its own, as another host across a veth pair:
    the near end stays here, the far end goes there. Addresses as
    harness.add_veth takes them (IPv6 ones without duplicate detection).

    peer.enter + argv runs a command there (Devices(prefix=peer.enter)).
    """

    def __init__(self, near, near_addresses, far, far_addresses):
        self.near, self.far = near, far
        self._holder = subprocess.Popen(["unshare", "--net", "sleep", "infinity"])
        try:
            self.enter = ["nsenter", "--target", str(self._holder.pid), "--net"]
            harness.wait_until(lambda: os.readlink("/proc/%d/ns/net" % self._holder.pid)
                               != os.readlink("/proc/self/ns/net"), "the peer's namespace")
            harness.add_veth(near, near_addresses, far, None)
            self.run("ip", "link", "set", "lo", "up")
            subprocess.run(["ip", "link", "set", far, "netns", str(self._holder.pid)], check=True)
            self.run("sysctl", "-q", "-w", "net.ipv6.conf.%s.accept_dad=0" % far)
            if isinstance(far_addresses, str):
                far_addresses = [far_addresses]
            for address in far_addresses or []:
                extra = ["nodad"] if ":" in address else []
                self.run("ip", "addr", "add", address, "dev", far, *extra)
            self.run("ip", "link", "set", far, "multicast", "on", "up")
            self.run("ip", "route", "add", "224.0.0.0/4", "dev", far)
        except BaseException:
            self.stop()
            raise

    def run(self, *argv):
        return subprocess.run(self.enter + list(argv), check=True, capture_output=True,
                              text=True).stdout

    def link_local(self):
        """The far end's link-local IPv6 address, without zone."""
        found = re.search(r"inet6 ([0-9a-f:]+)/",
                          self.run("ip", "-6", "-o", "addr", "show", "dev", self.far, "scope",
                                   "link"))
        assert found, "no link-local address on " + self.far
        return found.group(1)

    def stop(self):
        self._holder.kill()
        self._holder.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def service_id(short):
    """The full service id; "-" (a service without one) stays as it is."""
    return short if ":" in short or short == "-" else SERVICE_ID_PREFIX + short


class Devices:
    """One fixture process serving the given devices on the given interfaces."""

    def __init__(self, devices, interfaces=("lo",), binary=None, settle=True, ssdp=None,
                 templates=None, args=(), addresses=(), prefix=()):
        # templates: description templates by kind, beside those of data/.
        # addresses: (interface, IP address) of contexts beside the IPv4
        # ones of interfaces, such as IPv6 ones. prefix: a command that runs
        # the fixture as its last act (a PeerNamespace's enter), whose
        # announcements ssdp, then, must watch.
        self._templates = dict(templates or {})
        self.devices = list(devices)
        self.interfaces = list(interfaces)
        self.dir = tempfile.mkdtemp(prefix="monitor-fixture-")
        paths = [self._write_description(i, kind, udn)
                 for i, (kind, udn) in enumerate(self.devices)]
        for name in os.listdir(DATA_DIR):
            if name.endswith("-scpd.xml"):
                shutil.copy(os.path.join(DATA_DIR, name), self.dir)
        argv = [binary or harness.built("tests/event-monitor/fixture-device")]
        for interface in self.interfaces:
            argv += ["--interface", interface]
        self.addresses = list(addresses)
        for interface, address in self.addresses:
            argv += ["--address", "%s=%s" % (interface, address)]
        argv += list(args)
        self._oks = 0
        ipv4 = [interface_ipv4(i) for i in self.interfaces]
        ipv4 += [a for _, a in self.addresses if ":" not in a]
        self._sources = ipv4 + [a for _, a in self.addresses if ":" in a]
        # A watch of the caller's is shared, and left open.
        self._own_ssdp = ssdp is None
        self.ssdp = ssdp or SsdpWatch(ipv4, sorted({i for i, a in self.addresses if ":" in a}))
        self._started = time.monotonic()
        self.process = harness.Process(list(prefix) + argv + paths, leak_check=False,
                                       name="fixture-device")
        if settle:
            self.settle()

    def settle(self, timeout=harness.DEADLINE):
        """Waits until every device is announced and its announcements settled."""
        self.process.wait_for(lambda data: data.count(b"ready ") >= len(self.devices) *
                              (len(self.interfaces) + len(self.addresses)), timeout=timeout)
        self.ssdp.wait_alive([udn for _, udn in self.devices], self._sources, self._started,
                             timeout)

    def _write_description(self, index, kind, udn):
        text = self._templates.get(kind)
        if text is None:
            with open(os.path.join(DATA_DIR, kind + "-device.xml")) as template:
                text = template.read()
        path = os.path.join(self.dir, "device-%d.xml" % index)
        with open(path, "w") as out:
            out.write(text.replace("@UDN@", udn).replace("@KEY@", "d%d" % index))
        return path

    def udn(self, index):
        return self.devices[index][1]

    def locations(self, index):
        """Description URLs of a device, one per interface, as announced."""
        pattern = re.compile(rb"^ready %d \S+ (\S+)$" % index, re.M)
        return sorted({m.decode() for m in pattern.findall(self.process.stdout)})

    def command(self, line):
        """Sends a command and waits for its "ok" (answers come in order)."""
        self._oks += 1
        expected = self._oks
        self.process.send(line)
        self.process.wait_for(lambda data: data.count(b"\nok ") +
                              data.startswith(b"ok ") >= expected)

    def set(self, index, short_id, variable, value):
        if isinstance(value, str):
            value = value.encode()
        encoded = base64.b64encode(value).decode() or "="
        self.command("set %d %s %s %s" % (index, service_id(short_id), variable, encoded))

    def byebye(self, index, ssdp_only=False):
        """Leaves the network; with ssdp_only, the device keeps running."""
        self.command("%sbyebye %d" % ("ssdp-" if ssdp_only else "", index))

    def hello(self, index, ssdp_only=False):
        """Comes back and waits until the announcements have settled."""
        started = time.monotonic()
        self.command("%shello %d" % ("ssdp-" if ssdp_only else "", index))
        self.ssdp.wait_alive([self.udn(index)], self._sources, started)

    def requests(self, method=None, since=0):
        """(interface, method, path) of each HTTP request read, in order.

        since: an offset into the fixture's output, to leave out earlier ones.
        """
        found = re.findall(rb"^request (\S+) (\S+) (\S+)$", self.process.stdout[since:], re.M)
        return [(i.decode(), m.decode(), p.decode()) for i, m, p in found
                if method is None or m.decode() == method]

    def headers(self, method, name, since=0):
        """(path, value) of a header of each request of method read, in order."""
        found = re.findall(rb"^header (\S+) (\S+) (\S+) (.*)$", self.process.stdout[since:], re.M)
        return [(p.decode(), v.decode()) for m, p, n, v in found
                if m.decode() == method and n.decode() == name]

    def event_path(self, index, short_id):
        return "/d%d/%s/event" % (index, short_id)

    def subscribers(self, index, short_id, since=0):
        """The interfaces on which a SUBSCRIBE for a service arrived."""
        path = self.event_path(index, short_id)
        return {i for i, _, p in self.requests("SUBSCRIBE", since) if p == path}

    def mark(self):
        """An offset for requests(since=...): what is logged from now on."""
        return len(self.process.stdout)

    def queries(self, index, short_id):
        """How many times a subscriber asked a service for its initial values."""
        return len(re.findall(rb"^query %d %s " % (index, service_id(short_id).encode()),
                              self.process.stdout, re.M))

    def stop(self):
        self.process.stop()
        if self._own_ssdp:
            self.ssdp.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def start_fleet(fixtures, count, per_fixture, udn_format, ssdp, kind="triple"):
    """Starts count devices of kind, per_fixture to a fixture process, into
    the list fixtures (the caller stops them, those started before a failure
    too), then waits until every process has announced its devices."""
    for first in range(0, count, per_fixture):
        fixtures.append(Devices([(kind, udn_format % i)
                                 for i in range(first, min(first + per_fixture, count))],
                                settle=False, ssdp=ssdp))
    for devices in fixtures:
        devices.settle(timeout=harness.DEADLINE * 3)


class EventLine:
    def __init__(self, match):
        self.raw = match.group(0)
        self.timestamp = match.group(1).decode()


class Monitor(harness.Process):
    """upnp-event-monitor, with its INFO messages shown when debug is set."""

    def __init__(self, args=(), debug=True, tz=None, env=None, binary=None, leak_check=True,
                 prefix=()):
        # prefix: a command that runs the monitor as its last act (exec).
        full_env = {"G_MESSAGES_DEBUG": "all" if debug else ""}
        if tz is not None:
            full_env["TZ"] = tz
        full_env.update(env or {})
        super().__init__(list(prefix) +
                         [binary or harness.built("src/event-monitor/upnp-event-monitor")]
                         + list(args), env=full_env, name="upnp-event-monitor",
                         leak_check=leak_check)

    @staticmethod
    def _event_pattern(udn, short_id, variable, value):
        return re.compile(rb"^(" + TIMESTAMP + rb")\|" + re.escape(
            b"|".join([udn.encode(), service_id(short_id).encode(), variable.encode(),
                       value]) + b"\n"), re.M)

    def _counter(self, udn, short_id, variable, value):
        """A function of the output: how many events carry exactly this value."""
        pattern = self._event_pattern(udn, short_id, variable, value)
        return lambda data: len(pattern.findall(data))

    def events(self, udn, short_id, variable, value):
        """Every event line that carries exactly this value."""
        pattern = self._event_pattern(udn, short_id, variable, value)
        return [EventLine(m) for m in pattern.finditer(self.stdout)]

    def wait_lines(self, udn, short_id, variable, value, count=1):
        """Waits until count events carry this value; returns them."""
        if isinstance(value, str):
            value = value.encode()
        counter = self._counter(udn, short_id, variable, value)
        self.wait_for(lambda data: counter(data) >= count)
        return self.events(udn, short_id, variable, value)

    def seen(self, test, timeout):
        """Like wait_for, but gives None instead of failing after timeout."""
        return self._out.wait_for(test, timeout)

    def info_lines(self):
        """Our own INFO messages (in our log domain), in order, without prefix."""
        pattern = re.compile(rb"^upnp-event-monitor-INFO: \d\d:\d\d:\d\d\.\d\d\d: (.*)$", re.M)
        return [m.decode() for m in pattern.findall(self.stderr)]

    def warnings(self):
        # GLib names the program once the command line has been parsed.
        pattern = re.compile(rb"^\(upnp-event-monitor:\d+\): upnp-event-monitor-WARNING \*\*: "
                             rb"[\d:.]+: (.*)$", re.M)
        return [m.decode() for m in pattern.findall(self.stderr)]

    def wait_info(self, message, count=1):
        """Waits until our INFO message has been logged count times."""
        line = re.compile(rb"^upnp-event-monitor-INFO: [\d:.]+: " + re.escape(message.encode())
                          + rb"$",
                          re.M)
        self.wait_for(lambda data: len(line.findall(data)) >= count, stream="stderr")

    def wait_signal_handlers(self):
        """Waits until SIGINT and SIGTERM are caught (GLib's UNIX signal sources)."""
        wanted = (1 << (signal.SIGINT - 1)) | (1 << (signal.SIGTERM - 1))

        def caught():
            with open("/proc/%d/status" % self.proc.pid) as status:
                for line in status:
                    if line.startswith("SigCgt:"):
                        return int(line.split()[1], 16) & wanted == wanted
            return False

        harness.wait_until(caught, "%s to catch SIGINT and SIGTERM" % self.name)

    def finish(self, test, signum):
        """Sends the signal; checks status 0 and no sanitizer report."""
        self.signal(signum)
        status = self.wait()
        test.assertEqual(status, 0, self.describe())
        test.assertEqual(harness.sanitizer_reports(self.stderr), [], self.describe())


def listening_port(pid):
    """The TCP port the process listens on (its context's HTTP server)."""
    for row in harness.tcp_rows(pid):
        if row[3] == "0A":
            return int(row[1].split(":")[1], 16)
    raise RuntimeError("no listening socket")


class IdleConnections:
    """Connections to a port on loopback that send nothing, held open.

    They are made as fast as the server's listen queue takes them, 8 under
    way at most: a burst past a short queue would mostly wait for the
    kernel's retries. Once the queue takes none for a second, the rest are
    left to those retries. reopen: each one the other side closes is opened
    again at once, in a thread, so that the count stays up.
    """

    def __init__(self, port, count, reopen=False):
        self._port = port
        self._lock = threading.Lock()
        self._open = self._connect_all(count)
        self._closed = []    # indices into _open when first made, in order
        self._reopened = 0
        self._done = threading.Event()
        self._thread = None
        if reopen:
            self._thread = threading.Thread(target=self._keep_open, daemon=True)
            self._thread.start()

    def _connect(self):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setblocking(False)
        sock.connect_ex(("127.0.0.1", self._port))
        return sock

    def _connect_all(self, count):
        made = []
        under_way = []
        for _ in range(count):
            while len(under_way) >= 8:
                poll = select.poll()
                for sock in under_way:
                    poll.register(sock, select.POLLOUT)
                done = {fd for fd, _ in poll.poll(1000)}
                under_way = [sock for sock in under_way if done and sock.fileno() not in done]
            made.append(self._connect())
            under_way.append(made[-1])
        return made

    def _collect(self, timeout):
        """Notes the connections the other side has closed since; their indices."""
        # More than select() can watch.
        poll = select.poll()
        by_fd = {}
        for index, sock in enumerate(self._open):
            if sock is not None:
                poll.register(sock, select.POLLIN)
                by_fd[sock.fileno()] = index
        gone = []
        for fd, _ in poll.poll(timeout * 1000):
            index = by_fd[fd]
            try:
                ended = self._open[index].recv(1) == b""
            except BlockingIOError:
                ended = False
            except OSError:
                ended = True
            if ended:
                self._open[index].close()
                self._open[index] = None
                gone.append(index)
        self._closed += gone
        return gone

    def _keep_open(self):
        while not self._done.is_set():
            with self._lock:
                for index in self._collect(0):
                    self._open[index] = self._connect()
                    self._reopened += 1
            time.sleep(0.005)

    def closed(self):
        """Indices of the connections the other side has closed, in order."""
        with self._lock:
            if self._thread is None:
                self._collect(0)
            return list(self._closed)

    def reopened(self):
        with self._lock:
            return self._reopened

    def close(self):
        self._done.set()
        if self._thread is not None:
            self._thread.join(harness.DEADLINE)
        with self._lock:
            for sock in self._open:
                if sock is not None:
                    sock.close()
            self._open = []


class JsonMonitor(Monitor):
    """upnp-event-monitor --json: events are the objects of its output lines."""

    def __init__(self, args=(), **kwargs):
        super().__init__(args=["--json"] + list(args), **kwargs)

    @staticmethod
    def objects_of(data):
        """The objects of the complete lines; a line that is not one fails."""
        return [json.loads(line) for line in data.split(b"\n")[:-1]]

    def objects(self):
        return self.objects_of(self.stdout)

    @staticmethod
    def _matches(udn, short_id, variable, value):
        wanted = {"udn": udn, "service_id": service_id(short_id), "variable": variable}
        text = value.decode(errors="replace")
        return lambda o: all(o.get(k) == v for k, v in wanted.items()) and o["value"] == text

    def _counter(self, udn, short_id, variable, value):
        matches = self._matches(udn, short_id, variable, value)
        return lambda data: sum(1 for o in self.objects_of(data) if matches(o))

    def events(self, udn, short_id, variable, value):
        matches = self._matches(udn, short_id, variable, value)
        return [o for o in self.objects() if matches(o)]


def end_all(monitors, devices):
    """Ends the monitors of a test class with SIGTERM, then its devices;
    fails unless each exited with status 0 and no sanitizer report."""
    try:
        for monitor in monitors:
            monitor.signal(signal.SIGTERM)
            status = monitor.wait()
            reports = harness.sanitizer_reports(monitor.stderr)
            if status != 0 or reports:
                raise AssertionError("status %d, %s\n%s" % (status, reports,
                                                            monitor.describe()))
    finally:
        for monitor in monitors:
            monitor.stop()
        devices.stop()


# Numbered across every call: a device tells a new subscriber the last value
# it sent, and an earlier round's value must not pass for this one's.
_sync_rounds = itertools.count(1)


def sync(devices, monitor, index=0, short_id="Probe", count=1, variable="Count", udn=None):
    """Waits until a service's changes reach the monitor (through count proxies).

    udn: the UDN its lines carry, when the service is an embedded device's.

    A change gives a line only once both the introspection and the
    subscription have completed, and nothing tells the outside when that is;
    so the device changes a variable again, with a new value each round,
    until that value is printed count times. Returns the last value.
    """
    udn = udn or devices.udn(index)
    # GUPnP's device side drops a subscription whose first NOTIFY the
    # subscriber refused (it can come before the SUBSCRIBE answer), and
    # nothing tells either side. Once, the device leaves and returns, which
    # makes the monitor subscribe afresh; a monitor that never prints still
    # fails at the deadline.
    rejoin_at = time.monotonic() + harness.DEADLINE / 3

    def printed():
        nonlocal rejoin_at
        if rejoin_at is not None and time.monotonic() > rejoin_at:
            rejoin_at = None
            devices.byebye(index)
            devices.hello(index)
        value = b"sync-%d" % next(_sync_rounds)
        devices.set(index, short_id, variable, value)
        counter = monitor._counter(udn, short_id, variable, value)
        # One round waits a little; the deadline of the whole wait decides.
        seen = monitor.seen(lambda data: counter(data) >= count, 1.0)
        return value if seen else None

    try:
        return harness.wait_until(printed, "events of %s on %s" % (short_id, udn), interval=0)
    except AssertionError as error:
        raise AssertionError("%s\n%s" % (error, monitor.describe())) from None


class MonitorInto(Monitor):
    """upnp-event-monitor writing its standard output into a descriptor of
    the caller's (a pipe, a pty, a file), which the caller reads; stdout
    here stays empty."""

    def __init__(self, fd, args=(), debug=False):
        self.argv = [harness.built("src/event-monitor/upnp-event-monitor")] + list(args)
        self.name = "upnp-event-monitor"
        self.proc = subprocess.Popen(
            self.argv, env=dict(os.environ, G_MESSAGES_DEBUG="all" if debug else ""),
            stdin=subprocess.PIPE, stdout=fd, stderr=subprocess.PIPE)
        self._idle = open(os.devnull, "rb")
        self._out = harness._Stream(self._idle)
        self._err = harness._Stream(self.proc.stderr)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self._err.join(5)
        for pipe in (self.proc.stdin, self.proc.stderr, self._idle):
            pipe.close()


class CountingReader:
    """Reads a pipe to its end, counting the whole lines that hold each mark."""

    def __init__(self, fd, marks):
        self._pipe = os.fdopen(fd, "rb")
        self._cond = threading.Condition()
        self.counts = dict.fromkeys(marks, 0)
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        rest = b""
        while chunk := self._pipe.read1(1 << 20):
            lines = (rest + chunk).split(b"\n")
            rest = lines.pop()
            with self._cond:
                for line in lines:
                    for mark in self.counts:
                        if mark in line:
                            self.counts[mark] += 1
                self._cond.notify_all()

    def wait(self, mark, count, what):
        with self._cond:
            if not self._cond.wait_for(lambda: self.counts[mark] >= count, harness.DEADLINE):
                raise AssertionError("never saw %d lines of %r (%s): %d" % (
                    count, mark, what, self.counts[mark]))

    def close(self):
        self._thread.join(harness.DEADLINE)
        self._pipe.close()
