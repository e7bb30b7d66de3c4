# SPDX-License-Identifier: GPL-2.0-or-later
"""The monitor's HTTP server against hostile and broken clients.

Any host that reaches the callback port can talk to it. Bodies over 4 MiB
are answered 413 as soon as that is known and their connection closed;
connections that bring no whole request within 30 s are closed; event
messages get the answers of the UPnP eventing standard. The honest device
(gena_device.GenaDevice) goes on printing throughout.
"""

import os
import re
import select
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from gena_device import INITIAL, SERVICE_ID, GenaDevice, property_set_of  # noqa: E402
from monitor_lib import Monitor, end_all  # noqa: E402

UDN = "uuid:3b8f-monitor-server"
LIMIT = 4 * 1024 * 1024
IDLE_LIMIT = 30


def printed(monitor, variable, value):
    line = re.compile(rb"^[^|\n]+\|" + re.escape(
        ("%s|%s|%s|%s" % (UDN, SERVICE_ID, variable, value)).encode()) + rb"$", re.M)
    return len(line.findall(monitor.stdout))


def read_answer(sock, timeout, on_first_data=lambda: None):
    """The status of the answer and whether the server closed afterwards."""
    data = b""
    end = time.monotonic() + timeout
    closed = False
    while time.monotonic() < end:
        ready, _, _ = select.select([sock], [], [], 0.2)
        if not ready:
            continue
        try:
            chunk = sock.recv(65536)
        except ConnectionResetError:
            closed = True
            break
        if not chunk:
            closed = True
            break
        if not data:
            on_first_data()
        data += chunk
    match = re.match(rb"HTTP/1\.[01] (\d{3}) ", data)
    return (int(match.group(1)) if match else None), closed, data


class Sender(threading.Thread):
    """Pushes a body until the server stops taking it, or at most `most` bytes."""

    def __init__(self, sock, chunked, most=256 * 1024 * 1024):
        super().__init__(daemon=True)
        self.sock = sock
        self.chunked = chunked
        self.most = most
        self.sent = 0
        self._answered_at = None

    def answered(self):
        """What had gone out when the answer came (the first call)."""
        if self._answered_at is None:
            self._answered_at = self.sent
        return self._answered_at

    def run(self):
        block = b"x" * 65536
        piece = (b"%x\r\n" % len(block)) + block + b"\r\n" if self.chunked else block
        try:
            while self.sent < self.most:
                self.sock.sendall(piece)
                self.sent += len(block)
        except OSError:
            pass


