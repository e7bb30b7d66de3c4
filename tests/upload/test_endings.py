# SPDX-License-Identifier: GPL-2.0-or-later
"""How a run ends, for scripts and people: the exit status, the words on
each stream, and what the server was asked on the way out (StopTransferResource
for a stalled transfer, DestroyObject for an item that did not get its file,
nothing at all for a file that cannot be read or a server that takes no
uploads); and a server that leaves and comes back."""

import os
import shutil
import signal
import unittest

import harness
import upload_lib
from upload_lib import container, didl, item

NOT_MEDIA = "Failed to guess UPnP class for file '%s'"
SIZE = 4096


def progress(status, length="1", total="2"):
    return {"status": status, "length": [length], "total": [total]}


class EndingsTest(upload_lib.UploadTest):

    def destroyed(self, server):
        return [upload_lib.args(r)["ObjectID"] for r in server.requests("DestroyObject")]

    def stopped(self, server):
        return [upload_lib.args(r)["TransferID"] for r in server.requests("StopTransferResource")]

    def test_endings(self):
        # (what, scenario, fixture options, extra arguments, files ("-" for
        # a file that is not media), status, progress lines, errors,
        # closing line, items destroyed, transfers stopped)
        cases = [
            ("every file done", {}, [], [], ["a.mp3", "b.png"], 0,
             "Uploading a.mp3: Done.\nUploading b.png: Done.\n", [], None, [], []),
            ("a file that is not media", {}, [], [], ["-notes.txt", "a.mp3"], 1,
             "Uploading a.mp3: Done.\n", [NOT_MEDIA % "@notes.txt"], "1 of 2 files not uploaded", [], []),
            ("item without import URI is removed",
             {"CreateObject": {"result": didl(item("made-1", upload_lib.resource()))}}, [], [], ["a.mp3"], 1,
             "", ["The MediaServer's new item for '@a.mp3' has no import URI"], "1 of 1 files not uploaded",
             ["made-1"], []),
            ("refused import removes the item", {"ImportResource": {"fault-code": 714, "fault-description": "No"}},
             [], [], ["a.mp3"], 1, "", ["Failed to start file transfer: No"], "1 of 1 files not uploaded",
             ["item-1"], []),
            ("failed transfer removes the item", upload_lib.unfetched({"GetTransferProgress": progress(["ERROR"])}),
             [], [], ["a.mp3", "b.mp3"], 1,
             "Uploading a.mp3: Failed (ERROR).\nUploading b.mp3: Failed (ERROR).\n", [],
             "2 of 2 files not uploaded", ["item-1", "item-2"], []),
            ("no removal where the server offers none",
             upload_lib.unfetched({"GetTransferProgress": progress(["ERROR"])}), ["--without-action", "DestroyObject"],
             [], ["a.mp3"], 1, "Uploading a.mp3: Failed (ERROR).\n", [], "1 of 1 files not uploaded", [], []),
            ("a refused removal is one line",
             {"GetTransferProgress": progress(["ERROR"]), "ImportResource": {"fetch": False},
              "DestroyObject": {"fault-code": 701, "fault-description": "No such object"}},
             [], [], ["a.mp3"], 1, "Uploading a.mp3: Failed (ERROR).\n",
             ["Failed to remove the unfinished item of a.mp3: No such object"], "1 of 1 files not uploaded",
             ["item-1"], []),
            ("completed with nothing fetched",
             {"GetTransferProgress": progress(["COMPLETED"]), "ImportResource": {"fetch": False}}, [], [],
             ["a.mp3"], 1, "Uploading a.mp3: Failed (incomplete).\n",
             ["The MediaServer reported 'a.mp3' complete after fetching 0 of %d bytes" % SIZE],
             "1 of 1 files not uploaded", ["item-1"], []),
            ("one stalled transfer is stopped, the next goes on",
             {"GetTransferProgress.1": progress(["IN_PROGRESS"]), "ImportResource.1": {"fetch": False}},
             [], ["--stall-timeout=2"], ["a.mp3", "b.mp3"], 1,
             "Uploading a.mp3: Failed (stalled).\nUploading b.mp3: Done.\n",
             [], "1 of 2 files not uploaded", ["item-1"], ["1"]),
            ("a server that never answers the progress stalls too",
             {"GetTransferProgress": {"no-answer": True}, "ImportResource": {"fetch": False}},
             [], ["--stall-timeout=2"], ["a.mp3"], 1, "Uploading a.mp3: Failed (stalled).\n",
             [], "1 of 1 files not uploaded", ["item-1"], ["1"]),
            ("stalled without StopTransferResource",
             {"GetTransferProgress": progress(["IN_PROGRESS"]), "ImportResource": {"fetch": False}},
             ["--without-action", "StopTransferResource"], ["--stall-timeout=1"], ["a.mp3"], 1, None,
             [], "1 of 1 files not uploaded", ["item-1"], []),
            ("two failed progress answers are asked again",
             upload_lib.unfetched({"GetTransferProgress": dict(progress(["IN_PROGRESS"] * 3 + ["COMPLETED"]), **{
                 "fault-code": 501, "fault-answers": [1, 2]})}),
             [], [], ["a.mp3"], 0, "Uploading a.mp3: Done.\n", [], None, [], []),
            ("three in a row end the line",
             {"GetTransferProgress": dict(progress(["IN_PROGRESS"]), **{"fault-code": 501,
                                                                        "fault-description": "Broken"}),
              "ImportResource": {"fetch": False}},
             [], [], ["a.mp3"], 1, "Uploading a.mp3: Failed (tracking failed).\n",
             ["Failed to track file transfer: Broken"], "1 of 1 files not uploaded", ["item-1"], []),
            # Nothing in the root takes items: the server is asked to pick.
            ("the server picks no folder either",
             {"Browse": {"result": didl(container("r", "R", restricted=True))},
              "CreateObject": {"fault-code": 720, "fault-description": "Cannot process the request"}},
             [], [], ["a.mp3", "b.mp3"], 1, "",
             ["CreateObject for '%s' in container 'DLNA.ORG_AnyContainer' failed: Cannot process the request" % name
              for name in ("a.mp3", "b.mp3")], "2 of 2 files not uploaded", [], []),
            ("no CreateObject", {}, ["--without-action", "CreateObject"], [], ["a.mp3"], 2, "",
             ["MediaServer @udn does not accept uploads (its ContentDirectory has no CreateObject or "
              "ImportResource)"], "1 of 1 files not uploaded", [], []),
            ("no ImportResource", {}, ["--without-action", "ImportResource"], [], ["a.mp3"], 2, "",
             ["MediaServer @udn does not accept uploads (its ContentDirectory has no CreateObject or "
              "ImportResource)"], "1 of 1 files not uploaded", [], []),
            ("no ContentDirectory", {}, ["--no-cds"], [], ["a.mp3", "b.mp3"], 2, "",
             ["MediaServer '@udn' doesn't provide ContentDirectory service"], "2 of 2 files not uploaded", [], []),
        ]
        for (what, scenario, options, extra, names, status, shown, errors, closing, destroyed,
             stopped) in cases:
            with self.subTest(what):
                server = self.start_server(scenario, options=options)
                paths = [self.media_file(name.lstrip("-"), size=SIZE) for name in names]
                # The container is given unless its choice is the case.
                given = [] if "Browse" in scenario else ["-c", "c"]
                run = self.upload("-u", server.udn, *given, *extra, *paths)
                self.assertEqual(run.status, status, run.process.describe())
                if shown is not None:
                    self.assertEqual(run.progress(), shown)
                place = lambda text: text.replace("@udn", server.udn).replace("@", self.files_dir + "/")
                self.assertEqual(run.errors, [place(e) for e in errors])
                self.assertEqual(run.closing, closing)
                self.assertEqual(self.destroyed(server), destroyed)
                self.assertEqual(self.stopped(server), stopped)
                if status == 2:
                    self.assertEqual([r["action"] for r in server.requests()], [])
                    self.assertNotIn("Uploading", run.stdout)

    def wait_for_call(self, server, action, ordinal):
        """Waits for the ordinal-th call of action; of GetTransferProgress,
        for the first of the ordinal-th transfer (the fixture numbers
        transfers from 1)."""
        def asked(record):
            if action == "GetTransferProgress":
                return upload_lib.args(record)["TransferID"] == str(ordinal)
            return record["n"] >= ordinal
        harness.wait_until(lambda: any(asked(r) for r in server.requests(action)), "%s %d" % (action, ordinal))

    def start_three(self, server, extra=()):
        """An upload of a.mp3, b.mp3 and c.mp3 under way."""
        return self.start_upload("-u", server.udn, "-c", "c", *extra,
                                 *(self.media_file(name, size=SIZE) for name in ("a.mp3", "b.mp3", "c.mp3")))

    def test_stopped_by_a_signal(self):
        # Three files; the first is done, the second is under way when the
        # signal comes, the third never starts. (what, signal, scenario,
        # fixture options, the call the signal waits for, progress lines,
        # transfers stopped, items destroyed)
        running = {"GetTransferProgress.2": progress(["IN_PROGRESS"]), "ImportResource.2": {"fetch": False}}
        done = "Uploading a.mp3: Done.\n"
        interrupted = done + "Uploading b.mp3: Failed (interrupted).\n"
        cases = [
            ("Ctrl-C mid-transfer", signal.SIGINT, running, [], ("GetTransferProgress", 2), interrupted,
             ["2"], ["item-2"]),
            ("SIGTERM mid-transfer", signal.SIGTERM, running, [], ("GetTransferProgress", 2), interrupted,
             ["2"], ["item-2"]),
            ("a closed terminal mid-transfer", signal.SIGHUP, running, [], ("GetTransferProgress", 2), interrupted,
             ["2"], ["item-2"]),
            ("no StopTransferResource offered", signal.SIGINT, running, ["--without-action", "StopTransferResource"],
             ("GetTransferProgress", 2), interrupted, [], ["item-2"]),
            ("no DestroyObject offered", signal.SIGTERM, running, ["--without-action", "DestroyObject"],
             ("GetTransferProgress", 2), interrupted, ["2"], []),
            # The item the server is making is removed once it is made.
            ("while the item is made", signal.SIGINT, {"CreateObject.2": {"delay-ms": 1000}}, [],
             ("CreateObject", 2), done, [], ["item-2"]),
            # No TransferID yet: nothing to stop, the item goes.
            ("while the import is asked for", signal.SIGTERM, {"ImportResource.2": {"delay-ms": 1000}}, [],
             ("ImportResource", 2), done, [], ["item-2"]),
        ]
        for what, signum, scenario, options, (action, ordinal), shown, stopped, destroyed in cases:
            with self.subTest(what):
                server = self.start_server(scenario, options=options)
                run = self.start_three(server)
                self.wait_for_call(server, action, ordinal)
                run.process.signal(signum)
                run.wait()
                self.assert_clean(run)
                # Killed by the signal, as a shell sees it (130, 143, 129).
                self.assertEqual(run.status, -signum, run.process.describe())
                self.assertEqual(run.progress(), shown)
                self.assertEqual(run.errors, [])
                self.assertEqual(run.closing, "2 of 3 files not uploaded")
                self.assertEqual(self.stopped(server), stopped)
                self.assertEqual(self.destroyed(server), destroyed)
                # The transfer is stopped before its item goes; c.mp3 is never asked for.
                calls = [r["action"] for r in server.requests() if r["action"] in (
                    "StopTransferResource", "DestroyObject", "CreateObject")]
                self.assertEqual(calls, ["CreateObject"] * 2 + ["StopTransferResource"] * len(stopped) +
                                 ["DestroyObject"] * len(destroyed))

    def test_stopped_while_the_server_is_looked_for(self):
        run = self.start_upload("-u", "uuid:nobody-here", self.media_file("a.mp3"), self.media_file("b.mp3"))
        looking = "still looking for MediaServer uuid:nobody-here"
        run.process.wait_for(looking, stream="stderr")
        run.process.signal(signal.SIGINT)
        run.wait()
        self.assert_clean(run)
        self.assertEqual(run.status, -signal.SIGINT, run.process.describe())
        self.assertEqual(run.closing, "2 of 2 files not uploaded")
        self.assertEqual([line for line in run.errors if looking not in line], [])

    def test_server_that_does_not_answer_the_wind_down(self):
        # (what, scenario, signals, transfers stopped, items destroyed, the
        # word for an item that may stay): the run ends all the same, within
        # its bound, or at once on a second Ctrl-C.
        running = {"GetTransferProgress.2": progress(["IN_PROGRESS"]), "ImportResource.2": {"fetch": False}}
        stays = "MediaServer @udn did not answer within 5 s; the unfinished item of b.mp3 may stay on it"
        cases = [
            ("StopTransferResource unanswered", dict(running, StopTransferResource={"no-answer": True}), 1,
             ["2"], [], [stays]),
            ("DestroyObject unanswered", dict(running, DestroyObject={"no-answer": True}), 1, ["2"], ["item-2"],
             [stays]),
            ("a second Ctrl-C", dict(running, DestroyObject={"no-answer": True}), 2, ["2"], ["item-2"], []),
        ]
        for what, scenario, signals, stopped, destroyed, errors in cases:
            with self.subTest(what):
                server = self.start_server(scenario)
                run = self.start_three(server)
                self.wait_for_call(server, "GetTransferProgress", 2)
                run.process.signal(signal.SIGINT)
                if signals == 2:
                    self.wait_for_call(server, "DestroyObject", 1)
                    run.process.signal(signal.SIGINT)
                run.wait()
                self.assert_clean(run)
                self.assertEqual(run.status, -signal.SIGINT, run.process.describe())
                self.assertEqual(run.progress(), "Uploading a.mp3: Done.\nUploading b.mp3: Failed (interrupted).\n")
                self.assertEqual(run.errors, [e.replace("@udn", server.udn) for e in errors])
                self.assertEqual(run.closing, "2 of 3 files not uploaded")
                self.assertEqual(self.stopped(server), stopped)
                self.assertEqual(self.destroyed(server), destroyed)

    def test_search_time_out(self):
        for argv in (["-t", "1", "-u", "uuid:nobody-here", self.media_file("a.mp3")],
                     ["--list", "-t", "1", "-u", "uuid:nobody-here"]):
            with self.subTest(argv[0]):
                run = self.upload(*argv)
                self.assertEqual(run.status, 2, run.process.describe())
                self.assertEqual(run.errors, ["No MediaServer with UDN uuid:nobody-here answered on lo within 1 s"])
                self.assertEqual(run.closing, None if argv[0] == "--list" else "1 of 1 files not uploaded")

    def test_refused_before_any_search(self):
        # No server answers, and without -t the search would never end: the
        # words come, and the run ends at once, asking nobody.
        notes = self.media_file("notes.txt")
        folder = os.path.join(self.files_dir, "album")
        os.mkdir(folder)
        fifo = os.path.join(self.files_dir, "pipe.mp3")
        os.mkfifo(fifo)
        missing = os.path.join(self.files_dir, "missing.mp3")
        # (what, files, status, errors, closing line)
        cases = [
            ("nothing left to upload", [notes, folder, fifo, missing], 1,
             [NOT_MEDIA % notes, "'%s' is a folder; -r uploads the media files inside it" % folder,
              "Given file path '%s' is not a regular file." % fifo, "File %s does not exist" % missing],
             "4 of 4 files not uploaded"),
            ("none of the named exists", [missing], 251, ["File %s does not exist" % missing], None),
        ]
        for what, files, status, errors, closing in cases:
            with self.subTest(what):
                run = self.upload("-u", "uuid:nobody-here", *files)
                self.assertEqual(run.status, status, run.process.describe())
                self.assertEqual(run.errors, errors)
                self.assertEqual(run.closing, closing)
                # Not even a context was made.
                self.assertEqual(run.stdout, "")

    def test_skipped_file_is_no_programming_error(self):
        # With criticals fatal, a file that is not media is still only a
        # line on standard error.
        server = self.start_server()
        notes, song = self.media_file("notes.txt"), self.media_file("song.mp3")
        process = harness.Process([upload_lib.UPLOAD, "-u", server.udn, "-c", "c", notes, song],
                                  env={"G_DEBUG": "fatal-criticals"}, name="upnp-upload")
        self.addCleanup(process.stop)
        run = upload_lib.Run(process).wait()
        self.assert_clean(run)
        self.assertEqual(run.status, 1, process.describe())
        self.assertEqual(run.errors, [NOT_MEDIA % notes])
        self.assertEqual(run.progress(), "Uploading song.mp3: Done.\n")

    def test_unreadable_file_sends_nothing(self):
        # Only another user meets the file's mode; root reads anything.
        if os.getuid() != 0 or not shutil.which("setpriv"):
            raise unittest.SkipTest("needs root to run the tool as another user")
        server = self.start_server()
        for directory in (self.tmp, self.files_dir):
            os.chmod(directory, 0o755)
        secret = self.media_file("secret.mp3")
        os.chmod(secret, 0o600)
        song = self.media_file("song.mp3")
        os.chmod(song, 0o644)
        process = harness.Process(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", upload_lib.UPLOAD,
                                   "-u", server.udn, "-c", "c", secret, song], name="upnp-upload",
                                  # Not root's settings, which that user may not touch.
                                  env={"GSETTINGS_BACKEND": "memory", "HOME": self.tmp})
        self.addCleanup(process.stop)
        run = upload_lib.Run(process).wait()
        self.assert_clean(run)
        self.assertEqual(run.status, 1, process.describe())
        self.assertEqual(run.errors, ["Failed to open file '%s': Permission denied" % secret])
        self.assertEqual(run.progress(), "Uploading song.mp3: Done.\n")
        # The one CreateObject is the readable file's.
        self.assertEqual([(made.kind, made.title) for made, _ in upload_lib.created_objects(server)],
                         [("item", "song.mp3")])
        self.assertEqual(self.destroyed(server), [])

    def test_server_that_leaves(self):
        # (what, what the server does once it has left, progress line, status,
        # errors, items destroyed, CreateObject requests)
        forever = upload_lib.unfetched({"GetTransferProgress": dict(progress(["IN_PROGRESS"] * 4 + ["COMPLETED"]),
                                                                    **{"byebye-at": 2})})
        cases = [
            ("back within 10 s", ["hello"], "Uploading a.mp3: Done.\nUploading b.mp3: Done.\n", 0, [], [], 2),
            ("restarted", ["forget", "hello"],
             "Uploading a.mp3: Failed (server restarted).\nUploading b.mp3: Done.\n", 1, [], ["item-1"], 2),
            ("gone for good", [], "Uploading a.mp3: Failed (server lost).\n", 1,
             ["MediaServer @udn left the network"], [], 1),
        ]
        for what, commands, shown, status, errors, destroyed, created in cases:
            with self.subTest(what):
                server = self.start_server(forever)
                run = self.start_upload("-u", server.udn, "-c", "c", self.media_file("a.mp3"),
                                        self.media_file("b.mp3"))
                server.wait_for_record("the server leaving", "byebye")
                for command in commands:
                    server.process.send(command)
                run.wait()
                self.assert_clean(run)
                self.assertEqual(run.status, status, run.process.describe())
                self.assertEqual(run.progress(), shown)
                self.assertEqual(run.errors, [e.replace("@udn", server.udn) for e in errors])
                self.assertEqual(self.destroyed(server), destroyed)
                self.assertEqual(len(server.requests("CreateObject")), created)


if __name__ == "__main__":
    harness.main()
