# SPDX-License-Identifier: GPL-2.0-or-later
"""Throughput, latency, start-up and memory of upnp-event-monitor.

Run through bench/monitor, inside a private network namespace.
  (a) one fixture device changes one evented variable as fast as it can for
      some seconds; the device puts its own time stamp into every value, and
      the line's time stamp, written by the monitor, is compared with it.
      A GUPnP device sends a subscriber one event message at a time, so "as
      fast as it can" is: the next message once the last one has been
      printed (a window of values in flight), with one value per message
      and with many.
  (b) many fixture devices with three services each, up before the
      monitor starts: the time from the monitor's start until every service
      is subscribed (the device has taken the SUBSCRIBE) and until every
      service prints its changes (target: below 30 s each), and until every
      initial value is printed, with its peak RSS and CPU until then; the
      monitor's RSS per held service and device, and the datagrams that UDP
      sockets had no room for (the namespace's RcvbufErrors, the monitor's
      own). With --family both the fixtures are on 127.0.0.1 and on the
      IPv6 address of (ceiling) at once, and the monitor follows one family
      (-4, then -6) for --rounds rounds: the medians of each, and IPv6's
      against IPv4's.
  (soak) one device sends 100,000 event messages, one after the other; the
      monitor's RssAnon is read after every 10,000 printed lines, and its
      growth per 10,000 after the first 10,000 is reported (target: below
      50 KB).
  (wide) one device with 1,000 services, then 200 devices behind one HTTP
      port: the time from the monitor's start until every service has
      printed its initial values (target: below 10 s each).
  (hostile) descriptions: one ssdp:alive each whose LOCATION serves a description that
      never ends, then 1 GB (said in its Content-Length, then not said), then
      a service description that never ends: the monitor's peak RSS over its
      resting size after each, the bytes the server got rid of, and whether
      an honest device beside them still prints (target: within 64 MB).
  (ceiling) 1, 4, 8 and 16 devices at once, each sending its next event
      message (one value, a new connection) as soon as the last one is
      answered, to the minimal receiver of bench/minimal-receiver.c (built
      here: epoll, accept, read head and body, answer 200, close, one line
      out), then to the monitor, in turn for --rounds rounds: the messages
      per second and CPU per message of both, and the medians of their
      ratios (target: at least 0.9 of its messages/s), every value printed
      once and in order, and the monitor's RssAnon growth per 10,000
      messages after the first 10,000 (target: below 50 KB). Two kinds of
      device: fixture devices (GUPnP, head and body in two writes, paced by
      the library; target: at most 2 times its CPU per message, the
      monitor's send-to-line p99 below 10 ms), and one-write devices
      (bench/one-write-device.c, a process each: the NOTIFY in one write on
      a connection of its own, only the status line of the answer read, the
      connection closed; target: at most 1.5 times its CPU per message, the
      p99 from the device's write to the answer's status line below 2 ms).
      With --family 6 the devices, the receiver and the monitor (-6) are on
      the link-local address of a veth end, its one address (loopback
      carries no IPv6 multicast; between local addresses, traffic takes the
      loopback path all the same); with both, each fleet runs on 127.0.0.1
      and then there.
  (mqtt) 8 device processes flood the monitor as in (ceiling), the monitor
      printing alone and with --mqtt to a local mosquitto in turn, for
      --rounds rounds: the messages per second a subscriber of the broker
      gets against those on standard output alone (target: at least 0.8);
      then --devices devices with three services each and the monitor with
      --mqtt --quiet: the time until the broker retains every device's
      status and a value of every service (target: below 30 s), and the
      monitor's peak RSS.
  (huge) one event message just under 4 MiB: 160,000 properties with --json,
      then 400,000 changes in one LastChange with --expand, read as fast as
      the pipe gives them: the time until the whole message is printed, the
      time until another device's change sent meanwhile is printed (target:
      within 1.5 s) and the monitor's peak RSS over its resting size (target:
      below 128 MB).
  (slow) 200 ssdp:alive whose descriptions stream 32 KiB every 50 ms for ever,
      from one server on 1 and on 20 ports of the new device's host, on 200
      ports of another host, and on 200 of the device's host, and a new
      device announced a second later: the time from its first
      announcement until every service of it has printed its initial
      values (target: within 15 s), and the monitor's peak RSS over its
      resting size meanwhile (target: below 96 MB).
  (hostile) the event server: the monitor's peak RSS over its resting size while a client
      sends never-ending chunked POSTs, a 400 MB NOTIFY, and 1,100
      connections trickle a request at 1 byte/s (target: below 64 MB each),
      and an honest device's next change printed after each.
  (hostile) descriptors: the monitor under `ulimit -n 256`, 1,000 idle
      connections held open to its event port (then each reopened as soon as
      the monitor closes it): how long each change of a followed device
      takes to be printed during the attack and after it (target: within
      3 s each).
"""

import argparse
import collections
import datetime
import http.client
import os
import re
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                "tests", "event-monitor"))

import harness  # noqa: E402
from gena_device import INITIAL, GenaDevice, huge_last_change, many_properties  # noqa: E402
from hostile_descriptions import HostileDescriptions  # noqa: E402
from mqtt_broker import Broker  # noqa: E402
from monitor_lib import (DATA_DIR, TIMESTAMP, CountingReader, Devices,  # noqa: E402
                         IdleConnections, SsdpWatch, listening_port, service_id,
                         start_fleet)

LINE = re.compile(rb"^(" + TIMESTAMP + rb")\|([^|]*)\|([^|]*)\|([^|]*)\|(.*)$")
FLOOD_VALUE = re.compile(rb"^(\d+) (\d+)$")


def epoch_us(stamp):
    """Microseconds since the epoch of a g_date_time_format_iso8601 stamp."""
    text = stamp.decode()
    text = re.sub(r"(Z|[+-]\d\d)$", lambda m: "+00:00" if m[1] == "Z" else m[1] + ":00", text)
    when = datetime.datetime.fromisoformat(text)
    return int(when.timestamp()) * 1000000 + when.microsecond


def rss_kib(pid, field="VmRSS"):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError("no " + field)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class LineReader:
    """Reads the monitor's event lines as they come; calls back per line."""

    def __init__(self, pipe, on_line):
        self._pipe = pipe
        self._on_line = on_line
        self.count = 0
        self.by_udn = collections.Counter()  # lines of each device
        self._thread = threading.Thread(target=self._pump, daemon=True)
        self._thread.start()

    def _pump(self):
        for raw in self._pipe:
            match = LINE.match(raw.rstrip(b"\n"))
            if match:
                self.count += 1
                self.by_udn[match.group(2)] += 1
                self._on_line(match)

    def join(self, timeout):
        self._thread.join(timeout)


_monitors = []
MONITOR = harness.built("src/event-monitor/upnp-event-monitor")

# The fleets of (b) and (ceiling) run on one family or both: IPv4 on lo;
# IPv6 on the link-local address of a veth end, its one address, for
# loopback carries no IPv6 multicast (Linux makes a route through lo a reject
# route), and GSSDP peers of a unique-local address miss each other's
# announcements (ff0e::c sent, ff05::c heard). Traffic between local
# addresses takes the loopback path all the same.
IPV6_INTERFACE, IPV6_PEER = "qmb6", "qmb6-peer"
ADDRESSES = {4: "127.0.0.1"}  # and 6, once the interface is there


def family_name(family):
    return ("IPv4 (127.0.0.1, lo)" if family == 4
            else "IPv6 (%s, link-local on a veth end)" % ADDRESSES[6])


def add_ipv6_interface():
    """The IPv6 fleets' interface, its link-local address alone; its peer
    without one, so that no other interface has an IPv6 network."""
    harness.add_veth(IPV6_INTERFACE, None, IPV6_PEER, None)
    subprocess.run(["ip", "link", "set", IPV6_PEER, "addrgenmode", "none"], check=True)
    subprocess.run(["ip", "-6", "addr", "flush", "dev", IPV6_PEER, "scope", "link"], check=True)
    ADDRESSES[6] = harness.wait_until(lambda: harness.interface_ipv6(IPV6_INTERFACE, "link"),
                                      "the link-local address of " + IPV6_INTERFACE)


def zoned(host):
    """A host to connect to from here: a link-local one with its zone."""
    if host.startswith("fe80:") and "%" not in host:
        return host + "%" + IPV6_INTERFACE
    return host


