# SPDX-License-Identifier: GPL-2.0-or-later
"""The file server cannot be starved: under the usual soft limit of 1024
open files, a third party that holds 1,100 idle connections to it while the
first of two files is fetched stops neither upload. The tool raises the soft
limit to the hard one, caps its connections (an idle one from another host
goes first to let the MediaServer's in) and closes those that bring no
request within 10 s."""

import resource
import selectors
import socket
import urllib.parse

import harness
import upload_lib

IDLE_CONNECTIONS = 1100
SOFT_LIMIT = 1024
# Not the MediaServer's address: the fixture fetches from 127.0.0.1.
THIRD_PARTY = "127.0.0.2"


def hold_idle_connections(port, count):
    """count connections from the third party that send nothing."""
    held = []
    for _ in range(count):
        conn = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        conn.bind((THIRD_PARTY, 0))
        conn.connect(("127.0.0.1", port))
        conn.setblocking(False)
        held.append(conn)
    return held


def wait_all_closed(held, run):
    """Until the tool has closed every one, while it is still running."""
    selector = selectors.DefaultSelector()
    for conn in held:
        selector.register(conn, selectors.EVENT_READ)
    open_now = set(held)

    def all_closed():
        for key, _ in selector.select(timeout=0.1):
            try:
                data = key.fileobj.recv(1)
            except ConnectionResetError:
                data = b""
            if data == b"":
                selector.unregister(key.fileobj)
                open_now.discard(key.fileobj)
        assert run.process.running(), "the tool ended before it closed the idle connections"
        return not open_now
    harness.wait_until(all_closed, "the idle connections closed by the tool")
    selector.close()


class FileServerLimitsTest(upload_lib.UploadTest):

    def setUp(self):
        super().setUp()
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard != resource.RLIM_INFINITY and hard < IDLE_CONNECTIONS + 256:
            self.skipTest("a hard limit of %d open files leaves no room for the test" % hard)
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
        self.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))
        self.hard = hard

    def start_limited_upload(self, hard, *argv):
        """upnp-upload under a soft limit of 1024 open files and this hard one."""
        limits = "--nofile=%d:%d" % (SOFT_LIMIT, hard)
        process = harness.Process(["prlimit", limits, upload_lib.UPLOAD] + [str(a) for a in argv],
                                  name="upnp-upload")
        self.addCleanup(process.stop)
        return upload_lib.Run(process)

    def test_idle_connections_starve_no_upload(self):
        # (what, hard limit): raised to it; or none to raise, and the cap holds.
        cases = [("hard limit above", min(self.hard, 65536)), ("hard limit of 1024", SOFT_LIMIT)]
        for what, hard in cases:
            with self.subTest(what):
                # The first file is fetched over some 16 s, longer than an idle
                # connection is kept.
                server = self.start_server(
                    {"ImportResource.1": {"delay-ms": 1000, "fetch-chunk": 4096,
                                          "fetch-interval-ms": 1000}})
                first = self.media_file("first-%d.mp3" % hard, size=16 * 4096)
                second = self.media_file("second-%d.mp3" % hard)
                run = self.start_limited_upload(hard, "-e", "lo", "-u", server.udn, "-c", "0",
                                                first, second)
                request = server.wait_for_record("the first ImportResource", "request",
                                                 "ImportResource")[0]
                port = urllib.parse.urlsplit(upload_lib.args(request)["SourceURI"]).port
                held = hold_idle_connections(port, IDLE_CONNECTIONS)
                try:
                    wait_all_closed(held, run)
                finally:
                    for conn in held:
                        conn.close()
                run.wait()
                self.assert_clean(run)
                self.assertEqual(run.status, 0, run.process.describe())
                self.assertEqual(run.after_start(), "Uploading first-%d.mp3: Done.\n"
                                 "Uploading second-%d.mp3: Done.\n" % (hard, hard))
                self.assertEqual(run.stderr, "")
                self.assertEqual(server.stored(1), open(first, "rb").read())


if __name__ == "__main__":
    harness.main()
