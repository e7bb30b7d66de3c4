# SPDX-License-Identifier: GPL-2.0-or-later
"""--mqtt against Debian's real mosquitto, in the test's own namespace.

A plain broker, one with a password file, one with TLS and a CA made here;
the broker stopped and started again while values change; a broker that
takes the connection and never answers; a wrong password. What is checked
is what a reader of the broker sees: the retained messages.
"""

import os
import re
import signal
import socket
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from monitor_lib import Devices, Monitor, end_all, service_id, sync  # noqa: E402
from mqtt_broker import Broker  # noqa: E402

UDN = "uuid:5d0c3a4e-monitor-mqtt"
HOST = socket.gethostname()


def topic(variable, short_id="Probe", udn=UDN, prefix="test"):
    return "/".join([prefix, udn, service_id(short_id), variable])


def has(topic_name, payload):
    return lambda retained: retained.get(topic_name) == payload


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        return int(re.search(r"^VmRSS:\s+(\d+)", status.read(), re.M).group(1))


class PlainBroker(unittest.TestCase):
    def setUp(self):
        self.devices = Devices([("probe", UDN)])
        self.broker = Broker()

    def tearDown(self):
        self.broker.stop()
        self.devices.stop()

    def test_values_and_availability_are_retained(self):
        monitor = Monitor(["-x", "--mqtt", self.broker.url()], debug=False, tz="UTC")
        # With -x the variable as printed: a topic level keeps its "/", "+",
        # "#" and "%" as %XX.
        odd = topic("Volume[InstanceID=0,channel=L%2FR%2B%23%25]")
        try:
            sync(self.devices, monitor)
            for variable, value in [
                    ("Text", "one"), ("Empty", "x"), ("Empty", ""),
                    ("LastChange", '<Event xmlns="urn:schemas-upnp-org:metadata-1-0/RCS/">'
                     '<InstanceID val="0"><Volume channel="L/R+#%" val="two"/></InstanceID>'
                     '</Event>')]:
                self.devices.set(0, "Probe", variable, value)
            # An empty retained payload is MQTT's way to clear the topic.
            monitor.wait_lines(UDN, "Probe", "Empty", b"")
            retained = self.broker.wait_retained("test/#", lambda r: topic(
                "Empty") not in r and odd in r)
            self.assertEqual(retained[topic("Text")], b"one")
            self.assertEqual(retained[odd], b"two")
            self.assertEqual(retained["test/%s/status" % UDN], b"online")
            self.assertEqual(retained["test/monitor/%s/status" % HOST], b"online")
            # Standard output goes on as before.
            monitor.wait_lines(UDN, "Probe", "Volume[InstanceID=0,channel=L/R+#%]", b"two")

            self.devices.byebye(0)
            self.broker.wait_retained("test/+/status", has("test/%s/status" % UDN, b"offline"))
            monitor.signal(signal.SIGTERM)
            self.assertEqual(monitor.wait(), 0, monitor.describe())
            self.broker.wait_retained("test/monitor/#",
                                      has("test/monitor/%s/status" % HOST, b"offline"))
        finally:
            monitor.stop()

    def test_ends_while_a_device_does_not_answer(self):
        """The broker takes the monitor's goodbye at once; the device's
        UNSUBSCRIBE answer never comes: the end waits 2 s for it, no more."""
        monitor = Monitor(["--mqtt", self.broker.url()], debug=False)
        try:
            sync(self.devices, monitor)
            self.devices.process.signal(signal.SIGSTOP)
            try:
                monitor.signal(signal.SIGTERM)
                self.assertEqual(monitor.wait(), 0, monitor.describe())
            finally:
                self.devices.process.signal(signal.SIGCONT)
            self.broker.wait_retained("test/monitor/#",
                                      has("test/monitor/%s/status" % HOST, b"offline"))
        finally:
            monitor.stop()

    def test_json_payload_and_quiet(self):
        monitor = Monitor(["--json", "-q", "--mqtt", self.broker.url(prefix="home/upnp")],
                          debug=False, tz="UTC")
        try:
            name = topic("Text", prefix="home/upnp")
            harness.wait_until(lambda: self.devices.set(0, "Probe", "Text", "json") or
                               self.broker.retained(name).get(name, b"").find(b'"json"') > 0,
                               "the JSON of Text on the broker")
            line = self.broker.retained(name)[name]
            self.assertRegex(line, rb'^\{"time":"[^"]+","udn":"%s",.*"variable":"Text",'
                             rb'"value":"json"' % UDN.encode())
            self.assertNotIn(b"\n", line)
            self.assertEqual(monitor.stdout, b"")
        finally:
            end_all([monitor], self.devices)

    def test_the_broker_away_and_back(self):
        monitor = Monitor(["--mqtt", self.broker.url()], debug=False, tz="UTC")
        try:
            sync(self.devices, monitor)
            self.devices.set(0, "Probe", "Text", "before")
            self.broker.wait_retained("test/#", has(topic("Text"), b"before"))
            self.broker.stop()
            monitor.wait_for(b"lost MQTT broker", stream="stderr")
            # Two changes while it is away: the broker gets the second.
            for value in ("meanwhile", "latest"):
                self.devices.set(0, "Probe", "Text", value)
                monitor.wait_lines(UDN, "Probe", "Text", value.encode())
            self.broker.start()
            monitor.wait_for(re.compile(rb"MQTT broker mqtt://127\.0\.0\.1:%d is back: \d+ topics "
                                        rb"published again, 1 changes meanwhile coalesced"
                                        % self.broker.port), stream="stderr")
            # Started without persistence, the broker knew nothing: every
            # topic is there again, with its latest value.
            retained = self.broker.wait_retained("test/#", has(topic("Text"), b"latest"))
            self.assertEqual(retained["test/%s/status" % UDN], b"online")
            self.assertIn(topic("Count"), retained)
            self.assertEqual(monitor.stderr.count(b"lost MQTT broker"), 1, monitor.describe())
        finally:
            end_all([monitor], self.devices)