def family_args(family, families):
    """The monitor's -4 or -6 where the bench runs more than IPv4."""
    return [] if families == [4] else ["-%d" % family]


def fleet_watch(families):
    """The announcements on the fleets' addresses of families."""
    return SsdpWatch(["127.0.0.1"] if 4 in families else [],
                     [IPV6_INTERFACE] if 6 in families else [])


def family_devices(devices, families, ssdp, args=()):
    """One fixture process on the fleets' address of each family of families,
    not yet settled."""
    return Devices(devices, interfaces=("lo",) if 4 in families else (),
                   addresses=[(IPV6_INTERFACE, ADDRESSES[6])] if 6 in families else (),
                   settle=False, ssdp=ssdp, args=args)


def family_location(devices, index, family):
    """The description URL of a device on a family."""
    return next(url for url in devices.locations(index) if ("[" in url) == (family == 6))


class Ipv6GenaDevice(GenaDevice):
    """A GenaDevice found on IPv6 alone: announced on ff02::c of the IPv6
    fleets' interface, its description at [::1]."""

    def _ssdp_socket(self):
        self._index = socket.if_nametoindex(IPV6_INTERFACE)
        sock = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        sock.bind(("::", harness.SSDP_PORT))
        group = socket.inet_pton(socket.AF_INET6, "ff02::c")
        sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_JOIN_GROUP,
                        group + struct.pack("@I", self._index))
        sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_IF, self._index)
        return sock

    def _send(self, subscriber, values, connection=None, properties_body=None):
        # A link-local CALLBACK is reached with its zone from here.
        url = urllib.parse.urlsplit(subscriber.callback)
        subscriber.callback = url._replace(netloc="[%s]:%d" % (zoned(url.hostname),
                                                               url.port)).geturl()
        return super()._send(subscriber, values, connection, properties_body)

    def announce(self):
        if not self._servers:
            self.serve_on_ipv6()
        self._present = True
        self._ssdp.sendto(self._ssdp_lines("NOTIFY * HTTP/1.1", [
            "HOST: [FF02::C]:1900", "NT: upnp:rootdevice", "NTS: ssdp:alive"]),
            ("ff02::c", harness.SSDP_PORT, 0, self._index))


def gena_devices(udns, family, timeout):
    kind = Ipv6GenaDevice if family == 6 else GenaDevice
    return [kind(udn, timeout=timeout) for udn in udns]


def quiet_monitor(prefix=(), stderr=None, args=()):
    # prefix: a command that runs the monitor as its last act (exec).
    monitor = subprocess.Popen(list(prefix) + [MONITOR] + list(args), stdout=subprocess.PIPE,
                               stderr=stderr,
                               env=dict(os.environ, G_MESSAGES_DEBUG=""))
    _monitors.append(monitor)
    return monitor


def stop_monitors():
    """Ends every monitor that a failed run left behind."""
    for monitor in _monitors:
        if monitor.poll() is None:
            monitor.kill()
            monitor.wait()


def throughput(seconds, window, batch):
    udn = "uuid:bench-monitor-rate"
    with Devices([("triple", udn)]) as devices:
        # Read line by line from a pipe of our own, as the lines come.
        monitor = quiet_monitor()
        latencies = []
        seen = []

        def on_line(match):
            value = FLOOD_VALUE.match(match.group(5))
            if match.group(4) != b"Text" or not value:
                return
            sequence, stamp = value.groups()
            latencies.append(epoch_us(match.group(1)) - int(stamp))
            seen.append(int(sequence))
            if window:
                devices.process.send("ack %d" % int(sequence))

        reader = LineReader(monitor.stdout, on_line)
        wait_first_events(devices, reader)
        started = time.monotonic()
        devices.process.send("flood 0 %s Text %g %d %d" % (service_id("First"), seconds,
                                                          window, batch))
        devices.process.wait_for(re.compile(rb"ok flood \d+"), timeout=seconds + harness.DEADLINE)
        sent = int(re.findall(rb"ok flood (\d+)", devices.process.stdout)[-1])
        harness.wait_until(lambda: len(seen) >= sent, "all %d flood lines" % sent,
                           timeout=harness.DEADLINE * 5)
        elapsed = time.monotonic() - started
        cpu = cpu_seconds(monitor.pid), cpu_seconds(devices.process.proc.pid)
        monitor.send_signal(signal.SIGTERM)
        monitor.wait(harness.DEADLINE)
        reader.join(5)

    latencies.sort()
    missing = sent - len(set(seen))
    print("(a) one variable, %g s flood, %s, %d value%s per event message:" % (
        seconds, "window %d" % window if window else "no window", batch,
        "s" if batch > 1 else ""))
    print("    %d values sent, %d lines, %d missing; %.0f lines/s" % (
        sent, len(seen), missing, len(seen) / elapsed))
    print("    CPU: monitor %.1f s, device %.1f s" % cpu)
    print("    NOTIFY-to-line latency: median %.2f ms, p99 %.2f ms, max %.2f ms" % (
        statistics.median(latencies) / 1000, latencies[int(len(latencies) * 0.99)] / 1000,
        latencies[-1] / 1000))


def wait_first_events(devices, reader):
    """Changes a variable until the monitor on our pipe prints it: a line of
    this device, not one of another device that came late."""
    udn = devices.devices[0][1].encode()
    before = reader.by_udn[udn]
    rounds = iter(range(1, 1 << 30))

    def printed():
        devices.set(0, "First", "Count", "sync-%d" % next(rounds))
        end = time.monotonic() + 1
        while time.monotonic() < end:
            if reader.by_udn[udn] > before:
                return True
            time.sleep(0.01)
        return False

    harness.wait_until(printed, "the monitor's first line", interval=0)


# Many devices: every service subscribed, and printing, this soon after the
# monitor's start.
TARGET_MANY_S = 30


def verdict(met):
    return "met" if met else "NOT MET"


def many_devices(count, per_fixture, answers, families, rounds):
    """(b): count devices, per_fixture of them in each fixture process.

    One process serves all its devices from one HTTP port, and the HTTP
    client library in the monitor keeps only a few connections open to one
    host and port; devices on a network each have their own. answers: how
    the fixtures answer searches (fixture-device --search-answers). With
    more than one family the fixtures serve each of them, and the monitor
    (with -4 or -6) follows one family at a time, in turn, for rounds rounds.
    """
    services = ("First", "Second", "Third")
    print("(b) %d devices with %d services each, %d devices per fixture process, "
          "searches answered %s, on %s:" % (
              count, len(services), per_fixture,
              "within their MX" if answers == "library" else "all at once",
              " and ".join(family_name(family) for family in families)))
    began = time.monotonic()
    fixtures = []
    ssdp = fleet_watch(families)
    runs = {family: [] for family in families}
    try:
        for first in range(0, count, per_fixture):
            fixtures.append(family_devices([("triple", "uuid:bench-monitor-%04d" % i)
                                            for i in range(first, min(first + per_fixture, count))],
                                           families, ssdp, args=["--search-answers", answers]))
        for devices in fixtures:
            devices.settle(timeout=harness.DEADLINE * 3)
        print("    fixtures announced in %.1f s" % (time.monotonic() - began))
        for _ in range(rounds if len(families) > 1 else 1):
            for family in families:
                if len(families) > 1:
                    print("  %s, load average %s:" % (family_name(family), load_average()))
                runs[family].append(measure_many(fixtures, services,
                                                 family_args(family, families)))
    finally:
        for devices in fixtures:
            devices.stop()
        ssdp.close()
    if len(families) > 1:
        print_startup_medians(runs)


def print_startup_medians(runs):
    """The medians of (b)'s start-up figures of each family, and IPv6's over IPv4's."""
    def median(family, field):
        values = [getattr(run, field) for run in runs[family]]
        return None if None in values else statistics.median(values)
    print("  medians of %d rounds:" % len(runs[4]))
    for family in sorted(runs):
        if median(family, "initial_s") is None:
            print("    %s: a round never printed every initial value" % family_name(family))
            continue
        print("    %s: every initial value %.2f s, peak RSS %d KiB, CPU %.2f s until then" % (
            family_name(family), median(family, "initial_s"), median(family, "peak_kib"),
            median(family, "cpu_s")))
    initial4, initial6 = median(4, "initial_s"), median(6, "initial_s")
    if initial4 and initial6:
        print("    IPv6 against IPv4: start-up %.2f times, peak RSS %.2f times, CPU %.2f times" % (
            initial6 / initial4, median(6, "peak_kib") / median(4, "peak_kib"),
            median(6, "cpu_s") / median(4, "cpu_s")))


