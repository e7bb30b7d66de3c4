# SPDX-License-Identifier: GPL-2.0-or-later
"""Every SOAP answer is read within a bound of 16 MiB and a deadline for the
whole answer: a server that answers with a gigabyte of white space, or a
byte a second, fails the file in hand (its item removed) and the run goes on
with the next, in bounded memory."""

import unittest

import harness
import upload_lib

GIB = 1024 ** 3
# The deadline of a whole answer for these runs (the tests' hook; 60 s otherwise).
DEADLINE_HOOK = {"UPNP_UPLOAD_TEST_ANSWER_SECONDS": "2"}
PEAK_LIMIT_KIB = upload_lib.PEAK_LIMIT_KIB

HUGE = {"answer-padding": GIB, "answer-chunked": True}
HUGE_WITH_LENGTH = {"answer-padding": GIB}
TRICKLE = {"answer-byte-ms": 1000}
TOO_BIG = "The MediaServer's answer to %s for '%s' exceeds 16 MiB"
TOO_SLOW = "The MediaServer's answer to %s for '%s' took longer than 2 s"


class AnswerBoundsTest(upload_lib.UploadTest):

    def destroyed(self, server):
        return [upload_lib.args(r)["ObjectID"] for r in server.requests("DestroyObject")]

    def bounded_upload(self, *argv):
        return self.watched_upload(*argv, env=DEADLINE_HOOK)

    def test_an_answer_past_a_bound_fails_its_file_only(self):
        # (what, scenario, the line of a.mp3 or None, errors, items destroyed)
        cases = [
            ("huge CreateObject answer in chunks", {"CreateObject.1": HUGE}, None,
             [TOO_BIG % ("CreateObject", "a.mp3")], []),
            ("huge CreateObject answer by its length", {"CreateObject.1": HUGE_WITH_LENGTH}, None,
             [TOO_BIG % ("CreateObject", "a.mp3")], []),
            ("trickling CreateObject answer", {"CreateObject.1": TRICKLE}, None,
             [TOO_SLOW % ("CreateObject", "a.mp3")], []),
            ("huge ImportResource answer", {"ImportResource.1": HUGE}, None,
             [TOO_BIG % ("ImportResource", "a.mp3")], ["item-1"]),
            ("huge progress answer", {"ImportResource.1": {"fetch": False}, "GetTransferProgress.1": HUGE},
             "Failed (answer too large).", [TOO_BIG % ("GetTransferProgress", "a.mp3")], ["item-1"]),
            ("trickling progress answer", {"ImportResource.1": {"fetch": False},
                                           "GetTransferProgress.1": TRICKLE},
             "Failed (answer too slow).", [TOO_SLOW % ("GetTransferProgress", "a.mp3")], ["item-1"]),
            ("huge DestroyObject answer", {"ImportResource.1": {"fetch": False},
                                           "GetTransferProgress.1": {"status": ["ERROR"]},
                                           "DestroyObject.1": HUGE},
             "Failed (ERROR).", [TOO_BIG % ("DestroyObject", "a.mp3")], ["item-1"]),
            ("huge StopTransferResource answer", {"ImportResource.1": {"fetch": False},
                                                  "GetTransferProgress.1": {"status": ["IN_PROGRESS"]},
                                                  "StopTransferResource": HUGE},
             "Failed (stalled).", [TOO_BIG % ("StopTransferResource", "a.mp3")], ["item-1"]),
        ]
        peaks = {}
        for what, scenario, line, errors, destroyed in cases:
            with self.subTest(what):
                server = self.start_server(scenario)
                first, second = self.media_file("a.mp3"), self.media_file("b.mp3")
                # Only the stalled transfer is stopped.
                stall = ["--stall-timeout=1"] if "StopTransferResource" in scenario else []
                run, peaks[what] = self.bounded_upload("-u", server.udn, "-c", "c", *stall, first, second)
                self.assertEqual(run.status, 1, run.process.describe())
                self.assertEqual(run.errors, errors)
                self.assertEqual(run.closing, "1 of 2 files not uploaded")
                shown = "" if line is None else "Uploading a.mp3: %s\n" % line
                self.assertEqual(run.progress(), shown + "Uploading b.mp3: Done.\n")
                with open(second, "rb") as data:
                    self.assertEqual(server.stored(len(server.requests("ImportResource"))), data.read())
                self.assertEqual(self.destroyed(server), destroyed)
        for what, peak in peaks.items():
            with self.subTest(what, peak_kib=peak):
                self.assertLess(peak, PEAK_LIMIT_KIB)

    def test_browse_past_a_bound(self):
        # (what, scenario, arguments before the files, files, status, errors)
        cases = [
            ("huge answer for the root", {"Browse": HUGE}, [], ["a.mp3"], 1,
             ["The MediaServer's answer to Browse for container '0' exceeds 16 MiB"]),
            ("trickling answer for the root", {"Browse": TRICKLE}, [], ["a.mp3"], 1,
             ["The MediaServer's answer to Browse for container '0' took longer than 2 s"]),
            ("listing a folder whose answer is huge",
             {"Browse:0": {"result": upload_lib.didl(upload_lib.container("big", "Big"))},
              "Browse:big": HUGE}, ["--list"], [], 0,
             ["The MediaServer's answer to Browse for container 'big' exceeds 16 MiB"]),
        ]
        for what, scenario, extra, names, status, errors in cases:
            with self.subTest(what):
                server = self.start_server(scenario)
                run, peak = self.bounded_upload(*extra, "-u", server.udn, *[self.media_file(n) for n in names])
                self.assertEqual(run.status, status, run.process.describe())
                self.assertEqual(run.errors, errors)
                self.assertEqual(server.requests("CreateObject"), [])
                self.assertLess(peak, PEAK_LIMIT_KIB)


if __name__ == "__main__":
    harness.main()
