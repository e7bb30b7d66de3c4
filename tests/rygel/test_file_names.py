# SPDX-License-Identifier: GPL-2.0-or-later
"""File names with characters that URIs reserve, that are not ASCII, that
are control characters or not UTF-8 at all, arrive byte-identical on a real
Rygel."""

import harness
import uploading

# (file name, as the progress line shows it, the item's title); names are
# str with surrogate escapes for bytes that are not UTF-8.
CASES = [(name, name, name) for name in [
    "with blank.mp3",
    "hash#mark.mp3",
    "per%25cent%.mp3",
    "question?mark.mp3",
    "ümlaut-日本語.mp3",
    "all of # % ? é.mp3",
    "plus+semi;amp&eq=.mp3",
]] + [
    # What XML cannot carry shows in the title as U+FFFD.
    ("ctl\x01\x1b[31m\ttab.mp3", "ctl\\x01\\x1b[31m\\ttab.mp3", "ctl\ufffd\ufffd[31m\ttab.mp3"),
    ("not utf-8 \udcff\udc9b.mp3", "not utf-8 \\xff\\x9b.mp3", "not utf-8 \ufffd\ufffd.mp3"),
    ("del\x7f c1\u009b.mp3", "del\\x7f c1\\x9b.mp3", "del\x7f c1\u009b.mp3"),
]


class FileNames(uploading.RygelTestCase):

    def test_reserved_and_non_ascii_names_arrive_intact(self):
        paths = [uploading.write_file(self.work, name, 20000 + 1000 * i, seed=i)
                 for i, (name, _, _) in enumerate(CASES)]
        proc = self.upload(["-c", "DLNA.ORG_AnyContainer"] + paths)
        ends = dict(uploading.progress_report(proc.stdout))
        for (name, shown, title), path in zip(CASES, paths):
            with self.subTest(name=name):
                self.assertEqual(ends.get(shown), "Done.", proc.describe())
                self.assertArrived(title, path)
        self.assertUploadedAs(proc, [shown for _, shown, _ in CASES])


if __name__ == "__main__":
    harness.main()