def udp_receive_errors():
    """The namespace's UDP RcvbufErrors of both families: every socket's,
    the fixtures' too."""
    with open("/proc/net/snmp") as snmp:
        names, values = [line.split()[1:] for line in snmp if line.startswith("Udp:")]
    errors = int(values[names.index("RcvbufErrors")])
    with open("/proc/net/snmp6") as snmp6:
        errors += sum(int(line.split()[1]) for line in snmp6
                      if line.startswith("Udp6RcvbufErrors"))
    return errors


def udp_sockets(pid):
    """(local address, receive buffer, datagrams dropped) of each of the
    process's UDP sockets, as ss shows them."""
    out = subprocess.run(["ss", "-uamnp"], capture_output=True, text=True, check=True).stdout
    # A socket's memory figures are on a line of their own, indented.
    rows = re.sub(r"\n\s+(?=skmem:)", " ", out).splitlines()
    found = []
    for row in rows:
        if "pid=%d," % pid not in row:
            continue
        memory = re.search(r"skmem:\(([^)]*)\)", row)
        fields = dict(re.match(r"([a-z]+)(\d+)", item).groups()
                      for item in memory.group(1).split(",")) if memory else {}
        found.append((row.split()[3], int(fields.get("rb", 0)), int(fields.get("d", 0))))
    return found


def evented_variables(scpd="probe-scpd.xml"):
    """The evented variables of a service description of the fixtures."""
    with open(os.path.join(DATA_DIR, scpd)) as description:
        return re.findall(r'sendEvents="yes"><name>([^<]+)</name>', description.read())


# What (b) measured of one monitor's start: the time until every initial
# value was printed, and its peak RSS and CPU until then (None: never).
StartupFigures = collections.namedtuple("StartupFigures", "initial_s peak_kib cpu_s")


def measure_many(fixtures, services, args=()):
    errors_before = udp_receive_errors()
    marks = [devices.mark() for devices in fixtures]
    monitor = quiet_monitor(args=args)
    started = time.monotonic()
    harness.wait_until(lambda: _catches_signals(monitor.pid), "the monitor to start")
    time.sleep(0.2)
    base = rss_kib(monitor.pid)
    lines = {}
    variables = set()
    total = sum(len(devices.devices) for devices in fixtures) * len(services)
    total_variables = total * len(evented_variables())
    initial = []  # the StartupFigures, once every variable has printed

    def on_line(match):
        lines.setdefault((match.group(2), match.group(3)), match.group(5))
        variables.add((match.group(2), match.group(3), match.group(4)))
        if len(variables) == total_variables and not initial:
            initial.append(StartupFigures(time.monotonic() - started,
                                          rss_kib(monitor.pid, "VmHWM"),
                                          cpu_seconds(monitor.pid)))

    reader = LineReader(monitor.stdout, on_line)
    query = re.compile(rb"^query (\d+) (\S+) Text$", re.M)

    def subscriptions_now():
        return sum(len(set(query.findall(devices.process.stdout[mark:])))
                   for devices, mark in zip(fixtures, marks))

    deadline = time.monotonic() + harness.DEADLINE * 5
    subscribed_after = live = None
    try:
        harness.wait_until(lambda: subscriptions_now() >= total, "every service subscribed",
                           timeout=harness.DEADLINE * 5)
        subscribed_after = time.monotonic() - started
    except AssertionError:
        pass
    # Subscribed is not yet printing: the introspection may still run.
    # A change on every service, again until each has printed one.
    while subscribed_after and time.monotonic() < deadline:
        waiting = [(devices, i, s) for devices in fixtures
                   for i in range(len(devices.devices)) for s in services
                   if (devices.udn(i).encode(), service_id(s).encode()) not in lines]
        if not waiting:
            live = time.monotonic() - started
            break
        for devices, i, s in waiting:
            devices.set(i, s, "Count", "live")
        time.sleep(0.2)
    while not initial and time.monotonic() < deadline:
        time.sleep(0.05)
    after = rss_kib(monitor.pid)
    sockets = udp_sockets(monitor.pid)
    monitor.send_signal(signal.SIGTERM)
    monitor.wait(harness.DEADLINE)
    reader.join(5)
    errors = udp_receive_errors() - errors_before
    subscriptions = subscriptions_now()
    printing = sum(1 for devices in fixtures for i in range(len(devices.devices))
                   for s in services if (devices.udn(i).encode(), service_id(s).encode()) in lines)
    for what, seconds, done in (("subscribed", subscribed_after, subscriptions),
                                ("printing  ", live, printing)):
        print("    every service %s %s (target < %d s): %s" % (
            what, "%.2f s after the monitor started" % seconds if seconds
            else "never: %d of %d after %.0f s" % (done, total, harness.DEADLINE * 5),
            TARGET_MANY_S, verdict(seconds is not None and seconds < TARGET_MANY_S)))
    figures = initial[0] if initial else StartupFigures(None, None, None)
    print("    every initial value (%d) printed %s" % (
        total_variables, "%.2f s after the monitor started; peak RSS %d KiB and CPU %.2f s "
        "until then" % figures if initial
        else "never: %d after %.0f s" % (len(variables), harness.DEADLINE * 5)))
    held = subscriptions // len(services)
    print("    RSS %d KiB at start, %d KiB holding %d services of %d devices: %.1f KiB per "
          "service, %.1f KiB per device" % (base, after, subscriptions, held,
                                            (after - base) / max(subscriptions, 1),
                                            (after - base) / max(held, 1)))
    print("    UDP receive-buffer errors (RcvbufErrors) in the namespace during the run: %d;"
          " the monitor's own sockets dropped %d" % (errors, sum(d for _, _, d in sockets)))
    print("    the monitor's UDP sockets: %s" % ", ".join(
        "%s %d KiB buffer, %d dropped" % (address, rb // 1024, dropped)
        for address, rb, dropped in sockets))
    return figures


def soak(messages, step=10000):
    """100,000 event messages from one device; RssAnon after every step lines."""
    udn = "uuid:bench-monitor-soak"
    with Devices([("triple", udn)]) as devices:
        monitor = quiet_monitor()
        samples = []
        printed = [0]

        def on_line(match):
            value = FLOOD_VALUE.match(match.group(5))
            if match.group(4) != b"Text" or not value:
                return
            printed[0] += 1
            # One message in flight: the next once this one is printed.
            devices.process.send("ack %d" % int(value.group(1)))
            if printed[0] % step == 0:
                samples.append((printed[0], rss_kib(monitor.pid, "RssAnon")))

        reader = LineReader(monitor.stdout, on_line)
        wait_first_events(devices, reader)
        started = time.monotonic()
        start_rss = rss_kib(monitor.pid, "RssAnon")
        devices.process.send("flood 0 %s Text %d 1 1 %d" % (service_id("First"), 3600, messages))
        harness.wait_until(lambda: printed[0] >= messages, "%d soak lines" % messages,
                           timeout=harness.DEADLINE * 30, interval=0.2)
        elapsed = time.monotonic() - started
        fds = len(os.listdir("/proc/%d/fd" % monitor.pid))
        monitor.send_signal(signal.SIGTERM)
        monitor.wait(harness.DEADLINE)
        reader.join(5)
    print("(soak) %d event messages from one device in %.1f s (%.0f/s):" % (
        messages, elapsed, messages / elapsed))
    print("    RssAnon before %d KiB; after each %d lines: %s" % (
        start_rss, step, ", ".join("%d" % kib for _, kib in samples)))
    first, last = samples[0], samples[-1]
    per_step = (last[1] - first[1]) / ((last[0] - first[0]) / step)
    print("    growth after the first %d: %.1f KiB per %d messages (target < 50 KB); "
          "%d open descriptors at the end" % (first[0], per_step, step, fds))


def wide_description(services):
    """A device template with this many services, each with URLs of its own."""
    entries = "".join(
        "<service><serviceType>urn:example-org:service:Probe:1</serviceType>"
        "<serviceId>urn:example-org:serviceId:S%d</serviceId>"
        "<SCPDURL>/probe-scpd.xml</SCPDURL>"
        "<controlURL>/@KEY@/S%d/control</controlURL>"
        "<eventSubURL>/@KEY@/S%d/event</eventSubURL></service>" % (i, i, i)
        for i in range(services))
    return ('<?xml version="1.0" encoding="utf-8"?>'
            '<root xmlns="urn:schemas-upnp-org:device-1-0">'
            '<specVersion><major>1</major><minor>0</minor></specVersion><device>'
            '<deviceType>urn:example-org:device:WideDevice:1</deviceType>'
            '<friendlyName>Wide Fixture</friendlyName><manufacturer>quillmesh tests</manufacturer>'
            '<modelName>WideDevice</modelName><UDN>@UDN@</UDN>'
            '<serviceList>%s</serviceList></device></root>' % entries)


def wide(what, devices_spec, services_per_device, templates=None):
    """Time until every service of one fixture process printed a line."""
    # Announced without pauses: 1,000 services are 1,000 SSDP resources.
    with Devices(devices_spec, templates=templates, settle=False,
                 args=["--message-delay", "0"]) as devices:
        # A device with many services takes long to announce them all.
        began = time.monotonic()
        devices.settle(timeout=harness.DEADLINE * 10)
        print("    fixture announced in %.1f s" % (time.monotonic() - began))
        total = len(devices_spec) * services_per_device
        seen = set()
        done = threading.Event()

        def on_line(match):
            seen.add((match.group(2), match.group(3)))
            if len(seen) >= total:
                done.set()

        monitor = quiet_monitor()
        started = time.monotonic()
        reader = LineReader(monitor.stdout, on_line)
        peak = [0, 0]  # connections made, taken

        def sample():
            while not done.is_set() and monitor.poll() is None:
                try:
                    made, taken = _connections_to(monitor.pid)
                    peak[0] = max(peak[0], made)
                    peak[1] = max(peak[1], taken)
                except OSError:
                    return
                time.sleep(0.02)

        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        done.wait(harness.DEADLINE * 5)
        elapsed = time.monotonic() - started
        done.set()
        sampler.join(5)
        conns = _connections_to(monitor.pid)
        monitor.send_signal(signal.SIGTERM)
        monitor.wait(harness.DEADLINE)
        reader.join(5)
    print("(wide) %s: %d of %d services printed their initial values %s" % (
        what, len(seen), total,
        "after %.2f s (target < 10 s)" % elapsed if len(seen) >= total
        else "(gave up after %.0f s)" % elapsed))
    print("    the monitor's TCP connections at most: %d of its own (HTTP client), %d taken "
          "by its event server; %d and %d at the end" % ((peak[0], peak[1]) + conns))


def _connections_to(pid):
    """The process's established TCP connections: (made by it, taken by its server)."""
    mine = harness.tcp_rows(pid)
    listening = {row[1].split(":")[1] for row in mine if row[3] == "0A"}
    established = [row for row in mine if row[3] == "01"]
    taken = sum(1 for row in established if row[1].split(":")[1] in listening)
    return len(established) - taken, taken


def wide_runs(services, devices):
    wide("one device with %d services" % services, [("wide", "uuid:bench-monitor-wide")],
         services, templates={"wide": wide_description(services)})
    wide("%d devices with 3 services behind one port" % devices,
         [("triple", "uuid:bench-monitor-port-%04d" % i) for i in range(devices)], 3)


# The ceiling: against the least a receiver can do, measured in the same run.
TARGET_RATE_RATIO = 0.9
TARGET_GROWTH_KB = 50
WARM_LINES = 10000


class DeviceKind(collections.namedtuple("DeviceKind", "name cpu_ratio p99_ms p99_what")):
    """The targets for one kind of device: CPU per message at most cpu_ratio
    times the minimal receiver's, the p99 of p99_what below p99_ms."""


FIXTURE = DeviceKind("fixture devices (GUPnP: head and body in two writes, paced)", 2.0, 10,
                     "send to line")
ONE_WRITE = DeviceKind("one-write devices (each NOTIFY one write on a connection of its own, "
                       "the status line read, closed)", 1.5, 2, "send to status line")

# What one run of a receiver measured.
RunFigures = collections.namedtuple(
    "RunFigures", "rate cpu_ms core p50_ms p99_ms growth missing repeated answer_p99_ms")


def build_bench_program(name):
    """One of the bench's C programs, compiled from bench/NAME.c."""
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), name + ".c")
    binary = os.path.join(tempfile.mkdtemp(prefix="bench-monitor-"), name)
    subprocess.run(["cc", "-O2", "-Wall", "-Wextra", "-o", binary, source], check=True)
    return binary


