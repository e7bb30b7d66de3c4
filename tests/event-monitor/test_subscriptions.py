# SPDX-License-Identifier: GPL-2.0-or-later
"""Event subscriptions of upnp-event-monitor against a device that misbehaves.

The device is gena_device.GenaDevice: a short subscription time-out, so that
the monitor renews every ten seconds, and faults switched on at will.
"""

import os
import re
import signal
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from gena_device import FRIENDLY_NAME, INITIAL, SERVICE_ID, GenaDevice  # noqa: E402
from monitor_lib import Monitor  # noqa: E402


def event_line(udn, variable, value):
    return re.compile(rb"^[^|\n]+\|" + re.escape(
        ("%s|%s|%s|%s" % (udn, SERVICE_ID, variable, value)).encode()) + rb"$", re.M)


def wait_lines(monitor, udn, variable, value, count=1, timeout=harness.DEADLINE):
    pattern = event_line(udn, variable, value)
    monitor.wait_for(lambda data: len(pattern.findall(data)) >= count, timeout=timeout)


def wait_initial_values(monitor, udn, count=1):
    for variable, value in INITIAL.items():
        wait_lines(monitor, udn, variable, value, count)


def naming(udn):
    return "%s of %s (%s)" % (SERVICE_ID, FRIENDLY_NAME, udn)


class InitialValues(unittest.TestCase):
    def test_slow_description_and_an_immediate_first_message(self):
        udn = "uuid:4c1d-subscriptions-slow-description"
        with GenaDevice(udn) as device:
            device.scpd_delay = 2.0
            device.initial_delay = 0.5
            with Monitor() as monitor:
                wait_initial_values(monitor, udn)
                (scpd_asked, _), = [e for e in device.entries("GET") if e[1] == "/scpd.xml"]
                (subscribed, _), = device.entries("SUBSCRIBE")
                # Not before the description was in: only then can it print.
                self.assertGreaterEqual(subscribed - scpd_asked, device.scpd_delay * 0.9)
                monitor.finish(self, signal.SIGTERM)

    def test_first_message_that_overtakes_the_answer(self):
        # Sent 0.3 s before the SUBSCRIBE is answered: it is taken when the
        # answer is in, and the next change follows it on the same subscription.
        udn = "uuid:4c1d-subscriptions-overtaken"
        with GenaDevice(udn) as device:
            device.initial_delay = -0.3
            with Monitor() as monitor:
                wait_initial_values(monitor, udn)
                # The device notes its message once it has read the answer.
                harness.wait_until(lambda: device.entries("NOTIFY"), "the answer to the NOTIFY")
                (sid, seq, status), = [detail for _, detail in device.entries("NOTIFY")]
                self.assertEqual((seq, status), (0, 200))
                device.set("Text", "next change")
                wait_lines(monitor, udn, "Text", "next change")
                self.assertEqual([s for _, s in device.entries("subscribed")], [sid])
                monitor.finish(self, signal.SIGTERM)


class LostSubscription(unittest.TestCase):
    # (what, how the device fails the subscription it has granted)
    FAULTS = [
        ("renewal answered 412", lambda device: setattr(device, "renewal", "412")),
        ("renewal whose connection is closed", lambda device: setattr(device, "renewal", "close")),
        ("device restarted with the same UDN, no byebye", GenaDevice.restart),
        # Taken for lost only when the HTTP client gives up on it (60 s).
        ("renewal never answered", lambda device: setattr(device, "renewal", "silent")),
    ]

    def test_lost_subscription_is_logged_and_taken_up_again(self):
        for number, (what, fail) in enumerate(self.FAULTS):
            udn = "uuid:4c1d-subscriptions-lost-%d" % number
            with self.subTest(what), GenaDevice(udn) as device, Monitor() as monitor:
                wait_initial_values(monitor, udn)
                fail(device)
                warning = "Lost subscription to %s: " % naming(udn)
                monitor.wait_for(warning.encode(), stream="stderr",
                                 timeout=harness.DEADLINE + 60)
                device.renewal = "ok"
                monitor.wait_info("Subscribed again to " + naming(udn))
                lost, = [w for w in monitor.warnings() if w.startswith(warning)]
                self.assertTrue(lost.endswith("; subscribing again in 1 s"), lost)
                # The new subscription's first message: the values, printed anew.
                wait_initial_values(monitor, udn, count=2)
                # The device may still hold the lost subscription (it never
                # learnt of the loss) and send on it: each change prints once.
                device.set("Text", "after: " + what)
                device.set("Text", "marker: " + what)
                wait_lines(monitor, udn, "Text", "marker: " + what)
                self.assertEqual(len(event_line(udn, "Text", "after: " + what).findall(
                    monitor.stdout)), 1, monitor.describe())
                monitor.finish(self, signal.SIGTERM)

    def test_retries_slow_down_and_end_when_the_device_leaves(self):
        udn = "uuid:4c1d-subscriptions-refused"
        with GenaDevice(udn) as device, Monitor() as monitor:
            device.new_subscription = "refuse"
            harness.wait_until(lambda: len(device.entries("SUBSCRIBE")) >= 4,
                               "four refused SUBSCRIBEs")
            times = [when for when, _ in device.entries("SUBSCRIBE")]
            gaps = [later - earlier for earlier, later in zip(times, times[1:])]
            for gap, delay in zip(gaps, (1, 2, 4)):
                self.assertGreaterEqual(gap, delay * 0.9, gaps)
            self.assertLess(gaps[0], gaps[1], gaps)
            self.assertLess(gaps[1], gaps[2], gaps)
            warning = "Lost subscription to %s: " % naming(udn)
            # The fourth refusal's warning may still be on its way.
            monitor.wait_for(lambda data: data.count(warning.encode()) >= 4, stream="stderr")
            delays = [w.rsplit(" in ", 1)[1] for w in monitor.warnings() if w.startswith(warning)]
            self.assertEqual(delays[:4], ["1 s", "2 s", "4 s", "8 s"], monitor.describe())

            device.byebye()
            monitor.wait_info("Lost service proxy " + FRIENDLY_NAME)
            left = time.monotonic()
            attempts = len(device.entries("SUBSCRIBE"))
            # The retry that was due (8 s after the fourth) never comes.
            harness.wait_until(lambda: time.monotonic() > max(left, times[3] + 16),
                               "twice the pending retry's delay")
            self.assertEqual(len(device.entries("SUBSCRIBE")), attempts, device.log)
            self.assertNotIn("Subscribed again to " + naming(udn), monitor.info_lines())
            monitor.finish(self, signal.SIGINT)


