# SPDX-License-Identifier: GPL-2.0-or-later
"""upnp-event-monitor beside thousands of open TCP connections.

Every connection holds a local port. The library's own choice of a context's
HTTP port ignores them and, beside a few thousand, fails for about one
context in four; the network then went unfollowed with only a warning.
"""

import os
import resource
import signal
import socket
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from monitor_lib import Monitor  # noqa: E402

CONNECTIONS = 8000
MONITORS = 12


class BusyPorts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        wanted = 2 * CONNECTIONS + 256
        if hard != resource.RLIM_INFINITY and hard < wanted:
            raise unittest.SkipTest("needs %d open files, the limit is %d" % (wanted, hard))
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, wanted), hard))
        cls.listener = socket.create_server(("127.0.0.1", 0), backlog=1024)
        cls.accepted = []
        accepting = threading.Thread(target=cls.accept_all, daemon=True)
        accepting.start()
        port = cls.listener.getsockname()[1]
        cls.clients = [socket.create_connection(("127.0.0.1", port)) for _ in range(CONNECTIONS)]
        harness.wait_until(lambda: len(cls.accepted) >= CONNECTIONS, "the connections to be accepted")

    @classmethod
    def accept_all(cls):
        while len(cls.accepted) < CONNECTIONS:
            cls.accepted.append(cls.listener.accept()[0])

    @classmethod
    def tearDownClass(cls):
        for sock in cls.clients + cls.accepted + [cls.listener]:
            sock.close()

    def test_every_start_follows_loopback(self):
        for attempt in range(MONITORS):
            with self.subTest(attempt=attempt), Monitor(debug=True) as monitor:
                monitor.wait_info("New context: 127.0.0.1")
                monitor.finish(self, signal.SIGTERM)
                self.assertNotIn(b"Error creating GUPnP context", monitor.stderr)


if __name__ == "__main__":
    harness.main()