def gena_request(location, method, path, headers):
    """(status, SID) of a SUBSCRIBE or UNSUBSCRIBE sent to a fixture device."""
    url = urllib.parse.urlsplit(location)
    connection = http.client.HTTPConnection(zoned(url.hostname), url.port,
                                            timeout=harness.DEADLINE)
    try:
        # The Host as the URL has it: no zone.
        connection.request(method, path, headers=dict(headers, Host=url.netloc))
        answer = connection.getresponse()
        answer.read()
        return answer.status, answer.getheader("SID")
    finally:
        connection.close()


def ceiling(seconds, counts, rounds, kinds, families):
    """Per fleet of devices: the minimal receiver, then the monitor, fed alike,
    in turn for some rounds: the machine's pace drifts from minute to minute,
    so each round's ratio is of two runs side by side, and the median counts.
    Each family's fleet follows the other's, the receivers on its address."""
    print("(ceiling) devices each with one event message in flight, %g s each, the minimal "
          "receiver (epoll, accept, read, 200, close, a line) and the monitor in turn, "
          "%d rounds, on %s; load average %s:" % (
              seconds, rounds, " then ".join(family_name(family) for family in families),
              load_average()))
    receiver = build_bench_program("minimal-receiver")
    sender = build_bench_program("one-write-device")
    for kind in kinds:
        print("  %s:" % kind.name)
        for count in counts:
            for family in families:
                args = family_args(family, families)
                if kind is FIXTURE:
                    pairs = fixture_ceiling(seconds, count, rounds, receiver, family, args)
                else:
                    pairs = one_write_ceiling(seconds, count, rounds, receiver, sender, family,
                                              args)
                print_ceiling(kind, count, pairs,
                              ", " + family_name(family) if len(families) > 1 else "")
    print("  load average after: %s" % load_average())


def load_average():
    with open("/proc/loadavg") as loadavg:
        return " ".join(loadavg.read().split()[:3])


def fixture_ceiling(seconds, count, rounds, receiver, family=4, args=()):
    ssdp = fleet_watch([family])
    fleet = [family_devices([("triple", "uuid:bench-monitor-ceiling-%02d" % i)], [family], ssdp)
             for i in range(count)]
    pairs = []
    try:
        for devices in fleet:
            devices.settle()
        for _ in range(rounds):
            least = receiver_run(seconds, fleet, receiver, family)
            pairs.append((least, monitor_run(seconds, fleet, args)))
    finally:
        for devices in fleet:
            devices.stop()
        ssdp.close()
    return pairs


def print_ceiling(kind, count, pairs, where=""):
    print("    %d device%s%s:" % (count, "s" if count > 1 else "", where))
    for least, ours in pairs:
        for name, row in (("minimal receiver", least), ("upnp-event-monitor", ours)):
            answer = (", answer p99 %.2f ms" % row.answer_p99_ms
                      if row.answer_p99_ms is not None else "")
            print("      %-18s %7.0f messages/s, %.3f ms CPU per message (%3.0f%% of a core), "
                  "line p50 %.2f ms, p99 %.2f ms%s" % (name, row.rate, row.cpu_ms, row.core,
                                                       row.p50_ms, row.p99_ms, answer))
    rates = [ours.rate / least.rate for least, ours in pairs]
    cpus = [ours.cpu_ms / least.cpu_ms for least, ours in pairs]
    rate, cpu = statistics.median(rates), statistics.median(cpus)
    print("      messages/s %.2f of the minimal receiver's, median of %s (target >= %.1f: %s); "
          "CPU per message %.2f times its, median of %s (target <= %g: %s)" % (
              rate, "/".join("%.2f" % r for r in rates), TARGET_RATE_RATIO,
              verdict(rate >= TARGET_RATE_RATIO), cpu, "/".join("%.2f" % c for c in cpus),
              kind.cpu_ratio, verdict(cpu <= kind.cpu_ratio)))
    worst_p99 = max(ours.answer_p99_ms if ours.answer_p99_ms is not None else ours.p99_ms
                    for _, ours in pairs)
    growth = max((o.growth for _, o in pairs if o.growth is not None), default=None)
    print("      the monitor's p99 %s, worst round, %.2f ms (target < %g ms: %s); "
          "RssAnon %s" % (
              kind.p99_what, worst_p99, kind.p99_ms, verdict(worst_p99 < kind.p99_ms),
              "growth, most of a round, %.1f KB per 10,000 messages after the first %d "
              "(target < %d KB: %s)" % (
                  growth, WARM_LINES, TARGET_GROWTH_KB, verdict(growth < TARGET_GROWTH_KB))
              if growth is not None else "not measured: fewer than %d messages" % (
                  2 * WARM_LINES)))
    missing = sum(o.missing for _, o in pairs)
    repeated = sum(o.repeated for _, o in pairs)
    print("      values sent and not printed: %d, printed twice or out of order: %d "
          "(target 0: %s)" % (missing, repeated, verdict(missing == 0 and repeated == 0)))


