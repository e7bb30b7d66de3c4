# SPDX-License-Identifier: GPL-2.0-or-later
"""The monitor's own subscriptions against silent, stopped and odd devices.

Run through bench/subscriptions, inside a private network namespace.
  (silent) 120 devices, 20 of which take a SUBSCRIBE and never answer it:
      the time from the monitor's start until each of the 100 others has
      printed its initial values (target: within 5 s).
  (ending) 500 devices with three services each, in 20 fixture processes;
      once every service is subscribed, 10 of the processes are stopped
      (SIGSTOP) and the monitor gets SIGINT: the UNSUBSCRIBEs the live
      devices got, the time until the monitor has ended (target: all 750
      within 2 s).
  (grants) a device for each of the TIMEOUT headers Second-0, Second-1,
      Second-infinite, Second-abc and Second- (and none): the renewals each
      got in 30 s (target: at most 3; none at all but Second-1's), and the
      GLib-CRITICALs the monitor printed (target: none).
  (life) a device's life, each case on its own device that announces itself
      every 5 s: a description that answered 503 until now, a reboot with a
      new BOOTID.UPNP.ORG, a new CONFIGID.UPNP.ORG with a service added, and
      a reboot of a device without BOOTID 10 s after it was subscribed: the
      time from the deciding announcement (the restart, for the last) until
      the device prints again (target: within 10 s; 60 s for the last). The
      description heals 20 s after its first 503: its next announcement
      decides.
  (network) the monitor on one end of a veth pair (-e), a fixture device in
      a namespace of its own on the other: the time from the link coming
      back after 20 s down, and from an address change (a new address
      added, the old one removed), until a change the device sends is
      printed (target: within 10 s each).
  (soak) 100 devices that grant 30 s, for --minutes (20): each changes a
      value every 10 s; the renewals each device got (target: one per 15 s,
      no SUBSCRIBE after the first), whether every value was printed once
      and in order (target: yes), and the monitor's RSS at 1, 10 and 20
      minutes.
"""

import argparse
import os
import re
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                "tests", "event-monitor"))

import harness  # noqa: E402
from gena_device import INITIAL, SERVICE_ID, GenaDevice  # noqa: E402
from monitor_lib import Monitor, SsdpWatch, service_id, start_fleet  # noqa: E402
from test_network_changes import DeviceBehindVeth, run  # noqa: E402

MONITOR = harness.built("src/event-monitor/upnp-event-monitor")


def verdict(met):
    return "met" if met else "NOT MET"


def start_monitor():
    return harness.Process([MONITOR], env={"G_MESSAGES_DEBUG": ""}, name="upnp-event-monitor",
                           leak_check=False)


def initial_lines(udn):
    return [re.compile(rb"^[^|\n]+\|" + re.escape(("%s|%s|%s|%s" % (
        udn, SERVICE_ID, variable, value)).encode()) + rb"$", re.M)
        for variable, value in INITIAL.items()]


def silent(count=120, silent_count=20):
    print("(silent) %d devices, %d of which never answer a SUBSCRIBE:" % (count, silent_count))
    devices = []
    try:
        for i in range(count):
            device = GenaDevice("uuid:bench-gena-silent-%03d" % i, timeout=300)
            if i < silent_count:
                device.new_subscription = "silent"
            devices.append(device)
        healthy = devices[silent_count:]
        patterns = {d.udn: initial_lines(d.udn) for d in healthy}
        with start_monitor() as monitor:
            started = time.monotonic()
            printed = {}

            def all_printed():
                data = monitor.stdout
                now = time.monotonic()
                for udn, lines in patterns.items():
                    if udn not in printed and all(p.search(data) for p in lines):
                        printed[udn] = now - started
                return len(printed) == len(patterns)

            try:
                harness.wait_until(all_printed, "the healthy devices' initial values",
                                   timeout=60)
            except AssertionError:
                pass
            last = max(printed.values()) if len(printed) == len(patterns) else None
            print("    %d of %d healthy devices subscribed and printing; the last after %s "
                  "(target within 5 s): %s" % (
                      len(printed), len(patterns), "%.2f s" % last if last else "never",
                      verdict(last is not None and last < 5)))
            monitor.signal(signal.SIGTERM)
            monitor.wait()
    finally:
        for device in devices:
            device.stop()


