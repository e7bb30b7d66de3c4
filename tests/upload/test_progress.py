# SPDX-License-Identifier: GPL-2.0-or-later
"""Progress after the last byte and before the server counts: the early
GetTransferProgress once the whole file has been sent, its back-off, and
the share of the file sent shown while the server reports no length. Then
the line itself: on a terminal redrawn in place with the bytes, the rate
and the time left, cut to the terminal's width, and out of the way of what
goes to standard error meanwhile."""

import os
import unicodedata

import harness
import terminal_screen
import upload_lib

# Tall enough that nothing scrolls, wide enough for every line.
TERMINAL = (50, 120)


class EarlyProgressTest(upload_lib.UploadTest):

    def test_first_request_right_after_the_file_was_fetched(self):
        # The first file is fetched only before its last answer: its requests
        # come with the usual polling, a second apart. The second is fetched
        # at once.
        server = self.start_server({"ImportResource.1": {"fetch-at-end": True},
                                    "GetTransferProgress.1": {"status": ["IN_PROGRESS", "COMPLETED"]}})
        first, second = self.media_file("a.mp3"), self.media_file("b.mp3")
        run = self.upload("-u", server.udn, "-c", "c", first, second)
        self.assertEqual(run.status, 0, run.process.describe())
        self.assertEqual(run.progress(), "Uploading a.mp3: Done.\nUploading b.mp3: Done.\n")
        requests = server.requests("GetTransferProgress")
        by_transfer = {n: [r["t"] for r in requests if upload_lib.args(r)["TransferID"] == n] for n in ("1", "2")}
        fetch = server.fetches()[-1]
        self.assertTrue(fetch["ok"] and fetch["n"] == 2, fetch)
        usual = by_transfer["1"][1] - by_transfer["1"][0]
        early = by_transfer["2"][0] - fetch["t"]
        # Right after the last byte has gone (the request may even reach the
        # fixture before it has read that byte), in a small part of the
        # usual pause.
        self.assertLess(abs(early), usual / 4, (usual, early, requests, fetch))
        with open(second, "rb") as original:
            self.assertEqual(server.stored(2), original.read())

    def test_quick_requests_back_off_and_print_only_the_outcome(self):
        # The fixture fetches the whole small file at once; the server stays
        # IN_PROGRESS for seven more answers.
        server = self.start_server({"GetTransferProgress": {
            "status": ["IN_PROGRESS"] * 7 + ["COMPLETED"], "length": ["0"], "total": ["4096"]}})
        run = self.upload("-u", server.udn, "-c", "c", self.media_file("a.mp3"), timeout=harness.DEADLINE * 2,
                          terminal=TERMINAL)
        self.assertEqual(run.status, 0, run.process.describe())
        # The line as it started, then its end: no answer redrew it.
        screen = run.screen()
        self.assertEqual(len(screen.progress_redraws("a.mp3")), 1, screen.redraws)
        self.assertEqual(screen.lines[-1], "Uploading a.mp3: Done.")
        requests = server.requests("GetTransferProgress")
        answers = server.answers("GetTransferProgress")
        self.assertEqual(len(requests), 8)
        self.assert_one_request_at_a_time(server, "GetTransferProgress")
        # The pauses between an answer and the next request grow (10 ms,
        # then doubling).
        pauses = [later["t"] - answer["t"] for answer, later in zip(answers, requests[1:])]
        self.assertGreater(pauses[-1], 4 * pauses[0], pauses)
        self.assertGreater(sum(pauses[3:]), sum(pauses[:3]), pauses)


