# SPDX-License-Identifier: GPL-2.0-or-later
"""Progress after the last byte and before the server counts: the early
GetTransferProgress once the whole file has been sent, its back-off, and
the share of the file sent shown while the server reports no length."""

import re
import statistics

import harness
import upload_lib

UPDATE = re.compile(r"\x08\x08\x08([ \d]\d)%")


def updates(progress):
    """The percentages a progress line showed, in order."""
    return [int(p) for p in UPDATE.findall(progress)]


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
        self.assertEqual(run.progress(), "Uploading a.mp3: 00%\b\b\b 0%\b\b\bDone.\n"
                                         "Uploading b.mp3: 00%\b\b\bDone.\n")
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
        run = self.upload("-u", server.udn, "-c", "c", self.media_file("a.mp3"), timeout=harness.DEADLINE * 2)
        self.assertEqual(run.status, 0, run.process.describe())
        self.assertEqual(run.progress(), "Uploading a.mp3: 00%\b\b\bDone.\n")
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
                run = self.upload("-u", server.udn, "-c", "c", movie, timeout=harness.DEADLINE * 3)
                self.assertEqual(run.status, 0, run.process.describe())
                shown = updates(run.progress())
                self.assertTrue(any(1 <= p <= 99 for p in shown), run.progress())
                self.assertEqual(shown, sorted(shown))
                self.assertTrue(run.progress().endswith("\b\b\bDone.\n"), run.progress())

    def test_server_figure_once_it_counts(self):
        # Nothing is fetched, so nothing is sent: the share is 0 until the
        # server reports a length, and then its figure is shown.
        server = self.start_server({
            "ImportResource": {"fetch-at-end": True},
            "GetTransferProgress": {"status": ["IN_PROGRESS"] * 3 + ["COMPLETED"],
                                    "length": ["0", "30", "60", "100"], "total": ["100"]}})
        run = self.upload("-u", server.udn, "-c", "c", self.media_file("a.mp3"), timeout=harness.DEADLINE * 2)
        self.assertEqual(run.progress(), "Uploading a.mp3: 00%\b\b\b 0%\b\b\b30%\b\b\b60%\b\b\bDone.\n")


if __name__ == "__main__":
    harness.main()
