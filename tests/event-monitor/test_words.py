# SPDX-License-Identifier: GPL-2.0-or-later
"""What upnp-event-monitor shows of a device's words, and what it says itself.

Control characters in values are escaped on a terminal (a pty here) and go
out as sent into a file; the XML parser's complaints about a description
quote it escaped; an interface named with -e that does not exist is said
so at start, and followed once it appears.
"""

import json
import os
import pty
import re
import signal
import sys
import tempfile
import threading
import tty
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from gena_device import GenaDevice  # noqa: E402
from monitor_lib import Devices, Monitor, MonitorInto, sync  # noqa: E402

# (what, the value as it stands in the event message, its bytes, as a
# terminal shows it). The carriage return is a character reference: a raw
# one is folded into a line feed by the parser. Bytes that are not UTF-8,
# which the same escaping shows as \xNN, are in the unit tests: the event
# message here is text.
VALUES = [
    ("carriage return", "over&#13;written", b"over\rwritten", b"over\\rwritten"),
    ("DEL", "rub\x7fout", b"rub\x7fout", b"rub\\x7fout"),
    ("C1 CSI", "&#x9b;2J", "\u009b2J".encode(), b"\\x9b2J"),
    # Shown as is, U+202E would show "exe.txt" for "txt.exe", and U+2066
    # reorder what follows on the line.
    ("bidirectional controls", "evil\u202etxt.exe\u2066", "evil\u202etxt.exe\u2066".encode(),
     b"evil\\u202etxt.exe\\u2066"),
    ("line feed and tab stay", "one\ntwo\tthree", b"one\ntwo\tthree", b"one\ntwo\tthree"),
    ("plain text and non-ASCII stay", "h\u00e9llo \\ |", "h\u00e9llo \\ |".encode(),
     "h\u00e9llo \\ |".encode()),
]

# What a terminal must not get raw from a device.
RAW_CONTROLS = rb"[\r\x7f]|\xc2[\x80-\x9f]|\xe2\x80[\xaa-\xae]|\xe2\x81[\xa6-\xa9]"


class Output:
    """The monitor's standard output on a pty (raw: no \\r added) or in a file."""

    def __init__(self, terminal):
        self.terminal = terminal
        self._data = bytearray()
        self._lock = threading.Lock()
        if terminal:
            self._master, self.fd = pty.openpty()
            tty.setraw(self.fd)
            threading.Thread(target=self._pump, daemon=True).start()
        else:
            self.fd, self._path = tempfile.mkstemp(prefix="monitor-output-")

    def _pump(self):
        while True:
            try:
                chunk = os.read(self._master, 65536)
            except OSError:
                return
            if not chunk:
                return
            with self._lock:
                self._data += chunk

    def data(self):
        if not self.terminal:
            with open(self._path, "rb") as written:
                return written.read()
        with self._lock:
            return bytes(self._data)

    def close(self):
        os.close(self.fd)
        if self.terminal:
            os.close(self._master)
        else:
            os.unlink(self._path)


class ControlCharacters(unittest.TestCase):
    def run_monitor(self, terminal, args=()):
        """The monitor's output, on a pty or in a file, of the values above."""
        udn = "uuid:61aa-words-%s%s" % ("terminal" if terminal else "file", "".join(args))
        output = Output(terminal)
        try:
            with GenaDevice(udn) as device, MonitorInto(output.fd, args) as monitor:
                harness.wait_until(lambda: b"Text" in output.data(), "the initial values")
                for _, sent, _, _ in VALUES:
                    device.set("Text", sent)
                device.set("Text", "last")
                harness.wait_until(lambda: re.search(rb"\blast\b", output.data()),
                                   "the last value")
                monitor.finish(self, signal.SIGTERM)
                return udn, output.data()
        finally:
            output.close()

    def test_escaped_on_a_terminal_exact_in_a_file(self):
        for terminal in (True, False):
            with self.subTest("terminal" if terminal else "file"):
                udn, data = self.run_monitor(terminal)
                values = re.findall(rb"^[^|\n]+\|" + re.escape(udn.encode()) +
                                    rb"\|[^|\n]+\|Text\|(.*?)\n(?=\d{4}-|\Z)", data, re.M | re.S)
                expected = [shown if terminal else exact for _, _, exact, shown in VALUES]
                self.assertEqual(values[-len(VALUES) - 1:], expected + [b"last"], data)
                if terminal:
                    self.assertNotRegex(data, RAW_CONTROLS)

    def test_json_on_a_terminal_escapes_del_and_c1(self):
        _, data = self.run_monitor(True, ["--json"])
        self.assertNotRegex(data, RAW_CONTROLS)
        values = [json.loads(line)["value"] for line in data.splitlines()]
        self.assertEqual(values[-len(VALUES) - 1:],
                         [exact.decode() for _, _, exact, _ in VALUES] + ["last"])


# A friendly name holding ESC and BEL: not XML, so the parser complains, and
# quotes the line. The fixture device cannot read it either: it starts with
# the plain description, and serves this one from then on.
def evil_description(udn):
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "data",
                           "empty-device.xml"), encoding="utf-8") as template:
        return template.read().replace("@UDN@", udn).replace(
            "<friendlyName>Empty Fixture</friendlyName>",
            "<friendlyName>Evil\x1b[2J\x1b]0;owned\x07 Fixture</friendlyName>")


class ParserComplaints(unittest.TestCase):
    def test_quoted_description_bytes_are_escaped(self):
        udn = "uuid:61aa-words-evil"
        with Devices([("empty", udn)]) as devices:
            with open(os.path.join(devices.dir, "device-0.xml"), "w") as description:
                description.write(evil_description(udn))
            with Monitor(debug=False) as monitor:
                monitor.wait_for(b"Evil\\x1b[2J", stream="stderr")
                monitor.finish(self, signal.SIGTERM)
                self.assertIn(b"parser error", monitor.stderr)
                self.assertIn(b"\\x1b]0;owned\\x07 Fixture", monitor.stderr)
                self.assertNotRegex(monitor.stderr, rb"[\x00-\x08\x0b-\x1f\x7f]")


class MissingInterface(unittest.TestCase):
    def test_said_at_start_and_followed_once_it_appears(self):
        udn = "uuid:61aa-words-late-interface"
        # A link that appears: GUPnP 1.6.3 leaks its name (see test_two_contexts).
        with Monitor(args=["-e", "lo", "-e", "qm-late"], debug=True, leak_check=False) as monitor:
            said = b"upnp-event-monitor: no network interface named 'qm-late' (yet); " \
                b"waiting for it\n"
            monitor.wait_for(said, stream="stderr")
            # Nothing about lo, which is there.
            self.assertTrue(monitor.stderr.startswith(said), monitor.describe())
            self.assertEqual(monitor.stderr.count(b"upnp-event-monitor: "), 1)
            harness.add_veth("qm-late", "10.81.0.1/24", "qm-late-b", "10.81.0.2/24")
            with Devices([("probe", udn)], interfaces=("qm-late",)) as devices:
                sync(devices, monitor)
                self.assertEqual(devices.subscribers(0, "Probe"), {"qm-late"})
                monitor.finish(self, signal.SIGTERM)


if __name__ == "__main__":
    harness.main()