class SentShareTest(upload_lib.UploadTest):

    def test_share_sent_while_the_server_reports_no_length(self):
        # (what, GetTransferProgress keys): the server follows the real,
        # slow fetch, but reports no length, or no total either.
        cases = [
            ("length 0", {"length-zero": True}),
            ("no total", {"total-zero": True}),
            ("neither", {"length-zero": True, "total-zero": True}),
        ]
        for what, progress in cases:
            with self.subTest(what):
                # Large against what the sockets buffer, fetched in 3 s or so.
                server = self.start_server({
                    "ImportResource": {"fetch-chunk": 1 << 20, "fetch-interval-ms": 100},
                    "GetTransferProgress": progress})
                movie = self.media_file("movie.mp4", size=32 << 20)
                run = self.upload("-u", server.udn, "-c", "c", movie, timeout=harness.DEADLINE * 3,
                                  terminal=TERMINAL)
                self.assertEqual(run.status, 0, run.process.describe())
                screen = run.screen()
                redraws = screen.progress_redraws("movie.mp4")
                shares = [share for share, _, _, _, _ in redraws]
                self.assertTrue(any(1 <= p <= 99 for p in shares), redraws)
                self.assertEqual(shares, sorted(shares))
                # The bytes are those of the share: of the file.
                self.assertEqual({whole for _, _, whole, _, _ in redraws}, {"32.0\u00a0MiB"}, redraws)
                self.assertEqual(screen.lines[-1], "Uploading movie.mp4: Done.")

    def test_server_figure_once_it_counts(self):
        # Nothing is fetched, so nothing is sent: the share is 0 until the
        # server reports a length, and then its figure is shown.
        server = self.start_server({
            "ImportResource": {"fetch-at-end": True},
            "GetTransferProgress": {"status": ["IN_PROGRESS"] * 3 + ["COMPLETED"],
                                    "length": ["0", "30", "60", "100"], "total": ["100"]}})
        run = self.upload("-u", server.udn, "-c", "c", self.media_file("a.mp3"), timeout=harness.DEADLINE * 2,
                          terminal=TERMINAL)
        self.assertEqual(run.status, 0, run.process.describe())
        screen = run.screen()
        # At the start, after the answer with no length, and after each of
        # the two that count; the bytes are the file's, the share the
        # server's.
        self.assertEqual([figures[:3] for figures in screen.progress_redraws("a.mp3")],
                         [(0, "0 bytes", "4.0\u00a0KiB"), (0, "0 bytes", "4.0\u00a0KiB"),
                          (30, "1.2\u00a0KiB", "4.0\u00a0KiB"), (60, "2.4\u00a0KiB", "4.0\u00a0KiB")])
        self.assertEqual(screen.lines[-1], "Uploading a.mp3: Done.")

    def test_bytes_never_beyond_the_file(self):
        # (length, total the server reports, the share and bytes shown) for
        # a file of 4 KiB, of which nothing is fetched: a total other than
        # the file's size is scaled to it, and the share stays the server's.
        kib = "\u00a0KiB"
        cases = [
            (2 ** 64 - 1, 2 ** 64 - 1, (99, "4.0" + kib, "4.0" + kib)),
            (8192, 4096, (99, "4.0" + kib, "4.0" + kib)),
            (5 * 10 ** 17, 10 ** 18, (50, "2.0" + kib, "4.0" + kib)),
            (150, 100, (99, "4.0" + kib, "4.0" + kib)),
        ]
        server = self.start_server(upload_lib.unfetched({"GetTransferProgress": scripted(
            ["IN_PROGRESS"] * len(cases) + ["COMPLETED"], [c[0] for c in cases] + [1],
            [c[1] for c in cases] + [1])}))
        run = self.upload("-u", server.udn, "-c", "c", self.media_file("a.mp3"), timeout=harness.DEADLINE * 2,
                          terminal=TERMINAL)
        self.assertEqual(run.status, 0, run.process.describe())
        screen = run.screen()
        self.assertEqual([figures[:3] for figures in screen.progress_redraws("a.mp3")],
                         [(0, "0 bytes", "4.0" + kib)] + [shown for _, _, shown in cases])
        self.assertEqual(screen.lines[-1], "Uploading a.mp3: Done.")


def scripted(statuses, lengths, totals):
    return {"status": statuses, "length": [str(v) for v in lengths], "total": [str(v) for v in totals]}


