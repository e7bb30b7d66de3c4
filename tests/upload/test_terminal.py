# SPDX-License-Identifier: GPL-2.0-or-later
"""What the terminal shows: progress values a server makes up, statuses and
fault texts that hold line breaks or control characters, items without an
import URI, and the server leaving mid-run. Standard output is checked byte
for byte, and as a terminal would show it, backspaces applied."""

import harness
import upload_lib
from upload_lib import container, didl, item, resource

MAX64 = 2 ** 64 - 1


def terminal_lines(text):
    """The lines a terminal shows for text: a backspace moves the cursor one
    column back, what follows overwrites. An unfinished last line ends in
    "<open>"."""
    lines, line, column = [], [], 0
    for char in text:
        if char == "\n":
            lines.append("".join(line))
            line, column = [], 0
        elif char == "\b":
            column = max(column - 1, 0)
        else:
            if column < len(line):
                line[column] = char
            else:
                line.append(char)
            column += 1
    if line:
        lines.append("".join(line) + "<open>")
    return lines


def progress(statuses, lengths, totals):
    return {"GetTransferProgress": {"status": statuses, "length": [str(v) for v in lengths],
                                    "total": [str(v) for v in totals]}}


def no_import_uri(result):
    return {"CreateObject": {"result": didl(result)}}


def no_uri_critical(name):
    return "The MediaServer's new item for '%s' has no import URI" % name