class EventServerConnections(unittest.TestCase):
    """The monitor's HTTP server gives back what each connection held, and only that."""

    def test_connections_of_every_kind_leave_it_working(self):
        udn = "uuid:4c1d-subscriptions-connections"
        with GenaDevice(udn, timeout=300) as device, Monitor(debug=False) as monitor:
            wait_initial_values(monitor, udn)
            address = device.callback_address()
            # (what, bytes sent before the connection is closed)
            for what, data in [
                    ("nothing", b""),
                    ("half a request", b"GET / HTTP/1.1\r\nHost: x\r\n"),
                    ("two plain GETs, kept alive", b"GET / HTTP/1.1\r\nHost: x\r\n\r\n" * 2),
            ]:
                with self.subTest(what):
                    with socket.create_connection(address, timeout=10) as connection:
                        connection.sendall(data)
                        if data.endswith(b"\r\n\r\n"):
                            answers = b""
                            while answers.count(b"HTTP/1.1 404") < 2:
                                chunk = connection.recv(65536)
                                self.assertTrue(chunk, answers)
                                answers += chunk
            values = ["one connection %d" % i for i in range(50)]
            device.set_on_one_connection("Text", values)
            for i in range(300):
                device.set("Count", str(i))
            for value in values:
                wait_lines(monitor, udn, "Text", value)
            wait_lines(monitor, udn, "Count", "299")
            # Once a second the server looks over the connections it has seen.
            began = time.monotonic()
            harness.wait_until(lambda: time.monotonic() > began + 2.5, "a look over them")
            device.set("Text", "still printing")
            wait_lines(monitor, udn, "Text", "still printing")
            monitor.finish(self, signal.SIGTERM)


class UnsubscribeOnExit(unittest.TestCase):
    def test_each_signal_ends_the_live_subscription(self):
        # SIGHUP: the terminal was closed.
        for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            udn = "uuid:4c1d-subscriptions-exit-%s" % signum.name
            with self.subTest(signum.name), GenaDevice(udn) as device, Monitor() as monitor:
                wait_initial_values(monitor, udn)
                live = device.live_sids()
                self.assertEqual(len(live), 1, device.log)
                monitor.finish(self, signum)
                self.assertEqual([sid for _, sid in device.entries("UNSUBSCRIBE")], live)
                self.assertEqual(device.live_sids(), [])

    def test_a_device_that_never_answers_does_not_hold_the_exit(self):
        for signals in ([signal.SIGTERM], [signal.SIGINT, signal.SIGINT]):
            names = "+".join(s.name for s in signals)
            udn = "uuid:4c1d-subscriptions-silent-%s" % names
            with self.subTest(names), GenaDevice(udn) as device, Monitor() as monitor:
                device.unsubscribe = "silent"
                wait_initial_values(monitor, udn)
                monitor.signal(signals[0])
                harness.wait_until(lambda: device.entries("UNSUBSCRIBE"), "the UNSUBSCRIBE")
                # Still waiting for the answer, or, with a second signal, not.
                for signum in signals[1:]:
                    self.assertTrue(monitor.running())
                    monitor.signal(signum)
                self.assertEqual(monitor.wait(), 0, monitor.describe())
                self.assertEqual(harness.sanitizer_reports(monitor.stderr), [],
                                 monitor.describe())


if __name__ == "__main__":
    harness.main()