def ending(count=500, per_fixture=25, stopped_fixtures=10):
    services = 3
    print("(ending) %d devices with %d services each, %d per fixture process, %d processes "
          "stopped:" % (count, services, per_fixture, stopped_fixtures))
    ssdp = SsdpWatch(["127.0.0.1"])
    fixtures = []
    try:
        start_fleet(fixtures, count, per_fixture, "uuid:bench-gena-end-%04d", ssdp)
        query = re.compile(rb"^query (\d+) (\S+) Text$", re.M)
        total = count * services
        with start_monitor() as monitor:
            started = time.monotonic()
            harness.wait_until(lambda: sum(len(set(query.findall(d.process.stdout)))
                                           for d in fixtures) >= total,
                               "every service subscribed", timeout=harness.DEADLINE * 5)
            print("    every service subscribed %.1f s after the start" % (
                time.monotonic() - started))
            stopped, live = fixtures[:stopped_fixtures], fixtures[stopped_fixtures:]
            marks = [d.mark() for d in live]
            for devices in stopped:
                devices.process.proc.send_signal(signal.SIGSTOP)
            signalled = time.monotonic()
            monitor.signal(signal.SIGINT)
            status = monitor.wait()
            ended = time.monotonic() - signalled
            # What the live devices have read by then.
            time.sleep(0.5)
            got = sum(len(d.requests("UNSUBSCRIBE", since)) for d, since in zip(live, marks))
            wanted = sum(len(d.devices) for d in live) * services
            print("    the monitor ended %.2f s after SIGINT (status %d); the live devices got "
                  "%d of %d UNSUBSCRIBEs (target: all within 2 s): %s" % (
                      ended, status, got, wanted, verdict(got == wanted and ended < 2.2)))
            for devices in stopped:
                devices.process.proc.send_signal(signal.SIGCONT)
    finally:
        for devices in fixtures:
            devices.stop()
        ssdp.close()


GRANTS = ["Second-0", "Second-1", "Second-infinite", "Second-abc", "Second-", None]


def grants(seconds=30):
    print("(grants) renewals in %d s, by the TIMEOUT a device answers with:" % seconds)
    devices = []
    try:
        for i, grant in enumerate(GRANTS):
            device = GenaDevice("uuid:bench-gena-grant-%d" % i, timeout=300)
            device.grant = grant
            devices.append(device)
        with start_monitor() as monitor:
            for device in devices:
                for pattern in initial_lines(device.udn):
                    monitor.wait_for(pattern)
            began = time.monotonic()
            time.sleep(seconds)
            for grant, device in zip(GRANTS, devices):
                (subscribed, _), = device.entries("subscribed")
                renewals = [when for when, _ in device.entries("renew")
                            if when <= began + seconds]
                first = "%.1f s after the SUBSCRIBE" % (renewals[0] - subscribed) if renewals \
                    else "none"
                limit = 3 if grant == "Second-1" else 0
                print("    %-17s %d renewals, %d SUBSCRIBEs; the first renewal: %s (target at "
                      "most %d): %s" % (grant or "(no TIMEOUT)", len(renewals),
                                        len(device.entries("SUBSCRIBE")), first, limit,
                                        verdict(len(renewals) <= limit)))
            criticals = monitor.stderr.count(b"CRITICAL")
            print("    GLib-CRITICALs: %d (target none): %s" % (criticals,
                                                               verdict(criticals == 0)))
            monitor.signal(signal.SIGTERM)
            monitor.wait()
    finally:
        for device in devices:
            device.stop()


def announcing(device, stop):
    """Announces the device every 5 s until stop is set; device.announced
    holds when."""
    device.announced = []

    def run():
        while not stop.wait(5):
            device.announced.append(time.monotonic())
            device.announce()
    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    return thread