class SilentBroker(unittest.TestCase):
    """A broker that takes the connection and never answers it."""

    def test_events_printed_and_memory_bounded(self):
        devices = Devices([("probe", UDN)])
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)
        held = []
        threading.Thread(target=lambda: [held.append(listener.accept()) for _ in range(16)],
                         daemon=True).start()
        # AddressSanitizer would keep what is freed in its quarantine.
        asan = os.environ.get("ASAN_OPTIONS", "")
        monitor = Monitor(["--mqtt", "mqtt://127.0.0.1:%d" % listener.getsockname()[1]],
                          debug=False, tz="UTC",
                          env={"ASAN_OPTIONS": asan + ":quarantine_size_mb=0"})
        try:
            sync(devices, monitor)
            monitor.wait_for(b"no answer to the connection within 10 s", stream="stderr")
            # The latest value of one topic is kept, however often it changes.
            big = "x" * 64 * 1024
            for round_ in range(2):
                for i in range(100):
                    devices.set(0, "Probe", "Text", "%d-%d-%s" % (round_, i, big))
                monitor.wait_lines(UDN, "Probe", "Text", ("%d-99-%s" % (round_, big)).encode())
                if round_ == 0:
                    before = rss_kib(monitor.proc.pid)
            self.assertLess(rss_kib(monitor.proc.pid) - before, 4 * 1024, monitor.describe())
        finally:
            end_all([monitor], devices)
            listener.close()
            for connection, _ in held:
                connection.close()


class Logins(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.devices = Devices([("probe", UDN)])
        cls.broker = Broker(users={"monitor": "s3cret word"})
        cls.folder = tempfile.mkdtemp(prefix="monitor-mqtt-login-")

    @classmethod
    def tearDownClass(cls):
        cls.broker.stop()
        cls.devices.stop()

    def password_file(self, text):
        path = os.path.join(self.folder, "password")
        with open(path, "w") as out:
            out.write(text)
        return path

    def test_password_from_file_and_environment(self):
        for how, args, env in [
                ("file", ["--mqtt-password-file", self.password_file("s3cret word\n")], {}),
                ("environment", [], {"MQTT_PASSWORD": "s3cret word"})]:
            with self.subTest(how):
                monitor = Monitor(["--mqtt", self.broker.url("monitor", prefix=how)] + args,
                                  debug=False, env=env)
                try:
                    name = topic("Text", prefix=how)
                    harness.wait_until(
                        lambda: self.devices.set(0, "Probe", "Text", how) or
                        self.broker.retained(name).get(name) == how.encode(),
                        "Text on the broker")
                finally:
                    monitor.signal(signal.SIGTERM)
                    self.assertEqual(monitor.wait(), 0, monitor.describe())
                    monitor.stop()

    def test_wrong_password_ends_with_one_line(self):
        monitor = Monitor(["--mqtt", self.broker.url("monitor"),
                           "--mqtt-password-file", self.password_file("wrong\n")], debug=False)
        try:
            self.assertEqual(monitor.wait(), 3, monitor.describe())
            lines = monitor.stderr.decode().splitlines()
            self.assertEqual(lines, ["upnp-event-monitor: MQTT broker mqtt://127.0.0.1:%d refused "
                                     "the connection: Connection Refused: not authorised."
                                     % self.broker.port], monitor.describe())
        finally:
            monitor.stop()


class Tls(unittest.TestCase):
    def test_values_over_tls_with_own_ca(self):
        devices = Devices([("probe", UDN)])
        broker = Broker(tls=True)
        monitor = Monitor(["--mqtt", broker.url(), "--mqtt-ca-file", broker.ca], debug=False)
        try:
            sync(devices, monitor)
            devices.set(0, "Probe", "Text", "secure")
            broker.wait_retained("test/#", has(topic("Text"), b"secure"))
        finally:
            end_all([monitor], devices)
            broker.stop()

    def test_unknown_ca_is_not_trusted(self):
        broker = Broker(tls=True)
        monitor = Monitor(["--mqtt", broker.url()], debug=False)
        try:
            monitor.wait_for(b"cannot reach MQTT broker mqtts://localhost:%d" % broker.port,
                             stream="stderr")
            self.assertEqual(broker.retained("test/#"), {})
        finally:
            monitor.signal(signal.SIGTERM)
            self.assertEqual(monitor.wait(), 0, monitor.describe())
            monitor.stop()
            broker.stop()


class CommandLine(unittest.TestCase):
    def test_refused_command_lines(self):
        for args, message in [
                (["--mqtt", "mqtt://user:hunter2@localhost"], "a password is never taken"),
                (["--mqtt", "http://localhost"], "starts with mqtt:// or mqtts://"),
                (["--mqtt", "mqtt://localhost:99999"], "port is not a number"),
                (["--mqtt", "mqtt://localhost/a/+/b"], "may not hold '+', '#'"),
                (["-q"], "--quiet needs --mqtt"),
                (["--mqtt", "mqtt://localhost", "--mqtt-ca-file", "/x"], "needs an mqtts://"),
                (["--mqtt", "mqtt://localhost", "--mqtt-password-file", "/dev/null"],
                 "not a regular file"),
        ]:
            with self.subTest(args=args):
                monitor = Monitor(args, debug=False)
                self.assertEqual(monitor.wait(), 255, monitor.describe())
                self.assertIn(message.encode(), monitor.stderr)
                self.assertNotIn(b"hunter2", monitor.stderr)
                monitor.stop()


if __name__ == "__main__":
    harness.main()
