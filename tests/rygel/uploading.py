# SPDX-License-Identifier: GPL-2.0-or-later
"""What the end-to-end tests against Rygel share: running upnp-upload and
checking what it printed and what arrived on the server."""

import os
import re
import shutil
import tempfile
import unittest

import harness
import rygel

TOOL = harness.UPLOAD

# One finished file as a log holds it: the start, and the closing word.
PROGRESS_LINE = re.compile(rb"Uploading (?P<name>[^\n]*?): (?P<end>Done\.|(?:Failed|Skipped) \([^\n]*\)\.)\n")


def context_line(interface, address):
    return ("UPnP context created for interface %s (%s)\n" % (interface, address)).encode()


def progress_report(stdout):
    """The finished progress lines of an output: [(name, end)]."""
    return [(m.group("name").decode(), m.group("end").decode()) for m in PROGRESS_LINE.finditer(stdout)]


def write_file(directory, name, size, seed=0):
    """A file of pseudo-random bytes, different for every seed; returns its path."""
    path = os.path.join(directory, name)
    block = bytes((seed * 131 + i * 7 + (i >> 8)) & 0xFF for i in range(65536))
    with open(path, "wb") as out:
        left = size
        while left > 0:
            out.write(block[:left])
            left -= len(block)
    return path


class RygelTestCase(unittest.TestCase):
    """Each test gets a fresh private Rygel and a scratch directory of its own."""

    interface = "lo"

    def setUp(self):
        self.server = self.start_server()
        self.work = tempfile.mkdtemp(prefix="rygel-test-")
        self.addCleanup(shutil.rmtree, self.work, True)

    # How long Rygel waits before it reads what changed on its disk.
    monitor_grace = 0
    # Rygel on the interface's IPv6 addresses too.
    ipv6 = False

    def start_server(self):
        server = rygel.Rygel(interface=self.interface, monitor_grace=self.monitor_grace,
                             ipv6=self.ipv6)
        self.addCleanup(server.stop)
        return server.start()

    def start_upload(self, args, cwd=None, interface=None, terminal=None):
        """Starts upnp-upload on the server; returns the running Process.
        terminal=(rows, columns) runs it on a pseudo-terminal, an xterm."""
        argv = [TOOL, "-u", self.server.udn, "-e", interface or self.interface] + list(args)
        # A UTF-8 locale, so that g_print passes non-ASCII names through.
        proc = harness.Process(argv, cwd=cwd or self.work, env={"LANG": "C.UTF-8", "TERM": "xterm"},
                               terminal=terminal)
        self.addCleanup(proc.stop)
        return proc

    def upload(self, args, cwd=None, interface=None, timeout=harness.DEADLINE, status=0):
        """Runs upnp-upload on the server to its end; returns the finished Process.

        Fails unless it ended with the given status and without sanitizer
        reports.
        """
        proc = self.start_upload(args, cwd, interface)
        ended = proc.wait(timeout)
        self.assertEqual(harness.sanitizer_reports(proc.stderr), [], proc.describe())
        self.assertEqual(ended, status, proc.describe())
        return proc

    def assertUploadedAs(self, proc, names, interface="lo", address="127.0.0.1"):
        """The output is the context line, then one "Done." line per name, in order."""
        stdout = proc.stdout
        self.assertTrue(stdout.startswith(context_line(interface, address)), proc.describe())
        report = progress_report(stdout)
        self.assertEqual(report, [(name, "Done.") for name in names], proc.describe())
        lines = b"".join(m.group(0) for m in PROGRESS_LINE.finditer(stdout))
        self.assertEqual(stdout, context_line(interface, address) + lines,
                         "nothing else on standard output\n" + proc.describe())
        return report

    def assertArrived(self, title, original, timeout=harness.DEADLINE):
        """An item titled so holds a byte-identical copy of the original; returns the copy."""
        size = os.path.getsize(original)
        path = self.server.wait_for_upload(title, size, timeout)
        with open(original, "rb") as want, open(path, "rb") as got:
            self.assertTrue(want.read() == got.read(), "%s differs from %s" % (path, original))
        self.assertTrue(path.startswith(self.server.upload_root + os.sep), path)
        return path
