# SPDX-License-Identifier: GPL-2.0-or-later
"""What the terminal shows: progress values a server makes up, statuses and
fault texts that hold line breaks or control characters, items without an
import URI, and the server leaving mid-run. Standard output is checked byte
for byte as a log holds it, and on a terminal as that shows it."""

import harness
import terminal_screen
import upload_lib
from upload_lib import container, didl, item, resource

MAX64 = 2 ** 64 - 1


def progress(statuses, lengths, totals):
    return {"GetTransferProgress": {"status": statuses, "length": [str(v) for v in lengths],
                                    "total": [str(v) for v in totals]}}


def no_import_uri(result):
    return {"CreateObject": {"result": didl(result)}}


def no_uri_critical(name):
    return "The MediaServer's new item for '%s' has no import URI" % name


class TerminalTest(upload_lib.UploadTest):

    def test_what_the_terminal_shows(self):
        # (what, scenario of the file's own calls, the shares a terminal
        # shows after the 0 of the start and the ending (None: no progress
        # line), critical or None). One file a case, all in one run; a case
        # that sends no ImportResource shifts the numbering of the later
        # import calls, which the test follows.
        cases = [
            ("above 100 is held at 99", progress(["IN_PROGRESS", "COMPLETED"], [150, 1], [100, 1]),
             [99], "Done.", None),
            ("the largest length of 1", progress(["IN_PROGRESS", "COMPLETED"], [MAX64, 1], [1, 1]),
             [99], "Done.", None),
            ("below ten", progress(["IN_PROGRESS", "COMPLETED"], [7, 1], [100, 1]), [7], "Done.", None),
            ("negative length counts 0", progress(["IN_PROGRESS", "COMPLETED"], [-5, 1], [10, 1]),
             [0], "Done.", None),
            ("length not a number counts 0", progress(["IN_PROGRESS", "COMPLETED"], ["lots", 1], [10, 1]),
             [0], "Done.", None),
            # No total: the share sent shows, none here.
            ("negative total counts 0", progress(["IN_PROGRESS", "IN_PROGRESS", "COMPLETED"], [1, 1, 1], [-3, 4, 1]),
             [0, 25], "Done.", None),
            ("in progress in lower case", progress(["in_progress", "In_Progress", "COMPLETED"], [1, 3, 1], [2, 4, 1]),
             [50, 75], "Done.", None),
            ("left at 42 by a failed request",
             {"GetTransferProgress": {"status": ["IN_PROGRESS"], "length": ["42"], "total": ["100"],
                                      "fault-code": 717, "fault-description": "No such file transfer",
                                      "fault-from": 2}},
             [42], "Failed (tracking failed).", "Failed to track file transfer: No such file transfer"),
            ("status with a line break", progress(["ERROR\nUploading x.mp3: Done."], [0], [1]),
             [], "Failed (ERROR\\nUploading x.mp3: Done.).", None),
            ("status with DEL and C1 controls", progress(["bad\x7f\u009b2J\u0085end"], [0], [1]),
             [], "Failed (bad\\x7f\\x9b2J\\x85end).", None),
            # (XML turns a carriage return into a line feed on the way.)
            ("status with tabs", progress(["\tDone.\tx"], [0], [1]), [], "Failed (\\tDone.\\tx).", None),
            ("status in UTF-8 stays", progress(["Fehlgeschlagen: Datei zu gro\u00df \u2013 \u65e5"], [0], [1]),
             [], "Failed (Fehlgeschlagen: Datei zu gro\u00df \u2013 \u65e5).", None),
            ("import fault text with controls",
             {"ImportResource": {"fault-code": 714, "fault-description": "No\nDone.\u009b[1m"}},
             None, None, "Failed to start file transfer: No\\nDone.\\x9b[1m"),
            ("create fault text with controls",
             {"CreateObject": {"fault-code": 712, "fault-description": "Bad\nmetadata\t\x7f"}},
             None, None, "CreateObject for 'f14.mp3' in container 'evil\\x9bid' failed: Bad\\nmetadata\\t\\x7f"),
            ("item without resource", no_import_uri(item("a")), None, None, no_uri_critical),
            ("resource without import URI", no_import_uri(item("a", resource())), None, None, no_uri_critical),
            ("empty import URI", no_import_uri(item("a", resource(""))), None, None, no_uri_critical),
            ("not an item", no_import_uri(container("c", "C")), None, None, no_uri_critical),
            ("a name that is one", progress(["COMPLETED"], [1], [1]), [], "Done.", None),
        ]
        # The last name also turns what follows round (U+202E) and opens an
        # isolate (U+2066) that nothing closes.
        names = ["f%02d.mp3" % i for i in range(1, len(cases))] + ["esc\x1b[31m\u009b\u202e3pm.\u2066.mp3"]
        shown_names = names[:-1] + ["esc\\x1b[31m\\x9b\\u202e3pm.\\u2066.mp3"]
        scenario = {"Browse": {"result": didl(container("evil\u009bid", "Music\nUploading fake.mp3: Done.\u009b\x7f"))}}
        # Nothing is fetched, so the lines follow the scripted answers.
        scenario["ImportResource"] = {"fetch-at-end": True}
        creates = imports = 0
        for _, groups, _, _, _ in cases:
            creates += 1
            for action, keys in groups.items():
                ordinal = creates if action == "CreateObject" else imports + 1
                scenario[("%s.%d" % (action, ordinal))] = keys
            imports += "CreateObject" not in groups
        choice = "Automatically choosing 'Music\\nUploading fake.mp3: Done.\\x9b\\x7f' (evil\\x9bid) as destination."
        line_ends = [(shown, ending) for (_, _, _, ending, _), shown in zip(cases, shown_names) if ending is not None]

        for terminal in (None, (60, 120)):
            server = self.start_server(scenario)
            paths = [self.media_file(name) for name in names]
            run = self.upload("-u", server.udn, *paths, timeout=harness.DEADLINE * 3, terminal=terminal)
            self.assertEqual(run.status, 1)
            criticals = [critical(path) if callable(critical) else critical
                         for (_, _, _, _, critical), path in zip(cases, paths) if critical is not None]
            if terminal is None:
                self.assertEqual(run.after_start(), choice + "\n" + "".join(
                    "Uploading %s: %s\n" % line for line in line_ends))
                self.assertEqual(run.errors, criticals)
                # Nothing raw reaches the terminal from the server on either stream.
                streams = (run.process.stdout, run.process.stderr)
            else:
                screen = run.screen()
                self.assert_whole_redraws(screen)
                # What the terminal keeps: the choice, each file's line
                # ended, the errors between them, whole.
                shown = [line for line in screen.lines
                         if line.startswith(("Automatically", "Uploading ", "upnp-upload: "))]
                expected = [choice]
                for (_, _, _, ending, critical), shown_name, path in zip(cases, shown_names, paths):
                    if ending is not None:
                        expected.append("Uploading %s: %s" % (shown_name, ending))
                    if critical is not None:
                        expected.append("upnp-upload: " + (critical(path) if callable(critical) else critical))
                not_uploaded = sum(ending != "Done." for _, _, _, ending, _ in cases)
                self.assertEqual(shown, expected + ["upnp-upload: %d of %d files not uploaded"
                                                    % (not_uploaded, len(cases))])
                for (what, _, shares, _, _), shown_name in zip(cases, shown_names):
                    if shares is not None:
                        with self.subTest(what):
                            self.assertEqual([figures[0] for figures in screen.progress_redraws(shown_name)],
                                             [0] + shares)
                # The line's own redraws are the only escapes.
                streams = (run.process.stdout.replace(terminal_screen.REDRAW, b""),)
            for stream in streams:
                self.assertNotIn(b"\x1b", stream)
                self.assertNotIn("\u009b".encode(), stream)
                self.assertNotIn(b"\x7f", stream)
                self.assertNotIn("\u202e".encode(), stream)
                self.assertNotIn("\u2066".encode(), stream)
            server.stop()

    def test_server_leaving(self):
        # (what, scenario, standard output after the context line, number
        # of files left); two files, a.mp3 and b.mp3.
        cases = [
            ("while the import is asked for", {"ImportResource": {"byebye-at": 1, "no-answer": True}}, "", 2),
            ("mid-transfer, line open", {"GetTransferProgress": {"byebye-at": 1, "delay-ms": 600000}},
             "Uploading a.mp3: Failed (server lost).\n", 2),
            ("after a 42%", upload_lib.unfetched({"GetTransferProgress": {"byebye-at": 2, "status": ["IN_PROGRESS"],
                                                                          "length": ["42"], "total": ["100"]}}),
             "Uploading a.mp3: Failed (server lost).\n", 2),
            ("creating the second item", {"CreateObject": {"byebye-at": 2}, "CreateObject.2": {"no-answer": True}},
             "Uploading a.mp3: Done.\n", 1),
            # Unfetched, so that the first file takes exactly one request:
            # a fetch still finishing could make it ask twice.
            ("transferring the second file", upload_lib.unfetched({"GetTransferProgress": {"byebye-at": 2},
                                                                   "GetTransferProgress.2": {"delay-ms": 600000}}),
             "Uploading a.mp3: Done.\nUploading b.mp3: Failed (server lost).\n", 1),
        ]
        for what, scenario, shown, left in cases:
            with self.subTest(what):
                server = self.start_server(scenario)
                run = self.upload("-u", server.udn, "-c", "c", self.media_file("a.mp3"), self.media_file("b.mp3"))
                self.assertEqual(run.status, 1)
                self.assertEqual(run.errors, ["MediaServer %s left the network" % server.udn])
                self.assertEqual(run.closing, "%d of 2 files not uploaded" % left)
                # Every line that was opened is ended.
                self.assertEqual(run.after_start(), shown)
                self.assertEqual(len(server.requests("CreateObject")), 3 - left)
                server.stop()


if __name__ == "__main__":
    harness.main()
