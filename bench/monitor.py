"""Throughput, latency, start-up and memory of upnp-event-monitor.

Run through bench/monitor, inside a private network namespace.
  (a) one fixture device changes one evented variable as fast as it can for
      some seconds; the device puts its own time stamp into every value, and
      the line's time stamp, written by the monitor, is compared with it.
      A GUPnP device sends a subscriber one event message at a time, so "as
      fast as it can" is: the next message once the last one has been
      printed (a window of values in flight), with one value per message
      and with many.
  (b) many fixture devices with three services each: the time from the
      monitor's start until every service is subscribed (the device has
      taken the SUBSCRIBE) and until every service prints its changes, and
      the monitor's RSS per held service.
"""

import argparse
import datetime
import os
import re
import signal
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                "tests", "event-monitor"))

import harness  # noqa: E402
from monitor_lib import TIMESTAMP, Devices, SsdpWatch, service_id  # noqa: E402

LINE = re.compile(rb"^(" + TIMESTAMP + rb")\|([^|]*)\|([^|]*)\|([^|]*)\|(.*)$")
FLOOD_VALUE = re.compile(rb"^(\d+) (\d+)$")


def epoch_us(stamp):
    """Microseconds since the epoch of a g_date_time_format_iso8601 stamp."""
    text = stamp.decode()
    text = re.sub(r"(Z|[+-]\d\d)$", lambda m: "+00:00" if m[1] == "Z" else m[1] + ":00", text)
    when = datetime.datetime.fromisoformat(text)
    return int(when.timestamp()) * 1000000 + when.microsecond


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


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
        self._thread = threading.Thread(target=self._pump, daemon=True)
        self._thread.start()

    def _pump(self):
        for raw in self._pipe:
            match = LINE.match(raw.rstrip(b"\n"))
            if match:
                self.count += 1
                self._on_line(match)

    def join(self, timeout):
        self._thread.join(timeout)


_monitors = []


def quiet_monitor():
    monitor = subprocess.Popen([harness.built("src/event-monitor/upnp-event-monitor")],
                               stdout=subprocess.PIPE, env=dict(os.environ, G_MESSAGES_DEBUG=""))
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
    """Changes a variable until the monitor on our pipe prints it."""
    before = reader.count
    rounds = iter(range(1, 1 << 30))

    def printed():
        devices.set(0, "First", "Count", "sync-%d" % next(rounds))
        end = time.monotonic() + 1
        while time.monotonic() < end:
            if reader.count > before:
                return True
            time.sleep(0.01)
        return False

    harness.wait_until(printed, "the monitor's first line", interval=0)


def many_devices(count, per_fixture):
    """(b): count devices, per_fixture of them in each fixture process.

    One process serves all its devices from one HTTP port, and the HTTP
    client library in the monitor keeps only a few connections open to one
    host and port; devices on a network each have their own.
    """
    services = ("First", "Second", "Third")
    print("(b) %d devices with %d services each, %d devices per fixture process:" % (
        count, len(services), per_fixture))
    began = time.monotonic()
    fixtures = []
    ssdp = SsdpWatch(["127.0.0.1"])
    try:
        for first in range(0, count, per_fixture):
            fixtures.append(Devices([("triple", "uuid:bench-monitor-%04d" % i)
                                     for i in range(first, min(first + per_fixture, count))],
                                    settle=False, ssdp=ssdp))
        for devices in fixtures:
            devices.settle()
        print("    fixtures announced in %.1f s" % (time.monotonic() - began))
        measure_many(fixtures, services)
    finally:
        for devices in fixtures:
            devices.stop()
        ssdp.close()


def measure_many(fixtures, services):
    monitor = quiet_monitor()
    started = time.monotonic()
    harness.wait_until(lambda: _catches_signals(monitor.pid), "the monitor to start")
    time.sleep(0.2)
    base = rss_kib(monitor.pid)
    lines = {}

    def on_line(match):
        lines.setdefault((match.group(2), match.group(3)), match.group(5))

    reader = LineReader(monitor.stdout, on_line)
    query = re.compile(rb"^query (\d+) (\S+) Text$", re.M)
    total = sum(len(devices.devices) for devices in fixtures) * len(services)

    def subscribed():
        return sum(len(set(query.findall(devices.process.stdout)))
                   for devices in fixtures) >= total

    harness.wait_until(subscribed, "every service subscribed", timeout=harness.DEADLINE * 5)
    subscribed_after = time.monotonic() - started
    # Subscribed is not yet printing: the introspection may still run.
    # A change on every service, again until each has printed one.
    live = None
    deadline = time.monotonic() + harness.DEADLINE * 5
    while time.monotonic() < deadline:
        waiting = [(devices, i, s) for devices in fixtures
                   for i in range(len(devices.devices)) for s in services
                   if (devices.udn(i).encode(), service_id(s).encode()) not in lines]
        if not waiting:
            live = time.monotonic() - started
            break
        for devices, i, s in waiting:
            devices.set(i, s, "Count", "live")
        time.sleep(0.2)
    after = rss_kib(monitor.pid)
    monitor.send_signal(signal.SIGTERM)
    monitor.wait(harness.DEADLINE)
    reader.join(5)
    print("    every service subscribed %.2f s after the monitor started" % subscribed_after)
    print("    every service printing   %s" % ("%.2f s" % live if live else "never"))
    print("    RSS %d KiB at start, %d KiB holding %d services: %.1f KiB per service" % (
        base, after, total, (after - base) / total))


def _catches_signals(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("SigCgt:"):
                mask = int(line.split()[1], 16)
                return mask & (1 << (signal.SIGTERM - 1)) != 0
    return False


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
    parser.add_argument("--only", choices=("a", "b"))
    args = parser.parse_args()
    harness.require_private_netns()
    try:
        run(args)
    finally:
        stop_monitors()


def run(args):
    if args.only != "b":
        if args.window is None and args.batch is None:
            # One event message in flight: one value each (the usual device),
            # then devices that put many changes into one message.
            for batch in (1, 32, 128):
                throughput(args.seconds, batch, batch)
        else:
            throughput(args.seconds, args.window or 0, args.batch or 1)
    if args.only != "a":
        many_devices(args.devices, args.per_fixture)


if __name__ == "__main__":
    main()