class TerminalTest(upload_lib.UploadTest):

    def test_what_the_terminal_shows(self):
        # (what, scenario of the file's own calls, standard output after
        # "Uploading NAME: 00%" (None: no such line), the line a terminal
        # shows with NAME for the name, critical or None). One file a case,
        # all in one run; a case that sends no ImportResource shifts the
        # numbering of the later import calls, which the test follows.
        cases = [
            ("above 100 is held at 99", progress(["IN_PROGRESS", "COMPLETED"], [150, 1], [100, 1]),
             "\b\b\b99%\b\b\bDone.\n", "Uploading NAME: Done.", None),
            ("the largest length of 1", progress(["IN_PROGRESS", "COMPLETED"], [MAX64, 1], [1, 1]),
             "\b\b\b99%\b\b\bDone.\n", "Uploading NAME: Done.", None),
            ("below ten", progress(["IN_PROGRESS", "COMPLETED"], [7, 1], [100, 1]),
             "\b\b\b 7%\b\b\bDone.\n", "Uploading NAME: Done.", None),
            ("negative length counts 0", progress(["IN_PROGRESS", "COMPLETED"], [-5, 1], [10, 1]),
             "\b\b\b 0%\b\b\bDone.\n", "Uploading NAME: Done.", None),
            ("length not a number counts 0", progress(["IN_PROGRESS", "COMPLETED"], ["lots", 1], [10, 1]),
             "\b\b\b 0%\b\b\bDone.\n", "Uploading NAME: Done.", None),
            # No total: the share sent shows, none here.
            ("negative total counts 0", progress(["IN_PROGRESS", "IN_PROGRESS", "COMPLETED"], [1, 1, 1], [-3, 4, 1]),
             "\b\b\b 0%\b\b\b25%\b\b\bDone.\n", "Uploading NAME: Done.", None),
            ("in progress in lower case", progress(["in_progress", "In_Progress", "COMPLETED"], [1, 3, 1], [2, 4, 1]),
             "\b\b\b50%\b\b\b75%\b\b\bDone.\n", "Uploading NAME: Done.", None),
            ("left at 42 by a failed request",
             {"GetTransferProgress": {"status": ["IN_PROGRESS"], "length": ["42"], "total": ["100"],
                                      "fault-code": 717, "fault-description": "No such file transfer",
                                      "fault-from": 2}},
             "\b\b\b42%\b\b\bFailed (tracking failed).\n", "Uploading NAME: Failed (tracking failed).",
             "Failed to track file transfer: No such file transfer"),
            ("status with a line break", progress(["ERROR\nUploading x.mp3: Done."], [0], [1]),
             "\b\b\bFailed (ERROR\\nUploading x.mp3: Done.).\n",
             "Uploading NAME: Failed (ERROR\\nUploading x.mp3: Done.).", None),
            ("status with DEL and C1 controls", progress(["bad\x7f\u009b2J\u0085end"], [0], [1]),
             "\b\b\bFailed (bad\\x7f\\x9b2J\\x85end).\n", "Uploading NAME: Failed (bad\\x7f\\x9b2J\\x85end).", None),
            # (XML turns a carriage return into a line feed on the way.)
            ("status with tabs", progress(["\tDone.\tx"], [0], [1]),
             "\b\b\bFailed (\\tDone.\\tx).\n", "Uploading NAME: Failed (\\tDone.\\tx).", None),
            ("status in UTF-8 stays", progress(["Fehlgeschlagen: Datei zu gro\u00df \u2013 \u65e5"], [0], [1]),
             "\b\b\bFailed (Fehlgeschlagen: Datei zu gro\u00df \u2013 \u65e5).\n",
             "Uploading NAME: Failed (Fehlgeschlagen: Datei zu gro\u00df \u2013 \u65e5).", None),
            ("import fault text with controls",
             {"ImportResource": {"fault-code": 714, "fault-description": "No\nDone.\u009b[1m"}},
             None, None, "Failed to start file transfer: No\\nDone.\\x9b[1m"),
            ("create fault text with controls",
             {"CreateObject": {"fault-code": 712, "fault-description": "Bad\nmetadata\t\x7f"}},
             None, None, "CreateObject call failed: Bad\\nmetadata\\t\\x7f"),
            ("item without resource", no_import_uri(item("a")), None, None, no_uri_critical),
            ("resource without import URI", no_import_uri(item("a", resource())), None, None, no_uri_critical),
            ("empty import URI", no_import_uri(item("a", resource(""))), None, None, no_uri_critical),
            ("not an item", no_import_uri(container("c", "C")), None, None, no_uri_critical),
            ("a name that is one", progress(["COMPLETED"], [1], [1]), "\b\b\bDone.\n", "Uploading NAME: Done.",
             None),
        ]
        names = ["f%02d.mp3" % i for i in range(1, len(cases))] + ["esc\x1b[31m\u009b.mp3"]
        shown_names = names[:-1] + ["esc\\x1b[31m\\x9b.mp3"]
        scenario = {"Browse": {"result": didl(container("evil\u009bid", "Music\nUploading fake.mp3: Done.\u009b\x7f"))}}
        # Nothing is fetched, so the lines follow the scripted answers.
        scenario["ImportResource"] = {"fetch-at-end": True}
        creates = imports = 0
        for _, groups, stdout, _, _ in cases:
            creates += 1
            for action, keys in groups.items():
                ordinal = creates if action == "CreateObject" else imports + 1
                scenario["%s.%d" % (action, ordinal)] = keys
            imports += "CreateObject" not in groups
        server = self.start_server(scenario)
        paths = [self.media_file(name) for name in names]
        run = self.upload("-u", server.udn, *paths, timeout=harness.DEADLINE * 3)
        self.assertEqual(run.status, 1)

        choice = "Automatically choosing 'Music\\nUploading fake.mp3: Done.\\x9b\\x7f' (evil\\x9bid) as destination.\n"
        expected_stdout = choice + "".join(
            "Uploading %s: 00%%%s" % (shown, stdout) for (_, _, stdout, _, _), shown in zip(cases, shown_names)
            if stdout is not None)
        self.assertEqual(run.after_start(), expected_stdout)
        expected_lines = [choice[:-1]] + [line.replace("NAME", shown) for (_, _, _, line, _), shown
                                          in zip(cases, shown_names) if line is not None]
        self.assertEqual(terminal_lines(run.after_start()), expected_lines)
        expected_criticals = [critical(path) if callable(critical) else critical
                              for (_, _, _, _, critical), path in zip(cases, paths) if critical is not None]
        self.assertEqual(run.errors, expected_criticals)
        # Nothing raw reaches the terminal from the server on either stream.
        for stream in (run.process.stdout, run.process.stderr):
            self.assertNotIn(b"\x1b", stream)
            self.assertNotIn("\u009b".encode(), stream)
            self.assertNotIn(b"\x7f", stream)

    def test_server_leaving(self):
        # (what, scenario, standard output after the context line, number
        # of files left); two files, a.mp3 and b.mp3.
        cases = [
            ("while the import is asked for", {"ImportResource": {"byebye-at": 1, "no-answer": True}}, "", 2),
            ("mid-transfer, line open", {"GetTransferProgress": {"byebye-at": 1, "delay-ms": 600000}},
             "Uploading a.mp3: 00%\b\b\bFailed (server lost).\n", 2),
            ("after a 42%", upload_lib.unfetched({"GetTransferProgress": {"byebye-at": 2, "status": ["IN_PROGRESS"],
                                                                          "length": ["42"], "total": ["100"]}}),
             None, 2),
            ("creating the second item", {"CreateObject": {"byebye-at": 2}, "CreateObject.2": {"no-answer": True}},
             "Uploading a.mp3: 00%\b\b\bDone.\n", 1),
            # Unfetched, so that the first file takes exactly one request:
            # a fetch still finishing could make it ask twice.
            ("transferring the second file", upload_lib.unfetched({"GetTransferProgress": {"byebye-at": 2},
                                                                   "GetTransferProgress.2": {"delay-ms": 600000}}),
             "Uploading a.mp3: 00%\b\b\bDone.\nUploading b.mp3: 00%\b\b\bFailed (server lost).\n", 1),
        ]
        for what, scenario, shown, left in cases:
            with self.subTest(what):
                server = self.start_server(scenario)
                run = self.upload("-u", server.udn, "-c", "c", self.media_file("a.mp3"), self.media_file("b.mp3"))
                self.assertEqual(run.status, 1)
                self.assertEqual(run.errors,
                                 ["MediaServer %s left the network; %d file(s) not uploaded" % (server.udn, left)])
                if shown is None:
                    # The answer sent along with the byebye may come first.
                    self.assertRegex(run.after_start(),
                                     r"\AUploading a\.mp3: 00%(\x08\x08\x0842%)+\x08\x08\x08Failed \(server lost\)\.\n\Z")
                else:
                    self.assertEqual(run.after_start(), shown)
                lines = terminal_lines(run.after_start())
                self.assertTrue(all(not line.endswith("<open>") for line in lines), lines)
                self.assertEqual(len(server.requests("CreateObject")), 3 - left)
                server.stop()


if __name__ == "__main__":
    harness.main()
