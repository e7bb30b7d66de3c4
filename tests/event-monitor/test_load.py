# SPDX-License-Identifier: GPL-2.0-or-later
"""Printing keeps pace with devices that send as fast as they can.

Eight fixture devices, each a process of its own, flood the monitor at once:
each sends its next event message as soon as the last one is answered, and
notes when each answer came. Every value answered is printed, once, and no
later than 1 s after its answer: past the monitor's ceiling the devices
wait for their answers, and nothing piles up unseen.

Eight devices that send each NOTIFY in one write on a connection of its own,
as many embedded devices do, at once: every one is answered 200, printed
once and in order, and its connection closed by the monitor after the
answer, so that the device is not the side left waiting out the close.
"""

import datetime
import os
import re
import signal
import socket
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from gena_device import SERVICE_ID, GenaDevice, property_set  # noqa: E402
from monitor_lib import TIMESTAMP, Devices, Monitor, SsdpWatch, service_id, sync  # noqa: E402

DEVICES = 8
SECONDS = 4
LINE = re.compile(rb"^(" + TIMESTAMP + rb")\|([^|\n]*)\|" + re.escape(
    service_id("Probe").encode()) + rb"\|Text\|(\d+) \d+$", re.M)


def epoch_us(stamp):
    when = datetime.datetime.fromisoformat(re.sub(r"Z$", "+00:00", stamp.decode()))
    return int(when.timestamp()) * 1000000 + when.microsecond


class EightDevicesFlooding(unittest.TestCase):
    def test_every_value_printed_within_a_second_of_its_answer(self):
        ssdp = SsdpWatch(["127.0.0.1"])
        fleet = [Devices([("probe", "uuid:5a0d-monitor-load-%d" % i)], settle=False, ssdp=ssdp)
                 for i in range(DEVICES)]
        try:
            for devices in fleet:
                devices.settle()
            with Monitor(debug=False, tz="UTC") as monitor:
                for devices in fleet:
                    sync(devices, monitor)
                for devices in fleet:
                    devices.process.send("flood-answered 0 %s Text %d" % (
                        service_id("Probe"), SECONDS))
                answered = {}  # (UDN, value's sequence) -> realtime µs of its answer
                for devices in fleet:
                    devices.process.wait_for(re.compile(rb"^answers( \d+:\d+)*$", re.M),
                                             timeout=SECONDS + harness.DEADLINE)
                    line = re.search(rb"^answers((?: \d+:\d+)*)$", devices.process.stdout,
                                     re.M).group(1)
                    pairs = [item.split(b":") for item in line.split()]
                    self.assertEqual({status for _, status in pairs}, {b"200"})
                    answered.update({(devices.udn(0), n): int(at)
                                     for n, (at, _) in enumerate(pairs)})
                # Enough to keep a single-threaded monitor busy throughout.
                self.assertGreater(len(answered), DEVICES * 100)
                harness.wait_until(lambda: len(LINE.findall(monitor.stdout)) >= len(answered),
                                   "%d flood lines" % len(answered))
                lines = [((udn.decode(), int(n)), epoch_us(stamp))
                         for stamp, udn, n in LINE.findall(monitor.stdout)]
                self.assertEqual(sorted(key for key, _ in lines), sorted(answered))
                late = [(key, (at - answered[key]) / 1e6) for key, at in lines
                        if at > answered[key] + 1000000]
                self.assertEqual(late[:10], [], "%d of %d late" % (len(late), len(lines)))
                monitor.finish(self, signal.SIGTERM)
        finally:
            for devices in fleet:
                devices.stop()
            ssdp.close()


ONE_WRITE_MESSAGES = 150
ONE_WRITE_LINE = re.compile(rb"^[^|\n]+\|([^|\n]*)\|" + re.escape(SERVICE_ID.encode()) +
                            rb"\|Text\|one-write (\d+)$", re.M)


def one_write_notifies(callback, count):
    """count NOTIFYs, each in one write on a connection of its own, the next
    once the last is answered: (status line, whether the answer says it
    closes, whether the monitor then closed its side) of each."""
    host, port, path, sid = callback
    answers = []
    for n in range(count):
        body = property_set({"Text": "one-write %d" % n})
        request = ("NOTIFY %s HTTP/1.1\r\nHOST: %s:%d\r\nCONTENT-TYPE: text/xml\r\n"
                   "CONTENT-LENGTH: %d\r\nNT: upnp:event\r\nNTS: upnp:propchange\r\n"
                   "SID: %s\r\nSEQ: %d\r\n\r\n" % (path, host, port, len(body), sid, n + 1))
        with socket.create_connection((host, port), timeout=harness.DEADLINE) as connection:
            connection.send(request.encode() + body)
            answer = b""
            while b"\r\n\r\n" not in answer:
                chunk = connection.recv(4096)
                if not chunk:
                    break
                answer += chunk
            head = answer.split(b"\r\n\r\n")[0]
            closes = re.search(rb"(?im)^connection: *close\r?$", head) is not None
            try:
                # Only an answer that says so is waited on for the close.
                closed = closes and connection.recv(4096) == b""
            except socket.timeout:
                closed = False
        answers.append((head.split(b"\r\n")[0], closes, closed))
        if closes and not closed:
            break
    return answers


class OneWriteDevices(unittest.TestCase):
    def test_each_answered_printed_once_in_order_and_closed_by_the_monitor(self):
        devices = [GenaDevice("uuid:5a0d-monitor-one-write-%d" % i, timeout=300)
                   for i in range(DEVICES)]
        try:
            with Monitor(debug=False) as monitor:
                for device in devices:
                    initial = ("%s|%s|Text|initial\n" % (device.udn, SERVICE_ID)).encode()
                    harness.wait_until(lambda: initial in monitor.stdout,
                                       "the initial values of " + device.udn)
                callbacks = {device.udn: device.callback() for device in devices}
                answers = {}

                def send(udn, callback):
                    answers[udn] = one_write_notifies(callback, ONE_WRITE_MESSAGES)
                senders = [threading.Thread(target=send, args=item) for item in callbacks.items()]
                for sender in senders:
                    sender.start()
                for sender in senders:
                    sender.join(harness.DEADLINE * 2)
                self.assertEqual(sorted(answers), sorted(callbacks))
                for udn, got in answers.items():
                    self.assertEqual(got, [(b"HTTP/1.1 200 OK", True, True)] * ONE_WRITE_MESSAGES,
                                     udn)
                total = DEVICES * ONE_WRITE_MESSAGES
                harness.wait_until(
                    lambda: len(ONE_WRITE_LINE.findall(monitor.stdout)) >= total,
                    "%d one-write lines" % total)
                printed = {udn: [] for udn in callbacks}
                for udn, n in ONE_WRITE_LINE.findall(monitor.stdout):
                    printed[udn.decode()].append(int(n))
                for udn, values in printed.items():
                    self.assertEqual(values, list(range(ONE_WRITE_MESSAGES)), udn)
                monitor.finish(self, signal.SIGTERM)
        finally:
            for device in devices:
                device.stop()


if __name__ == "__main__":
    harness.main()
