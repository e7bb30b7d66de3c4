"""File names with characters that URIs reserve, or that are not ASCII,
arrive byte-identical on a real Rygel."""

import harness
import uploading

NAMES = [
    "with blank.mp3",
    "hash#mark.mp3",
    "per%25cent%.mp3",
    "question?mark.mp3",
    "ümlaut-日本語.mp3",
    "all of # % ? é.mp3",
    "plus+semi;amp&eq=.mp3",
]


class FileNames(uploading.RygelTestCase):

    def test_reserved_and_non_ascii_names_arrive_intact(self):
        paths = [uploading.write_file(self.work, name, 20000 + 1000 * i, seed=i)
                 for i, name in enumerate(NAMES)]
        proc = self.upload(["-c", "DLNA.ORG_AnyContainer"] + paths)
        ends = {name: end for name, _, end in uploading.progress_report(proc.stdout)}
        for name, path in zip(NAMES, paths):
            with self.subTest(name=name):
                self.assertEqual(ends.get(name), "Done.", proc.describe())
                self.assertArrived(name, path)
        self.assertUploadedAs(proc, NAMES)


if __name__ == "__main__":
    harness.main()
