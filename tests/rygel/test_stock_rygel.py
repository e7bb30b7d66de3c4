# SPDX-License-Identifier: GPL-2.0-or-later
"""Rygel as Debian ships it (allow-upload=false), met as a new user meets
it, following every hint: --list does not say it takes uploads, --list -u
and the upload say that uploads are likely switched off, and name the
setting."""

import harness
import uploading

SETTING = "uploads are likely switched off in its settings (Rygel: allow-upload=true in rygel.conf)"


class StockRygelTest(uploading.RygelTestCase):

    def start_server(self):
        server = uploading.rygel.Rygel(interface=self.interface, allow_upload=False)
        self.addCleanup(server.stop)
        return server.start()

    def run_tool(self, *argv, status):
        proc = harness.Process([uploading.TOOL] + list(argv), cwd=self.work, env={"LANG": "C.UTF-8"})
        self.addCleanup(proc.stop)
        ended = proc.wait()
        self.assertEqual(harness.sanitizer_reports(proc.stderr), [], proc.describe())
        self.assertEqual(ended, status, proc.describe())
        return proc.stdout.decode(), proc.stderr.decode()

    def test_every_hint_followed(self):
        udn = self.server.udn
        stdout, stderr = self.run_tool("--list", "-e", "lo", status=0)
        self.assertEqual(stdout, "%s\t%s\tRygel\tuploads: no\n" % (udn, self.server.title))
        self.assertEqual(stderr, "")

        stdout, stderr = self.run_tool("--list", "-e", "lo", "-u", udn, status=1)
        self.assertTrue(stderr.endswith(
            "upnp-upload: MediaServer %s has no folder that takes new items: %s\n" % (udn, SETTING)),
            stderr)

        song = uploading.write_file(self.work, "song.mp3", 4096)
        stdout, stderr = self.run_tool("-e", "lo", "-u", udn, song, status=1)
        self.assertEqual(stderr.splitlines()[-2:], [
            "Hint: MediaServer %s has no folder that takes new items and refused to pick one "
            "itself; %s" % (udn, SETTING),
            "upnp-upload: 1 of 1 files not uploaded"])
        self.assertNotIn("--list -u", stderr)
        # Nothing arrived.
        self.assertEqual(self.server.uploads(), [])


if __name__ == "__main__":
    harness.main()
