# SPDX-License-Identifier: GPL-2.0-or-later
"""upnp-event-monitor in a namespace without any usable network.

Loopback is taken down and loses its address, as in a namespace that no one
has set up: no network context at all.
"""

import os
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from monitor_lib import Monitor  # noqa: E402

# The context manager's own debug line once it has asked the kernel for
# every address: from then on a context would have been reported.
ADDRESSES_ASKED = b"Bootstrap: Querying all addresses"


class NoNetwork(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        subprocess.run(["ip", "link", "set", "lo", "down"], check=True)
        subprocess.run(["ip", "addr", "flush", "dev", "lo"], check=True)

    def test_nothing_is_printed_and_a_signal_ends_it(self):
        for signum in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signum.name), Monitor(debug=True) as loud, \
                    Monitor(debug=False) as quiet:
                loud.wait_for(ADDRESSES_ASKED, stream="stderr")
                quiet.wait_signal_handlers()
                loud.finish(self, signum)
                quiet.finish(self, signum)
                self.assertEqual(loud.info_lines(), [])
                self.assertEqual(loud.stdout, b"")
                self.assertNotIn(b"WARNING", loud.stderr)
                self.assertEqual(quiet.stdout, b"")
                self.assertEqual(quiet.stderr, b"")


if __name__ == "__main__":
    harness.main()
