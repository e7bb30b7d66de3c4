# SPDX-License-Identifier: GPL-2.0-or-later
"""Handling the files one after another: a long run of refused files must not
deepen the call stack, files follow each other in command-line order, and a
long run of uploads holds no more descriptors than a short one."""

import os
import resource

import harness
import upload_lib

REFUSED = 30000
# Far fewer than the files uploaded under it, yet enough for the tool itself.
FEW_DESCRIPTORS = 40
MANY_FILES = 120


def default_stack_limit():
    # The test must not run with a stack larger than a user's usual one,
    # or growth would go unnoticed.
    soft, _ = resource.getrlimit(resource.RLIMIT_STACK)
    return soft


class SequencingTest(upload_lib.UploadTest):

    def test_tens_of_thousands_of_refused_files(self):
        self.assertLessEqual(default_stack_limit(), 8 * 1024 * 1024)
        notes = self.media_file("n.txt", size=10)
        server = self.start_server()
        # One existing text file, named again and again: each is refused
        # before CreateObject, within the same callback as the one before.
        run = self.upload("-u", server.udn, "-c", "c", *(["n.txt"] * REFUSED),
                          cwd=self.files_dir, timeout=harness.DEADLINE * 5)
        self.assertEqual(run.status, 1, run.stderr[-2000:])
        messages = run.errors
        self.assertEqual(len(messages), REFUSED)
        self.assertEqual(set(messages), {"Failed to guess UPnP class for file '%s'" % notes})
        self.assertEqual(server.requests("CreateObject"), [])

    def test_refused_files_between_uploads(self):
        # Refused files around and between real ones: each real file is
        # uploaded once, in order, and the run ends after the last.
        names = ["a.txt", "one.mp3", "b.txt", "c.txt", "two.png", "d.txt"]
        paths = [self.media_file(name) for name in names]
        server = self.start_server()
        run = self.upload("-u", server.udn, "-c", "c", *paths)
        self.assertEqual(run.status, 1)
        self.assertEqual(run.errors, ["Failed to guess UPnP class for file '%s'" % p
                                         for p in paths if p.endswith(".txt")])
        self.assertEqual(run.progress(), "Uploading one.mp3: Done.\nUploading two.png: Done.\n")
        self.assertEqual(server.stored(1), open(paths[1], "rb").read())
        self.assertEqual(server.stored(2), open(paths[4], "rb").read())
        self.assert_one_chain(server, 2)

    def test_many_files_with_few_descriptors(self):
        # Each fetch's connection is closed by the tool once its file has
        # gone out, whether the fetching server keeps its end open after the
        # body (as Rygel does) or closes it.
        names = ["f-%03d.mp3" % n for n in range(MANY_FILES)]
        for name in names:
            self.media_file(name, size=100)
        # (what, how the fixture fetches)
        cases = [
            ("the server keeps its connections", {"fetch-keep-alive": True}),
            ("the server closes its end", {}),
        ]
        for what, fetch in cases:
            with self.subTest(what):
                server = self.start_server({"ImportResource": fetch})
                process = harness.Process(["sh", "-c", 'ulimit -n %d && exec "$@"' % FEW_DESCRIPTORS, "sh",
                                           upload_lib.UPLOAD, "-u", server.udn, "-c", "c", *names],
                                          cwd=self.files_dir, name="upnp-upload")
                self.addCleanup(process.stop)
                run = upload_lib.Run(process).wait(harness.DEADLINE * 5)
                self.assert_clean(run)
                self.assertEqual(run.status, 0, process.describe())
                self.assertEqual(run.progress(), "".join("Uploading %s: Done.\n" % name for name in names))

    def test_every_file_failing_ends_normally(self):
        server = self.start_server({"CreateObject": {"fault-code": 720, "fault-description": "Cannot process"}})
        run = self.upload("-u", server.udn, "-c", "c", self.media_file("a.mp3"), self.media_file("b.mp3"),
                          self.media_file("c.mp3"))
        self.assertEqual(run.status, 1)
        self.assertEqual(run.errors, ["CreateObject for '%s' in container 'c' failed: Cannot process" % name
                                      for name in ("a.mp3", "b.mp3", "c.mp3")])
        self.assertEqual(len(server.requests("CreateObject")), 3)
        self.assertEqual(server.requests("ImportResource"), [])


if __name__ == "__main__":
    harness.main()