class Server(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.device = GenaDevice(UDN, timeout=300)
        cls.monitor = Monitor(tz="UTC")
        for variable, value in INITIAL.items():
            harness.wait_until(lambda: printed(cls.monitor, variable, value),
                               "the initial values\n" + cls.monitor.describe())
        cls.host, cls.port, cls.path, cls.sid = cls.device.callback()
        cls.rounds = 0

    @classmethod
    def tearDownClass(cls):
        # After every hostile client of the class, the run ends as usual.
        end_all([cls.monitor], cls.device)

    def assert_still_printing(self):
        Server.rounds += 1
        value = "honest-%d" % Server.rounds
        self.assertEqual(self.device.send_properties([("Text", value)]), [200])
        # Printed before the answer; the pipe may still hold it.
        harness.wait_until(lambda: printed(self.monitor, "Text", value), "the line of " + value)
        self.assertEqual(printed(self.monitor, "Text", value), 1)

    def connect(self):
        return socket.create_connection((self.host, self.port), timeout=harness.DEADLINE)

    def notify_head(self, path=None, sid=None, extra=""):
        return ("NOTIFY %s HTTP/1.1\r\nHost: %s:%d\r\nNT: upnp:event\r\nNTS: upnp:propchange\r\n"
                "SID: %s\r\nContent-Type: text/xml\r\n%s\r\n" % (
                    path or self.path, self.host, self.port, sid or self.sid, extra)).encode()

    def test_bodies_over_4_mib_are_refused_as_they_come(self):
        # (what, request head, chunked body). The sender stops at 256 MiB:
        # a server that reads on would take it all, and answer late or never.
        cases = [
            ("NOTIFY of 400 MB by its length",
             self.notify_head(extra="Content-Length: %d\r\n" % (400 * 1000 * 1000)), False),
            ("POST anywhere, chunked, never ending",
             ("POST /anything HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
              ).encode(), True),
            ("NOTIFY of the subscription, chunked, never ending",
             self.notify_head(extra="Transfer-Encoding: chunked\r\n"), True),
        ]
        for what, head, chunked in cases:
            with self.subTest(what):
                with self.connect() as sock:
                    sock.sendall(head)
                    sender = Sender(sock, chunked)
                    sender.start()
                    status, closed, data = read_answer(sock, harness.DEADLINE,
                                                       sender.answered)
                    sent_before_answer = sender.answered()
                    sender.join(harness.DEADLINE)
                    # Not left hanging either: the monitor stops taking the body.
                    self.assertFalse(sender.is_alive())
                    self.assertEqual(status, 413, data[:200])
                    self.assertTrue(closed, "the connection stayed open")
                    # Socket buffers on both sides hold a few MiB more.
                    self.assertLess(sent_before_answer, LIMIT + 48 * 1024 * 1024)
                self.assert_still_printing()
        self.assertNotIn(b"xxxx", self.monitor.stdout)

    def test_bodies_up_to_4_mib_are_taken(self):
        # Just under the limit with its markup, by length and in chunks.
        value = "v" * (LIMIT - 400)
        body = property_set_of([("Text", value)])
        self.assertLessEqual(len(body), LIMIT)
        self.assertEqual(self.device.send_properties([("Text", value)]), [200])
        with self.connect() as sock:
            sock.sendall(self.notify_head(extra="Transfer-Encoding: chunked\r\n"))
            chunk = 1000 * 1000
            for start in range(0, len(body), chunk):
                piece = body[start:start + chunk]
                sock.sendall(b"%x\r\n%s\r\n" % (len(piece), piece))
            sock.sendall(b"0\r\n\r\n")
            status, _, data = read_answer(sock, 2)
            self.assertEqual(status, 200, data[:200])
        harness.wait_until(lambda: printed(self.monitor, "Text", value) == 2,
                           "both large values")
        self.assert_still_printing()

    def test_answers_to_event_messages(self):
        # (what, request); only the last is an event message of the
        # subscription, and only it prints.
        body = property_set_of([("Text", "from a stranger")])

        def request(path=None, sid=None, nt="upnp:event", nts="upnp:propchange", data=body):
            head = "NOTIFY %s HTTP/1.1\r\nHost: h\r\n" % (path or self.path)
            for name, value in [("NT", nt), ("NTS", nts), ("SID", sid)]:
                if value is not None:
                    head += "%s: %s\r\n" % (name, value)
            return (head + "Content-Length: %d\r\n\r\n" % len(data)).encode() + data

        cases = [
            ("unknown SID", request(sid="uuid:not-ours"), 412),
            ("no SID", request(sid=None), 412),
            ("no NT", request(sid=self.sid, nt=None), 400),
            ("another NTS", request(sid=self.sid, nts="upnp:other"), 400),
            ("no property set", request(sid=self.sid, data=b"<html>hello</html>"), 400),
            ("another path", request(path="/elsewhere", sid=self.sid), 404),
        ]
        for what, data, expected in cases:
            with self.subTest(what), self.connect() as sock:
                sock.sendall(data)
                status, _, answer = read_answer(sock, 1)
                self.assertEqual(status, expected, answer[:200])
        self.assert_still_printing()
        self.assertEqual(printed(self.monitor, "Text", "from a stranger"), 0)

    def connect_taken(self, count):
        """Connections that the monitor has accepted: a few at a time, as
        the listen queue of its server is short."""
        fds = "/proc/%d/fd" % self.monitor.proc.pid
        base = len(os.listdir(fds))
        made = []
        while len(made) < count:
            made += [self.connect() for _ in range(min(8, count - len(made)))]
            harness.wait_until(lambda: len(os.listdir(fds)) >= base + len(made),
                               "the monitor to take %d connections" % len(made))
        return made

    def test_connections_without_a_whole_request_in_30_s_are_closed(self):
        opened = time.monotonic()
        silent = self.connect_taken(100)
        trickling = self.connect_taken(200)
        head = b"NOTIFY / HTTP/1.1\r\nHost: h\r\nX-Slow: " + b"y" * 100
        # A kept-alive connection with a whole request every 12 s lives on.
        busy = self.connect()
        busy_answers = []
        closed_at = {}
        sent = 0
        next_check = 3
        while len(closed_at) < len(silent) + len(trickling):
            now = time.monotonic()
            self.assertLess(now - opened, IDLE_LIMIT + 15, "%d of %d closed" % (
                len(closed_at), len(silent) + len(trickling)))
            if now - opened >= 12 * len(busy_answers):
                busy.sendall(b"GET /nothing HTTP/1.1\r\nHost: h\r\n\r\n")
                status, closed = read_answer_once(busy)
                busy_answers.append((status, closed))
            if sent < len(head) and now - opened >= sent:
                for sock in trickling:
                    if sock not in closed_at:
                        try:
                            sock.send(head[sent:sent + 1])
                        except OSError:
                            closed_at[sock] = now
                sent += 1
            open_ones = [s for s in silent + trickling if s not in closed_at]
            ready, _, _ = select.select(open_ones, [], [], 0.2)
            for sock in ready:
                try:
                    gone = sock.recv(1024) == b""
                except OSError:
                    gone = True
                if gone:
                    closed_at[sock] = time.monotonic()
            if now - opened < IDLE_LIMIT - 5 and now - opened > next_check:
                # While they hang on, an honest device is still printed.
                self.assert_still_printing()
                next_check += 3
        self.assertGreaterEqual(min(closed_at.values()) - opened, IDLE_LIMIT - 1)
        self.assertEqual({closed for _, closed in busy_answers}, {False}, busy_answers)
        self.assertEqual({status for status, _ in busy_answers}, {404}, busy_answers)
        # Past 30 s since it was opened, with a request 12 s ago at most.
        while time.monotonic() - opened < 12 * len(busy_answers):
            time.sleep(0.1)
        busy.sendall(b"GET /nothing HTTP/1.1\r\nHost: h\r\n\r\n")
        self.assertEqual(read_answer_once(busy), (404, False))
        self.assertGreater(time.monotonic() - opened, IDLE_LIMIT + 5)
        for sock in silent + trickling + [busy]:
            sock.close()
        # Their descriptors are given back, not only the connections ended.
        harness.wait_until(lambda: len(os.listdir("/proc/%d/fd" % self.monitor.proc.pid)) < 100,
                           "the monitor's descriptors back")
        self.assert_still_printing()


def read_answer_once(sock):
    """One whole answer without a body on a kept-alive connection."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            return None, True
        data += chunk
    match = re.match(rb"HTTP/1\.[01] (\d{3}) ", data)
    length = re.search(rb"(?im)^content-length: *(\d+)", data)
    rest = int(length.group(1)) if length else 0
    body = data.split(b"\r\n\r\n", 1)[1]
    while len(body) < rest:
        body += sock.recv(4096)
    return int(match.group(1)), False


if __name__ == "__main__":
    harness.main()