def receiver_run(seconds, fleet, binary, family=4):
    receiver = subprocess.Popen([binary, zoned(ADDRESSES[family])], stdout=subprocess.PIPE)
    _monitors.append(receiver)
    port = int(receiver.stdout.readline().split()[1])
    callback = "<http://%s:%d/event>" % (harness.url_host(ADDRESSES[family]), port)
    flood = Flood(receiver)
    subscriptions = []
    try:
        for devices in fleet:
            location = family_location(devices, 0, family)
            status, sid = gena_request(location, "SUBSCRIBE", "/d0/First/event", {
                "CALLBACK": callback, "NT": "upnp:event", "TIMEOUT": "Second-1800"})
            assert status == 200 and sid, "SUBSCRIBE answered %s" % status
            subscriptions.append((location, sid))
        # The initial event message of each.
        harness.wait_until(lambda: flood.reader.count >= len(fleet), "the initial events")
        return flood.run(fleet, seconds)
    finally:
        for location, sid in subscriptions:
            gena_request(location, "UNSUBSCRIBE", "/d0/First/event", {"SID": sid})
        receiver.kill()
        receiver.wait()


def monitor_run(seconds, fleet, args=(), floods=None):
    # floods: where the Flood goes, for its sent and span.
    monitor = quiet_monitor(args=args)
    flood = Flood(monitor, rss=True)
    if floods is not None:
        floods.append(flood)
    for devices in fleet:
        wait_first_events(devices, flood.reader)
    try:
        return flood.run(fleet, seconds)
    finally:
        monitor.send_signal(signal.SIGTERM)
        monitor.wait(harness.DEADLINE)
        flood.reader.join(5)


def one_write_ceiling(seconds, count, rounds, receiver, sender, family=4, args=()):
    """The devices are GenaDevices for discovery and subscription; each one's
    flood comes from a one-write-device process of its own (sender)."""
    devices = gena_devices(["uuid:bench-monitor-one-write-%02d" % i for i in range(count)],
                           family, timeout=3600)
    pairs = []
    try:
        for _ in range(rounds):
            least = one_write_receiver_run(seconds, count, receiver, sender, family)
            pairs.append((least, one_write_monitor_run(seconds, devices, sender, args)))
    finally:
        for device in devices:
            device.stop()
    return pairs


def one_write_receiver_run(seconds, count, binary, sender, family=4):
    receiver = subprocess.Popen([binary, zoned(ADDRESSES[family])], stdout=subprocess.PIPE)
    _monitors.append(receiver)
    port = int(receiver.stdout.readline().split()[1])
    try:
        flood = Flood(receiver)
        return flood.run_one_write(sender, [(ADDRESSES[family], port, "/event", "uuid:-")] * count,
                                   seconds)
    finally:
        receiver.kill()
        receiver.wait()


def one_write_monitor_run(seconds, devices, sender, args=()):
    known = {device: set(device.live_sids()) for device in devices}
    monitor = quiet_monitor(args=args)
    flood = Flood(monitor, rss=True)
    try:
        # Subscribed anew, the initial values printed.
        for device in devices:
            harness.wait_until(lambda: set(device.live_sids()) - known[device] and
                               flood.reader.by_udn[device.udn.encode()] > 0,
                               "the initial values of " + device.udn)
        targets = [device.callback(min(set(device.live_sids()) - known[device]))
                   for device in devices]
        return flood.run_one_write(sender, targets, seconds)
    finally:
        monitor.send_signal(signal.SIGTERM)
        monitor.wait(harness.DEADLINE)
        flood.reader.join(5)


ONE_WRITE_RESULT = re.compile(r"sent (\d+) answered (\d+) failed (\d+) first_us (\d+) "
                              r"last_us (\d+)\nlatencies(.*)")


# The one-write device's steps of latency.
ONE_WRITE_STEP_US = 10


def percentile_ms(steps, share):
    """The share's percentile of a histogram {µs: count} of the one-write
    devices, in ms: the upper end of its step."""
    total = sum(steps.values())
    seen = 0
    for us in sorted(steps):
        seen += steps[us]
        if seen >= share * total:
            return (us + ONE_WRITE_STEP_US) / 1000
    return 0.0