class LineTest(upload_lib.UploadTest):

    def test_narrow_terminal(self):
        # (what, name, what a running line of the 40-column terminal shows
        # of "Uploading NAME: ..." or None for the figures cut anywhere);
        # one column stays free, so 39 are there.
        wide = "\u65e5\u672c\u8a9e\u306e\u6b4c\u3068\u97f3\u697d\u306e\u9577\u3044\u540d\u524d\u3067\u3059.mp3"
        cases = [
            # "Uploading " takes 10 columns, 14 wide characters 28 more: the
            # fifteenth does not fit in the one left.
            ("wide characters", wide, "Uploading " + wide[:14]),
            # The 39th column holds an o whose combining mark follows.
            ("accents and combining marks", "A\u0308rger u\u0308ber U\u0308mlaute und \u00c4\u00d6\u00dc "
             "a\u0308o\u0308 noch mehr.mp3", "Uploading A\u0308rger u\u0308ber U\u0308mlaute und "
             "\u00c4\u00d6\u00dc a\u0308o\u0308"),
            ("short name, figures cut", "s.mp3", None),
        ]
        scenario = upload_lib.unfetched({"GetTransferProgress": scripted(
            ["IN_PROGRESS"] * 3 + ["COMPLETED"], [1, 2, 3, 4], [4] * 4)})
        server = self.start_server(scenario)
        paths = [self.media_file(name) for _, name, _ in cases]
        run = self.upload("-u", server.udn, "-c", "c", *paths, timeout=harness.DEADLINE * 2, terminal=(50, 40))
        self.assertEqual(run.status, 0, run.process.describe())
        screen = run.screen()
        self.assert_whole_redraws(screen)
        running = [r for r in screen.redraws if not r.ended]
        self.assertNotIn("\ufffd", "".join(r.written for r in running))
        for what, name, shown in cases:
            with self.subTest(what):
                mine = [r.written for r in running if r.written.startswith("Uploading " + name[:3])]
                # At the start and after each answer in progress.
                self.assertEqual(len(mine), 4, running)
                if shown is not None:
                    self.assertEqual(set(mine), {shown})
                    continue
                # The rate may be known from the second line on.
                starts = ["Uploading s.mp3: 0% 0 bytes of 4.0\u00a0KiB", "Uploading s.mp3: 25% 1.0\u00a0KiB of 4.0\u00a0KiB",
                          "Uploading s.mp3: 50% 2.0\u00a0KiB of 4.0\u00a0KiB", "Uploading s.mp3: 75% 3.0\u00a0KiB of 4.0\u00a0KiB"]
                for line, start in zip(mine, starts):
                    self.assertTrue(line.startswith(start) and len(line) <= 39, (line, start))
        # The final lines are whole, wrapped or not (as the context line
        # before them is); the blanks where a row ends do not tell.
        def joined(lines):
            return unicodedata.normalize("NFC", "".join(lines)).replace(" ", "")
        shown = joined(screen.lines)
        self.assertEqual(shown[shown.index("Uploading"):], joined("Uploading %s: Done." % name for _, name, _ in cases))

    def test_terminal_without_a_width(self):
        # A pseudo-terminal of 0 by 0, as script(1) makes one without a
        # terminal to copy: the width is COLUMNS when that is a number, else 80.
        # (what, COLUMNS or None for unset, the width the line is cut to)
        cases = [
            ("COLUMNS unset", None, 80),
            ("COLUMNS a number", "30", 30),
            ("COLUMNS not a number", "wide", 80),
            ("COLUMNS empty", "", 80),
        ]
        saved = os.environ.pop("COLUMNS", None)
        if saved is not None:
            self.addCleanup(os.environ.__setitem__, "COLUMNS", saved)
        name = "a-long-name-" + "x" * 100 + ".mp3"
        for what, columns, width in cases:
            with self.subTest(what):
                server = self.start_server(upload_lib.unfetched({"GetTransferProgress": scripted(
                    ["IN_PROGRESS", "COMPLETED"], [1, 4], [4, 4])}))
                env = {} if columns is None else {"COLUMNS": columns}
                run = self.upload("-u", server.udn, "-c", "c", self.media_file(name), terminal=(0, 0), env=env)
                self.assertEqual(run.status, 0, run.process.describe())
                screen = terminal_screen.Screen(run.process.stdout, width)
                self.assert_whole_redraws(screen)
                running = [r.written for r in screen.redraws if not r.ended]
                # At the start and after the answer in progress, cut to leave
                # the last column free.
                self.assertEqual(running, [("Uploading " + name)[:width - 1]] * 2, screen.redraws)
                self.assertEqual(screen.redraws[-1].written, "Uploading %s: Done." % name)

    def test_terminal_that_is_not_utf8(self):
        # Under the C locale GLib writes ASCII: a character it cannot write
        # becomes "?", one column, and sizes keep a plain space.
        server = self.start_server(upload_lib.unfetched({"GetTransferProgress": scripted(
            ["IN_PROGRESS", "COMPLETED"], [2048, 4096], [4096, 4096])}))
        names = ["\u65e5\u00e4" * 30 + ".mp3", "p.mp3"]
        paths = [self.media_file(name) for name in names]
        run = self.upload("-u", server.udn, "-c", "c", *paths, timeout=harness.DEADLINE * 2,
                          terminal=(50, 70), env={"LANG": "C", "LC_ALL": "C"})
        self.assertEqual(run.status, 0, run.process.describe())
        screen = run.screen()
        self.assert_whole_redraws(screen)
        shown = "?" * 60 + ".mp3"
        # 69 columns: "Uploading " and 59 characters of the name.
        self.assertEqual([r.written for r in screen.redraws if r.written.startswith("Uploading ?")],
                         ["Uploading " + shown[:59]] * 2 + ["Uploading %s: Done." % shown])
        self.assertEqual([figures[:3] for figures in screen.progress_redraws("p.mp3")],
                         [(0, "0 bytes", "4.0 KiB"), (50, "2.0 KiB", "4.0 KiB")])
        self.assertTrue("".join(screen.lines).endswith("Uploading %s: Done.Uploading p.mp3: Done." % shown),
                        screen.lines)

    def test_lines_on_standard_error_leave_the_line_whole(self):
        # With debug messages on, every answer and request is told on
        # standard error, the same terminal, while the line is open; one
        # failed answer is asked again, which is told too.
        server = self.start_server(upload_lib.unfetched({"GetTransferProgress": dict(
            scripted(["IN_PROGRESS"] * 4 + ["COMPLETED"], [1, 2, 3, 3, 4], [4] * 5),
            **{"fault-code": 501, "fault-description": "Action Failed", "fault-answers": [2]})}))
        run = self.upload("-u", server.udn, "-c", "c", self.media_file("a.mp3"), timeout=harness.DEADLINE * 2,
                          terminal=TERMINAL, env={"G_MESSAGES_DEBUG": "all"})
        self.assertEqual(run.status, 0, run.process.describe())
        screen = run.screen()
        self.assert_whole_redraws(screen)
        self.assertTrue(any("asking again" in line for line in screen.lines), screen.lines)
        # Each time the line went out of the way and came back below: what
        # stays of it is its end, and no other line holds any of it.
        self.assertEqual([line for line in screen.lines if "Uploading" in line], ["Uploading a.mp3: Done."])
        self.assertEqual(screen.lines[-1], "Uploading a.mp3: Done.")

    def test_log_that_standard_error_shares(self):
        # As with "> log 2>&1": a message while a line is open ends it, and
        # the line starts again after it.
        server = self.start_server(upload_lib.unfetched({"GetTransferProgress": dict(
            scripted(["IN_PROGRESS"] * 3 + ["COMPLETED"], [1, 2, 3, 4], [4] * 4),
            **{"fault-code": 501, "fault-description": "Action Failed", "fault-answers": [2]})}))
        process = harness.Process(["/bin/sh", "-c", 'exec "$0" "$@" 2>&1', upload_lib.UPLOAD, "-u", server.udn,
                                   "-c", "c", self.media_file("a.mp3")],
                                  env={"G_MESSAGES_DEBUG": "all"}, name="upnp-upload")
        self.addCleanup(process.stop)
        self.assertEqual(process.wait(harness.DEADLINE * 2), 0, process.describe())
        self.assertEqual(harness.sanitizer_reports(process.stdout), [], process.describe())
        lines = process.stdout.decode(errors="replace").split("\n")
        self.assertTrue(any("asking again" in line for line in lines), lines)
        mine = [line for line in lines if "Uploading" in line]
        self.assertEqual(set(mine[:-1]), {"Uploading a.mp3: "}, mine)
        self.assertEqual(mine[-1], "Uploading a.mp3: Done.")

    def test_log_holds_start_and_ending(self):
        # (file, its answers, its line); written to a pipe, as into a log.
        cases = [
            ("done.mp3", scripted(["IN_PROGRESS", "IN_PROGRESS", "COMPLETED"], [1, 2, 4], [4] * 3),
             "Uploading done.mp3: Done.\n"),
            ("error.mp3", scripted(["IN_PROGRESS", "ERROR"], [1, 1], [4, 4]), "Uploading error.mp3: Failed (ERROR).\n"),
            ("lost.mp3", dict(scripted(["IN_PROGRESS"], [1], [4]), **{
                "fault-code": 501, "fault-description": "Action Failed", "fault-from": 2}),
             "Uploading lost.mp3: Failed (tracking failed).\n"),
        ]
        scenario = upload_lib.unfetched(
            {"GetTransferProgress.%d" % i: answers for i, (_, answers, _) in enumerate(cases, start=1)})
        paths = [self.media_file(name) for name, _, _ in cases]
        server = self.start_server(scenario)
        run = self.upload("-u", server.udn, "-c", "c", *paths, timeout=harness.DEADLINE * 3)
        self.assertEqual(run.status, 1, run.process.describe())
        self.assertEqual(run.after_start(), "".join(line for _, _, line in cases))
        self.assertEqual(run.errors, ["Failed to track file transfer: Action Failed"])
        # A terminal that cannot redraw a line gets the same.
        server = self.start_server(scenario)
        run = self.upload("-u", server.udn, "-c", "c", *paths, timeout=harness.DEADLINE * 3, terminal=TERMINAL,
                          env={"TERM": "dumb"})
        self.assertEqual(run.status, 1, run.process.describe())
        output = run.process.stdout.replace(b"\r\n", b"\n").decode()
        self.assertNotIn("\r", output)
        self.assertNotIn("\x1b", output)
        self.assertEqual([line + "\n" for line in output.splitlines() if line.startswith("Uploading ")],
                         [line for _, _, line in cases])


if __name__ == "__main__":
    harness.main()