def life_case(what, udn, setup, decide, printed_again, target):
    device = GenaDevice(udn, timeout=300)
    stop = threading.Event()
    try:
        setup(device)
        device.announce()
        with start_monitor() as monitor:
            announcing(device, stop)
            decided = decide(device, monitor)
            try:
                harness.wait_until(lambda: printed_again(device, monitor), what, timeout=120)
                after = time.monotonic() - decided()
            except AssertionError:
                after = None
            print("    %-40s printing again %s (target within %d s): %s" % (
                what, "%.1f s after" % after if after is not None else "never", target,
                verdict(after is not None and after < target)))
            monitor.signal(signal.SIGTERM)
            monitor.wait()
    finally:
        stop.set()
        device.stop()


def initial_count(monitor, udn, short_id="Probe"):
    text = "%s|urn:example-org:serviceId:%s|Text|initial" % (udn, short_id)
    return len(re.findall(rb"^[^|\n]+\|" + re.escape(text.encode()) + rb"$", monitor.stdout,
                          re.M))


def life():
    print("(life) a device followed again after:")

    def failing(device):
        device.description_failures = 10 ** 6

    def heal(device, monitor):
        # The 503s have gone on for 20 s: the monitor's pause is long.
        harness.wait_until(lambda: device.entries("GET"), "the first GET")
        first = device.entries("GET")[0][0]
        harness.wait_until(lambda: time.monotonic() > first + 20, "20 s of 503s", timeout=60)
        device.description_failures = 0
        healed = time.monotonic()
        # Its next announcement decides.
        return lambda: min(when for when in device.announced if when > healed)

    life_case("a description that answered 503", "uuid:bench-life-503", failing, heal,
              lambda device, monitor: initial_count(monitor, device.udn) >= 1, 10)

    def booting(device):
        device.boot_id = 1

    def reboot(device, monitor):
        harness.wait_until(lambda: initial_count(monitor, device.udn) >= 1, "subscribed")
        device.boot_id = 2
        device.restart()
        restarted = time.monotonic()
        return lambda: restarted

    life_case("a reboot with a new BOOTID", "uuid:bench-life-bootid", booting, reboot,
              lambda device, monitor: initial_count(monitor, device.udn) >= 2, 10)

    def configured(device):
        device.boot_id = 1
        device.config_id = 1

    def reconfigure(device, monitor):
        harness.wait_until(lambda: initial_count(monitor, device.udn) >= 1, "subscribed")
        device.services = ["Probe", "Added"]
        device.config_id = 2
        device.announce()
        announced = time.monotonic()
        return lambda: announced

    life_case("a new CONFIGID, a service added", "uuid:bench-life-configid", configured,
              reconfigure,
              lambda device, monitor: initial_count(monitor, device.udn, "Added") >= 1, 10)

    def quiet_reboot(device, monitor):
        harness.wait_until(lambda: initial_count(monitor, device.udn) >= 1, "subscribed")
        (subscribed, _), = device.entries("subscribed")
        harness.wait_until(lambda: time.monotonic() > subscribed + 10, "10 s")
        device.restart()
        restarted = time.monotonic()
        return lambda: restarted

    life_case("a reboot without BOOTID", "uuid:bench-life-no-bootid", lambda device: None,
              quiet_reboot, lambda device, monitor: initial_count(monitor, device.udn) >= 2, 60)


def printed_after(device, monitor, began, what):
    """Seconds from began until a change the device keeps sending (a new
    value every 0.2 s) is printed."""
    for number in range(1, 10 ** 6):
        value = "%s %d" % (what, number)
        device.set("Text", value)
        line = ("|%s|%s|Text|%s\n" % (device.udn, service_id("Probe"), value)).encode()
        if monitor.seen(lambda data: line in data, 0.2):
            return time.monotonic() - began
        if time.monotonic() > began + 60:
            return None