class Flood:
    """The flood lines of one receiver: when printed, how late, and (rss) the
    RssAnon after the first WARM_LINES."""

    def __init__(self, process, rss=False):
        self.process = process
        self.latencies = []
        self.window = {}
        self.warm_rss = None
        self.last = {}  # the last value of each device
        self.repeated = 0  # values printed again, or out of order
        self.skipped = 0  # values not printed
        self._rss = rss
        self.reader = LineReader(process.stdout, self._on_line)

    def _on_line(self, match):
        value = FLOOD_VALUE.match(match.group(5))
        if match.group(4) != b"Text" or not value:
            return
        at = epoch_us(match.group(1))
        self.latencies.append(at - int(value.group(2)))
        # Each device's values come in order, each once: a receiver that
        # printed one twice or lost one must show it.
        sequence = int(value.group(1))
        last = self.last.get(match.group(2), -1)
        if match.group(2) == b"-":
            pass  # the minimal receiver does not name the device
        elif sequence <= last:
            self.repeated += 1
        else:
            self.skipped += sequence - last - 1
            self.last[match.group(2)] = sequence
        self.window.setdefault("first", at)
        self.window["last"] = at
        if self._rss and len(self.latencies) == WARM_LINES:
            self.warm_rss = rss_kib(self.process.pid, "RssAnon")

    def _begin(self):
        # The values printed so far were the initial ones, of the flood before:
        # neither their lateness nor their time counts (the monitor's come
        # while it still subscribes to the other devices).
        self.latencies.clear()
        self.last.clear()
        self.window.clear()
        return cpu_seconds(self.process.pid), time.monotonic()

    def _end(self, sent, cpu_before, elapsed, rate, answer_p99_ms):
        try:
            harness.wait_until(lambda: len(self.latencies) - self.repeated >= sent,
                               "all %d flood lines" % sent, timeout=harness.DEADLINE * 3)
        except AssertionError:
            pass  # told as values not printed
        cpu = cpu_seconds(self.process.pid) - cpu_before
        growth = None
        if self.warm_rss is not None and sent >= 2 * WARM_LINES:
            growth = ((rss_kib(self.process.pid, "RssAnon") - self.warm_rss) * 1.024 /
                      ((sent - WARM_LINES) / 10000))
        latencies = sorted(self.latencies)
        span = (self.window["last"] - self.window["first"]) / 1e6
        self.sent, self.span = sent, span
        if rate is None:
            rate = sent / span
        return RunFigures(rate, 1000 * cpu / sent, 100 * cpu / elapsed,
                          statistics.median(latencies) / 1000,
                          latencies[int(len(latencies) * 0.99)] / 1000, growth,
                          sent - (len(self.latencies) - self.repeated), self.repeated,
                          answer_p99_ms)

    def run(self, fleet, seconds):
        """The fixture devices' flood: its RunFigures."""
        answers = re.compile(rb"^answers", re.M)
        before = [len(answers.findall(d.process.stdout)) for d in fleet]
        cpu_before, started = self._begin()
        for devices in fleet:
            devices.process.send("flood-answered 0 %s Text %g" % (service_id("First"), seconds))
        for devices, seen in zip(fleet, before):
            devices.process.wait_for(lambda data, seen=seen: len(answers.findall(data)) > seen,
                                     timeout=seconds + harness.DEADLINE)
        elapsed = time.monotonic() - started
        sent = sum(int(re.findall(rb"ok flood (\d+)", d.process.stdout)[-1]) for d in fleet)
        return self._end(sent, cpu_before, elapsed, None, None)

    def run_one_write(self, sender, targets, seconds):
        """A one-write-device process for each (host, port, path, SID), started
        together: its RunFigures, the rate and the answers' p99 as the devices
        saw them."""
        senders = [subprocess.Popen([sender, zoned(host), str(port), path, sid, "%g" % seconds],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
                   for host, port, path, sid in targets]
        _monitors.extend(senders)
        cpu_before, started = self._begin()
        for process in senders:
            process.stdin.write("go\n")
            process.stdin.flush()
        results = [ONE_WRITE_RESULT.search(process.communicate(
            timeout=seconds + harness.DEADLINE)[0]) for process in senders]
        elapsed = time.monotonic() - started
        assert None not in results, "a one-write device did not tell its figures"
        sent = sum(int(result[1]) for result in results)
        answered = sum(int(result[2]) for result in results)
        failed = sum(int(result[3]) for result in results)
        if failed:
            print("      %d of %d NOTIFYs not answered 200" % (failed, sent))
        span_us = max(int(r[5]) for r in results) - min(int(r[4]) for r in results)
        steps = collections.Counter()
        for result in results:
            for item in result[6].split():
                us, count = item.split(":")
                steps[int(us)] += int(count)
        return self._end(sent, cpu_before, elapsed, answered / (span_us / 1e6),
                         percentile_ms(steps, 0.99))


# Messages per second through the broker, beside standard output alone.
TARGET_MQTT_RATIO = 0.8


class BrokerCount:
    """The flood values a subscriber of the broker gets, as they come."""

    def __init__(self, broker, topics):
        self.times = []
        self.process = subprocess.Popen(
            ["mosquitto_sub"] + broker._client_args() + ["-t", topics, "-F", "%p"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        _monitors.append(self.process)
        self._thread = threading.Thread(target=self._pump, daemon=True)
        self._thread.start()

    def _pump(self):
        for raw in self.process.stdout:
            if FLOOD_VALUE.match(raw.rstrip(b"\n")):
                self.times.append(time.monotonic())

    def settled_count(self):
        """How many came, once no more have come for a second."""
        while True:
            count = len(self.times)
            time.sleep(1)
            if len(self.times) == count:
                return count

    def stop(self):
        self.process.kill()
        self.process.wait()


def mqtt_rate(seconds, count, rounds):
    """(mqtt) count device processes flood the monitor, printing alone and
    with --mqtt in turn: messages per second on standard output, and through
    the broker (what its subscriber got)."""
    print("(mqtt) %d devices each with one event message in flight, %g s each, the monitor "
          "printing alone and with --mqtt to a local mosquitto in turn, %d rounds:"
          % (count, seconds, rounds))
    broker = Broker()
    counter = BrokerCount(broker, "bench/+/+/Text")
    ssdp = SsdpWatch(["127.0.0.1"])
    fleet = [Devices([("triple", "uuid:bench-monitor-mqtt-%02d" % i)], settle=False, ssdp=ssdp)
             for i in range(count)]
    ratios = []
    try:
        for devices in fleet:
            devices.settle()
        for _ in range(rounds):
            alone = monitor_run(seconds, fleet)
            mark = len(counter.times)
            floods = []
            published = monitor_run(seconds, fleet, ["--mqtt", broker.url(prefix="bench")],
                                    floods)
            # What the broker's subscriber got of the flood, over the time
            # the monitor took to print it (the rest was coalesced).
            received = counter.settled_count() - mark
            through = min(received, floods[0].sent) / floods[0].span
            ratios.append(through / alone[0])
            print("      standard output alone %7.0f messages/s; with --mqtt %7.0f on standard "
                  "output, %7.0f through the broker (%.2f; %d of %d values reached its "
                  "subscriber)" % (alone[0], published[0], through, ratios[-1], received,
                                   floods[0].sent))
    finally:
        for devices in fleet:
            devices.stop()
        ssdp.close()
        counter.stop()
        broker.stop()
    ratio = statistics.median(ratios)
    print("      messages/s through the broker %.2f of standard output's alone, median of %s "
          "(target >= %.1f: %s)" % (ratio, "/".join("%.2f" % r for r in ratios),
                                    TARGET_MQTT_RATIO, verdict(ratio >= TARGET_MQTT_RATIO)))


def mqtt_many(count, per_fixture):
    """(mqtt) count devices with three services each, then the monitor with
    --mqtt --quiet: the time until the broker retains a status for every
    device and a value for every service, and the monitor's peak RSS."""
    services = ("First", "Second", "Third")
    print("(mqtt) %d devices with %d services each, %d per fixture process, the monitor with "
          "--mqtt --quiet:" % (count, len(services), per_fixture))
    broker = Broker()
    ssdp = SsdpWatch(["127.0.0.1"])
    fixtures = []
    try:
        start_fleet(fixtures, count, per_fixture, "uuid:bench-monitor-%04d", ssdp)
        wanted = {}
        for devices in fixtures:
            for i in range(len(devices.devices)):
                wanted["bench/%s/status" % devices.udn(i)] = None
                for s in services:
                    wanted["bench/%s/%s/Count" % (devices.udn(i), service_id(s))] = (devices, i, s)
        monitor = quiet_monitor(args=["--quiet", "--mqtt", broker.url(prefix="bench")])
        started = time.monotonic()
        whole = None
        with PeakRss(monitor.pid) as peak:
            while time.monotonic() < started + harness.DEADLINE * 5:
                retained = broker.retained("bench/#")
                missing = [topic for topic in wanted if topic not in retained]
                if not missing:
                    whole = time.monotonic() - started
                    break
                # A change on every service whose value is not there yet.
                for topic in missing:
                    if wanted[topic] is not None:
                        devices, i, s = wanted[topic]
                        devices.set(i, s, "Count", "live")
            retained = broker.retained("bench/#")
        monitor.send_signal(signal.SIGTERM)
        monitor.wait(harness.DEADLINE)
        print("    every retained topic (%d) on the broker %s (target < %d s): %s" % (
            len(wanted), "%.2f s after the monitor started" % whole if whole else
            "never: %d after %.0f s" % (sum(t in retained for t in wanted), harness.DEADLINE * 5),
            TARGET_MANY_S, verdict(whole is not None and whole < TARGET_MANY_S)))
        print("    the monitor's peak RSS %d KiB; %d topics retained in all" % (
            peak.peak, len(retained)))
    finally:
        for devices in fixtures:
            devices.stop()
        ssdp.close()
        broker.stop()


class PeakRss:
    """Samples a process's VmRSS every 10 ms while it is used as a context."""

    def __init__(self, pid):
        self.pid = pid
        self.peak = 0
        self._done = threading.Event()

    def _sample(self):
        while not self._done.is_set():
            self.peak = max(self.peak, rss_kib(self.pid))
            time.sleep(0.01)

    def __enter__(self):
        self._thread = threading.Thread(target=self._sample, daemon=True)
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._done.set()
        self._thread.join(5)


def push_body(port, head, chunked, seconds):
    """Sends a body after the head until the server closes or time is up."""
    import socket
    block = b"x" * 65536
    piece = (b"%x\r\n" % len(block)) + block + b"\r\n" if chunked else block
    end = time.monotonic() + seconds
    sent = 0
    with socket.create_connection(("127.0.0.1", port)) as sock:
        sock.sendall(head)
        try:
            while time.monotonic() < end:
                sock.sendall(piece)
                sent += len(block)
        except OSError:
            pass
    return sent


def trickle(port, count, seconds):
    """count connections sending a request head at 1 byte/s; how many the monitor closed."""
    import socket
    socks = []
    for _ in range(count):
        socks.append(socket.create_connection(("127.0.0.1", port)))
        if len(socks) % 8 == 0:
            time.sleep(0.005)  # the server's listen queue is short
    head = b"NOTIFY / HTTP/1.1\r\nHost: h\r\nX-Slow: " + b"y" * 200
    closed = set()
    began = time.monotonic()
    for n in range(int(seconds)):
        for sock in socks:
            if sock not in closed:
                try:
                    sock.send(head[n:n + 1])
                except OSError:
                    closed.add(sock)
        time.sleep(max(0, began + n + 1 - time.monotonic()))
    for sock in socks:
        sock.close()
    return len(closed)


def hostile_server(seconds):
    udn = "uuid:bench-monitor-hostile"
    with Devices([("triple", udn)]) as devices:
        monitor = quiet_monitor()
        reader = LineReader(monitor.stdout, lambda match: None)
        wait_first_events(devices, reader)
        port = listening_port(monitor.pid)
        time.sleep(1)
        rest = rss_kib(monitor.pid)
        print("(hostile) resting RSS %d KiB; peak above it, and the honest device after:" % rest)
        cases = [
            ("never-ending chunked POSTs, %g s" % seconds, lambda: "%d MB sent in all" % (sum(
                push_body(port, b"POST /x HTTP/1.1\r\nHost: h\r\n"
                          b"Transfer-Encoding: chunked\r\n\r\n", True, seconds / 10)
                for _ in range(10)) // 1000000)),
            ("a NOTIFY of 400 MB", lambda: "%d MB sent, read and thrown away" % (push_body(
                port, b"NOTIFY /x HTTP/1.1\r\nHost: h\r\nNT: upnp:event\r\n"
                b"NTS: upnp:propchange\r\nSID: uuid:x\r\nContent-Length: 400000000\r\n\r\n",
                False, 60) // 1000000)),
            ("1,100 connections trickling for 35 s", lambda: "%d closed by the monitor" % trickle(
                port, 1100, 35)),
        ]
        for what, run_case in cases:
            with PeakRss(monitor.pid) as peak:
                detail = run_case()
            before = reader.count
            wait_first_events(devices, reader)
            print("    %-40s +%6d KiB  %s; honest device printed (%d lines)" % (
                what, peak.peak - rest, detail, reader.count - before))
        monitor.send_signal(signal.SIGTERM)
        monitor.wait(harness.DEADLINE)
        reader.join(5)


def files_attack(rounds, reopen, give_up_s=10):
    """One row of (hostile) descriptors: the slowest change during and after."""
    udn = "uuid:bench-monitor-files"
    with Devices([("triple", udn)]) as devices:
        monitor = quiet_monitor(["bash", "-c", 'ulimit -n 256; exec "$@"', "bash"],
                                stderr=subprocess.PIPE)
        errors = []
        threading.Thread(target=lambda: errors.extend(monitor.stderr), daemon=True).start()
        printed = {}
        reader = LineReader(monitor.stdout, lambda match: printed.setdefault(
            match.group(5), time.monotonic()))
        wait_first_events(devices, reader)
        values = ("change-%d" % n for n in range(1 << 30))

        def latencies(count):
            """Seconds to each line; the first change not printed in time ends it."""
            seconds = []
            for _ in range(count):
                value = next(values).encode()
                began = time.monotonic()
                devices.set(0, "First", "Count", value)
                while value not in printed and time.monotonic() - began < give_up_s:
                    time.sleep(0.002)
                seconds.append(printed[value] - began if value in printed else None)
                if seconds[-1] is None:
                    break
            return seconds

        idle = IdleConnections(listening_port(monitor.pid), 1000, reopen=reopen)
        began = time.monotonic()
        during = latencies(1)
        # Until the monitor holds what its cap lets it; one without a cap never does.
        while len(idle.closed()) < 1000 - 256 and time.monotonic() - began < give_up_s:
            time.sleep(0.05)
        during += latencies(rounds - 1)
        attack_s = time.monotonic() - began
        closed = len(idle.closed())
        idle.close()
        after = latencies(rounds)
        monitor.send_signal(signal.SIGTERM)
        monitor.wait(harness.DEADLINE)
        reader.join(5)

    def slowest(seconds):
        if None in seconds:
            return "a change not printed within %d s" % give_up_s
        return "%.2f s at most" % max(seconds)
    met = None not in during + after and max(during + after) < 3
    short = sum(1 for line in errors if b"too many open files" in line)
    print("    %-26s during: %s, after: %s (target < 3 s each: %s); %d closed by the monitor "
          "in %.0f s, %d warnings of too many open files" % (
              "each reopened once closed" if reopen else "held open", slowest(during),
              slowest(after), "met" if met else "missed", closed, attack_s, short))


def files_attacks(rounds=20):
    print("(hostile) descriptors: 1,000 idle connections to the monitor under ulimit -n 256, "
          "the slowest of %d changes:" % rounds)
    for reopen in (False, True):
        files_attack(rounds, reopen)


def _catches_signals(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("SigCgt:"):
                mask = int(line.split()[1], 16)
                return mask & (1 << (signal.SIGTERM - 1)) != 0
    return False


def hostile_descriptions():
    """(hostile): descriptions that never end or are huge, beside an honest device."""
    print("(hostile) descriptions that never end or are huge:")
    udn = "uuid:bench-monitor-honest"
    with Devices([("triple", udn)]) as devices, HostileDescriptions() as server:
        monitor = quiet_monitor()
        seen = {}
        reader = LineReader(monitor.stdout,
                            lambda match: seen.__setitem__(match.group(5), True))
        wait_first_events(devices, reader)
        resting = rss_kib(monitor.pid)
        print("    resting RSS %.1f MB" % (resting / 1024))
        for number, (what, path) in enumerate([
                ("never-ending device description", "/endless.xml"),
                ("1 GB device description, Content-Length", "/huge.xml"),
                ("1 GB device description, no length", "/huge-silent.xml"),
                ("never-ending service description", "/device-endless-scpd.xml")]):
            server.announce("uuid:bench-monitor-hostile-%d" % number, path)
            fetched = "/endless-scpd.xml" if "scpd" in path else path
            harness.wait_until(lambda: server.gets(fetched), "the GET of " + fetched)
            sent, seconds = server.gets(fetched)[0]
            value = b"after %d" % number
            harness.wait_until(lambda: devices.set(0, "First", "Count", value) or
                               seen.get(value), "the honest device's line", interval=0.2)
            peak = rss_kib(monitor.pid, "VmHWM")
            print("    %-42s peak +%5.1f MB over resting, server sent %6.1f MB in %.2f s, "
                  "honest device printed" % (what, (peak - resting) / 1024,
                                            sent / 1e6, seconds))
        monitor.send_signal(signal.SIGTERM)
        monitor.wait(10)


def huge_message(what, args, message, mark, count):
    big_udn, other_udn = "uuid:bench-huge-sender", "uuid:bench-huge-other"
    read_end, write_end = os.pipe()
    with GenaDevice(big_udn, timeout=300) as big, GenaDevice(other_udn, timeout=300) as other:
        big.notify_timeout = 120
        monitor = subprocess.Popen([MONITOR] + args, stdout=write_end,
                                   env=dict(os.environ, G_MESSAGES_DEBUG=""))
        _monitors.append(monitor)
        os.close(write_end)
        reader = CountingReader(read_end, [big_udn.encode(), other_udn.encode(), mark,
                                           b"meanwhile"])
        for udn in (big_udn, other_udn):
            reader.wait(udn.encode(), len(INITIAL), "initial values")
        time.sleep(1)
        resting = rss_kib(monitor.pid)
        before = reader.counts[mark]
        with PeakRss(monitor.pid) as peak:
            began = time.monotonic()
            sender = threading.Thread(target=lambda: big.send_properties(message))
            sender.start()
            reader.wait(mark, before + 1, "the first line")
            sent = time.monotonic()
            other.set("Text", "meanwhile")
            reader.wait(b"meanwhile", 1, "the other device's change")
            other_s = time.monotonic() - sent
            reader.wait(mark, before + count, "the whole message")
            whole_s = time.monotonic() - began
            sender.join(120)
        monitor.send_signal(signal.SIGTERM)
        monitor.wait(10)
        reader.close()
    over_mb = (peak.peak - resting) / 1024
    print("  %-36s whole in %5.2f s; other device %.3f s (target 1.5 s: %s); "
          "peak +%.1f MB over resting (target 128 MB: %s)"
          % (what, whole_s, other_s, "met" if other_s <= 1.5 else "NOT met",
             over_mb, "met" if over_mb < 128 else "NOT met"))


def huge_messages():
    print("(huge) one event message just under 4 MiB")
    huge_message("160,000 properties, --json", ["--json"], many_properties(160000),
                 b'"udn":"uuid:bench-huge-sender"', 160000)
    huge_message("400,000 LastChange changes, --expand", ["--expand"],
                 huge_last_change(400000), b"|a[InstanceID=0]|", 400000)
class StderrCounter:
    """Reads a process's standard error; counts the lines that hold each text."""

    def __init__(self, pipe, texts):
        self.counts = dict.fromkeys(texts, 0)
        self._pipe = pipe
        self._thread = threading.Thread(target=self._pump, daemon=True)
        self._thread.start()

    def _pump(self):
        for raw in self._pipe:
            for text in self.counts:
                if text in raw:
                    self.counts[text] += 1

    def join(self, timeout):
        self._thread.join(timeout)


def slow_flood(count, ports, address, seconds):
    """(slow): count endless slow descriptions on ports ports, then a new device."""
    udn = "uuid:bench-monitor-slow-new"
    services = ("First", "Second", "Third")
    with HostileDescriptions(ports=ports, address=address) as server:
        monitor = subprocess.Popen([MONITOR], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=dict(os.environ, G_MESSAGES_DEBUG=""))
        _monitors.append(monitor)
        abandoned = StderrCounter(monitor.stderr, [b"longer than 4 MiB, abandoned",
                                                   b"took longer than 30 s, abandoned"])
        printed = {}
        reader = LineReader(monitor.stdout, lambda match: printed.setdefault(
            (match.group(2), match.group(3)), time.monotonic()))
        harness.wait_until(lambda: _catches_signals(monitor.pid), "the monitor to start")
        time.sleep(1)
        resting = rss_kib(monitor.pid)
        flood_began = time.monotonic()
        for number in range(count):
            server.announce("uuid:bench-monitor-slow-%03d" % number, "/stream.xml",
                            port=number % ports)
        harness.wait_until(lambda: server.open_now("/stream.xml"), "the flood's GETs")
        time.sleep(1)
        most = [0]

        def connections():
            by_port = {}
            for row in harness.tcp_rows(monitor.pid):
                port = int(row[2].split(":")[1], 16)
                if row[3] == "01" and port in server.ports:
                    by_port[port] = by_port.get(port, 0) + 1
            most[0] = max([most[0]] + list(by_port.values()))

        ssdp = SsdpWatch(["127.0.0.1"])
        wanted = {(udn.encode(), service_id(s).encode()) for s in services}
        try:
            with Devices([("triple", udn)], settle=False, ssdp=ssdp):
                first = ssdp.wait_for(lambda messages: [
                    when for when, _, _, headers in messages
                    if headers.get("usn") == udn + "::upnp:rootdevice"
                    and headers.get("nts") == "ssdp:alive"], "the new device's alive")[0]
                while not wanted <= printed.keys() and time.monotonic() < first + 60:
                    connections()
                    time.sleep(0.05)
                after = (max(printed[key] for key in wanted) - first
                         if wanted <= printed.keys() else None)
                # The flood goes on past the 30 s that a fetch may take.
                while time.monotonic() < flood_began + seconds:
                    connections()
                    time.sleep(0.05)
        finally:
            ssdp.close()
        peak = rss_kib(monitor.pid, "VmHWM")
        monitor.send_signal(signal.SIGTERM)
        monitor.wait(harness.DEADLINE)
        reader.join(5)
        abandoned.join(5)
        sent = sum(sent for sent, _ in server.gets("/stream.xml"))
    print("    %d port%s of %s: new device printing %s; peak +%.1f MB over resting %.1f MB %s;" % (
        ports, "s" if ports > 1 else "",
        "its own host" if address == "127.0.0.1" else "another host",
        "after %.2f s %s" % (after, target_verdict(after < 15, "within 15 s")) if after is not None
        else "never (target within 15 s: MISSED)",
        (peak - resting) / 1024, resting / 1024, target_verdict((peak - resting) * 1024 < 96e6,
                                                         "below 96 MB")))
    print("      in %.0f s: %d abandoned at 4 MiB, %d at 30 s, %.0f MB sent, at most %d "
          "connections to one port" % (seconds, abandoned.counts[b"longer than 4 MiB, abandoned"],
                                       abandoned.counts[b"took longer than 30 s, abandoned"],
                                       sent / 1e6, most[0]))


def target_verdict(met, target):
    return "(target %s: %s)" % (target, verdict(met))


def slow_floods(runs, seconds=45, count=200):
    """runs: "PORTS" on the new device's host, or "PORTS@ADDRESS", comma-separated."""
    print("(slow) %d descriptions streaming 32 KiB every 50 ms for ever, then a new device:"
          % count)
    for run_spec in runs.split(","):
        ports, _, address = run_spec.partition("@")
        slow_flood(count, int(ports), address or "127.0.0.1", seconds)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--window", type=int,
                        help="values in flight at most (0: no limit)")
    parser.add_argument("--batch", type=int,
                        help="values the device puts into one event message")
    parser.add_argument("--devices", type=int, default=200)
    parser.add_argument("--per-fixture", type=int, default=10,
                        help="devices served by one fixture process (one HTTP port)")
    parser.add_argument("--search-answers", choices=("library", "at-once"), default="library",
                        help="how the many devices answer searches: within the MX "
                        "(the library's way) or all at once")
    parser.add_argument("--only", choices=("a", "b", "soak", "wide", "ceiling", "huge",
                                           "hostile", "slow", "files", "mqtt"))
    parser.add_argument("--slow-runs", default="1,20,200@127.0.0.2,200",
                        help="ports (@address) the slow descriptions come from, run after run")
    parser.add_argument("--family", choices=("4", "6", "both"), default="4",
                        help="where the fleets of (b) and the ceiling run: IPv4 (127.0.0.1 on "
                        "lo), IPv6 (the link-local address of a veth end: lo carries no IPv6 "
                        "multicast) or both, IPv4 then IPv6 fleet by fleet, the monitor with -4 "
                        "or -6 (and (b) for --rounds rounds, its fixtures on both)")
    parser.add_argument("--fleets", default="1,4,8,16",
                        help="device processes of the ceiling's runs, in turn")
    parser.add_argument("--rounds", type=int, default=3,
                        help="ceiling runs of each receiver per fleet, alternated; with "
                        "--family both, also (b)'s rounds of each family")
    parser.add_argument("--kinds", default="fixture,one-write",
                        help="the ceiling's kinds of device, in turn: fixture (GUPnP), "
                        "one-write (one write per NOTIFY, a connection each)")
    parser.add_argument("--messages", type=int, default=100000,
                        help="event messages of the soak")
    parser.add_argument("--services", type=int, default=1000,
                        help="services of the wide run's one device")
    parser.add_argument("--monitor", help="the upnp-event-monitor to run")
    args = parser.parse_args()
    global MONITOR
    MONITOR = args.monitor or MONITOR
    harness.require_private_netns()
    try:
        run(args)
    finally:
        stop_monitors()


def ceiling_kinds(names):
    kinds = {"fixture": FIXTURE, "one-write": ONE_WRITE}
    return [kinds[name] for name in names.split(",")]


def run(args):
    families = [4, 6] if args.family == "both" else [int(args.family)]
    if 6 in families:
        add_ipv6_interface()
    if args.only == "soak":
        soak(args.messages)
        return
    if args.only == "wide":
        wide_runs(args.services, args.devices)
        return
    if args.only == "ceiling":
        ceiling(args.seconds, [int(n) for n in args.fleets.split(",")], args.rounds,
                ceiling_kinds(args.kinds), families)
        return
    if args.only == "huge":
        huge_messages()
        return
    if args.only == "files":
        files_attacks()
        return
    if args.only == "mqtt":
        mqtt_rate(args.seconds, 8, args.rounds)
        mqtt_many(args.devices, args.per_fixture)
        return
    if args.only == "hostile":
        hostile_server(args.seconds)
        hostile_descriptions()
        files_attacks()
        return
    if args.only == "slow":
        slow_floods(args.slow_runs)
        return
    if args.only != "b":
        if args.window is None and args.batch is None:
            # One event message in flight: one value each (the usual device),
            # then devices that put many changes into one message.
            for batch in (1, 32, 128):
                throughput(args.seconds, batch, batch)
        else:
            throughput(args.seconds, args.window or 0, args.batch or 1)
    if args.only != "a":
        many_devices(args.devices, args.per_fixture, args.search_answers, families,
                     args.rounds)
    if args.only is None:
        soak(args.messages)
        wide_runs(args.services, args.devices)
        ceiling(args.seconds, [int(n) for n in args.fleets.split(",")], args.rounds,
                ceiling_kinds(args.kinds), families)
        huge_messages()
        hostile_server(args.seconds)
        hostile_descriptions()
        slow_floods(args.slow_runs)
        files_attacks()
        mqtt_rate(args.seconds, 8, args.rounds)
        mqtt_many(args.devices, args.per_fixture)


if __name__ == "__main__":
    main()
