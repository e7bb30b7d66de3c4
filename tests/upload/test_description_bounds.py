# SPDX-License-Identifier: GPL-2.0-or-later
"""Every MediaServer on the network is described, not only the target: each
device and service description is read within 4 MiB and 30 s. A server
whose description is huge, never ends or creeps costs the tool no more
memory than that, --list names it and ends on time, and an upload to
another server goes on unharmed."""

import threading

import harness
import upload_lib
from hostile_descriptions import MEDIA_SERVER, HostileDescriptions

TOO_LONG = "longer than 4 MiB, abandoned"


class Announcing:
    """Hostile MediaServers announced again and again while a run lasts:
    they answer no search, and the tool hears them whenever it starts."""

    def __init__(self, hostile, servers):
        self.hostile = hostile
        self.servers = servers  # [(udn, path)]
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self._announce, daemon=True)

    def _announce(self):
        while not self.stopped.is_set():
            for udn, path in self.servers:
                self.hostile.announce(udn, path, nt=MEDIA_SERVER)
            self.stopped.wait(0.25)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stopped.set()
        self.thread.join()


class DescriptionBoundsTest(upload_lib.UploadTest):

    def setUp(self):
        super().setUp()
        self.hostile = HostileDescriptions()
        self.addCleanup(self.hostile.stop)

    def device_line(self, udn, path, why):
        return "Could not read the description of MediaServer %s: %s: %s" % (
            udn, self.hostile.location(udn, path), why)

    def test_list_names_the_servers_it_could_not_describe(self):
        healthy = self.start_server(options=["--friendly-name", "Healthy"])
        servers = [("uuid:huge-with-length", "/huge.xml"),
                   ("uuid:huge-without-length", "/huge-silent.xml"),
                   ("uuid:endless", "/endless.xml"),
                   ("uuid:creeping", "/creep.xml"),
                   ("uuid:huge-content-directory", "/media-huge-scpd.xml")]
        with Announcing(self.hostile, servers):
            run, peak = self.watched_upload("--list", "-e", "lo", "-t", "3")
        self.assertEqual(run.status, 0, run.process.describe())
        self.assertEqual(sorted(run.stdout.splitlines()), [
            "%s\tHealthy\tfixture-media-server\tuploads: yes" % healthy.udn,
            "uuid:huge-content-directory\tHostile MediaServer\thostile\tuploads: no"])
        self.assertEqual(sorted(run.errors), sorted([
            self.device_line("uuid:huge-with-length", "/huge.xml", TOO_LONG),
            self.device_line("uuid:huge-without-length", "/huge-silent.xml", TOO_LONG),
            self.device_line("uuid:endless", "/endless.xml", TOO_LONG),
            # Ten seconds after the search: the list does not wait longer.
            self.device_line("uuid:creeping", "/creep.xml", "unfinished 10 s after the search"),
            "Could not read the description of the ContentDirectory of MediaServer "
            "uuid:huge-content-directory: %s/huge-silent.xml?scpd: %s" % (self.hostile.base,
                                                                         TOO_LONG)]))
        self.assertLess(peak, upload_lib.PEAK_LIMIT_KIB)

    def test_an_upload_beside_hostile_servers_is_unharmed(self):
        server = self.start_server()
        song = self.media_file("song.mp3")
        servers = [("uuid:huge", "/huge-silent.xml"), ("uuid:endless", "/endless.xml"),
                   ("uuid:huge-content-directory", "/media-huge-scpd.xml")]
        with Announcing(self.hostile, servers):
            run, peak = self.watched_upload("-e", "lo", "-u", server.udn, "-c", "0", song)
        self.assertEqual(run.status, 0, run.process.describe())
        self.assertEqual(run.after_start(), "Uploading song.mp3: Done.\n")
        self.assertEqual(run.stderr, "")
        self.assertLess(peak, upload_lib.PEAK_LIMIT_KIB)

    def test_an_upload_to_a_server_it_cannot_describe(self):
        # (path of the target's description, why it is not described, the
        # note of a search without an answer after 5 s)
        still_looking = ["still looking for MediaServer %s on lo "
                         "(upnp-upload --list shows the servers that answer)"]
        cases = [("/huge-silent.xml", TOO_LONG, []),
                 ("/creep.xml", "took longer than 30 s, abandoned", still_looking)]
        song = self.media_file("song.mp3")
        for path, why, notes in cases:
            with self.subTest(path=path):
                udn = "uuid:target" + path.replace("/", "-").replace(".", "-")
                with Announcing(self.hostile, [(udn, path)]):
                    run, peak = self.watched_upload("-e", "lo", "-u", udn, "-c", "0", song,
                                                    timeout=harness.DEADLINE + 30)
                self.assertEqual(run.status, 2, run.process.describe())
                self.assertEqual(run.errors, [note % udn for note in notes] +
                                 [self.device_line(udn, path, why)])
                self.assertEqual(run.closing, "1 of 1 files not uploaded")
                self.assertLess(peak, upload_lib.PEAK_LIMIT_KIB)

    def test_an_upload_to_a_server_whose_content_directory_is_huge(self):
        song = self.media_file("song.mp3")
        udn = "uuid:target-huge-content-directory"
        with Announcing(self.hostile, [(udn, "/media-huge-scpd.xml")]):
            run, peak = self.watched_upload("-e", "lo", "-u", udn, "-c", "0", song)
        # Without its description the upload is tried, and refused.
        self.assertEqual(run.status, 1, run.process.describe())
        self.assertEqual(run.closing, "1 of 1 files not uploaded")
        self.assertLess(peak, upload_lib.PEAK_LIMIT_KIB)


if __name__ == "__main__":
    harness.main()