def network():
    print("(network) a change of the device printed:")
    cases = [("after the link came back (20 s down)", "qm-la", "qm-lb", "10.81.0"),
             ("after the address changed", "qm-aa", "qm-ab", "10.82.0")]
    for what, ours, theirs, subnet in cases:
        with DeviceBehindVeth(ours, theirs, subnet, "uuid:bench-network-" + ours) as device, \
                Monitor(args=["-e", ours], debug=False, leak_check=False) as monitor:
            printed_after(device, monitor, time.monotonic(), "before")
            if "link" in what:
                run("ip", "link", "set", ours, "down")
                time.sleep(20)
                run("ip", "link", "set", ours, "up")
            else:
                run("ip", "addr", "add", subnet + ".23/24", "dev", ours)
                run("ip", "addr", "del", device.address + "/24", "dev", ours)
            after = printed_after(device, monitor, time.monotonic(), "after")
            print("    %-40s %s (target within 10 s): %s" % (
                what, "%.1f s" % after if after is not None else "never",
                verdict(after is not None and after < 10)))
            monitor.signal(signal.SIGTERM)
            monitor.wait()


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def soak(minutes, count=100):
    print("(soak) %d devices granting 30 s, for %d minutes:" % (count, minutes))
    devices = []
    try:
        for i in range(count):
            devices.append(GenaDevice("uuid:bench-gena-soak-%03d" % i, timeout=30))
        with start_monitor() as monitor:
            for device in devices:
                for pattern in initial_lines(device.udn):
                    monitor.wait_for(pattern, timeout=120)
            began = time.monotonic()
            marks = sorted({1, minutes // 2, minutes})
            rss = {}
            sent = 0
            while time.monotonic() < began + minutes * 60:
                sent += 1
                for device in devices:
                    device.set("Text", "soak-%d" % sent)
                elapsed = (time.monotonic() - began) / 60
                for mark in marks:
                    if mark not in rss and elapsed >= mark - 0.1:
                        rss[mark] = rss_kib(monitor.proc.pid)
                time.sleep(10)
            for mark in marks:
                rss.setdefault(mark, rss_kib(monitor.proc.pid))
            time.sleep(2)
            seconds = time.monotonic() - began
            values = re.compile(rb"^[^|\n]+\|([^|\n]+)\|" + re.escape(SERVICE_ID.encode())
                                + rb"\|Text\|soak-(\d+)$", re.M)
            by_device = {}
            for udn, number in values.findall(monitor.stdout):
                by_device.setdefault(udn.decode(), []).append(int(number))
            in_order = all(by_device.get(d.udn) == list(range(1, sent + 1)) for d in devices)
            renewals = [len(d.entries("renew")) for d in devices]
            subscribes = [len(d.entries("SUBSCRIBE")) for d in devices]
            expected = seconds / 15
            print("    renewals per device: %d to %d (one per 15 s: %.0f); SUBSCRIBEs per device: "
                  "%d to %d (target 1): %s" % (min(renewals), max(renewals), expected,
                                               min(subscribes), max(subscribes),
                                               verdict(max(subscribes) == 1 and
                                                       min(renewals) >= expected - 2)))
            print("    %d values per device, each printed once and in order: %s" % (
                sent, verdict(in_order)))
            print("    RSS: %s" % ", ".join("%d KiB at %d min" % (rss[m], m) for m in marks))
            monitor.signal(signal.SIGTERM)
            monitor.wait()
    finally:
        for device in devices:
            device.stop()


RUNS = {"silent": silent, "ending": ending, "grants": grants, "life": life, "network": network}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--only", choices=sorted(RUNS) + ["soak"])
    parser.add_argument("--minutes", type=int, default=20, help="of the soak")
    args = parser.parse_args()
    harness.require_private_netns()
    for name, part in RUNS.items():
        if args.only in (None, name):
            part()
    # Only when asked for: it takes its minutes.
    if args.only == "soak":
        soak(args.minutes)


if __name__ == "__main__":
    main()
