# SPDX-License-Identifier: GPL-2.0-or-later
"""po/POTFILES, which quillmesh-pot reads: every file it names exists, and
every source file with a text marked for translation is named in it."""

import os
import re
import unittest

import harness

MARKED = re.compile(r'\b(?:N?_|C_|NC_|ngettext|g_dngettext)\(\s*"')


def listed():
    with open(os.path.join(harness.SOURCE_DIR, "po", "POTFILES")) as potfiles:
        return [line.strip() for line in potfiles if line.strip() and not line.startswith("#")]


def sources():
    for directory, _, names in os.walk(os.path.join(harness.SOURCE_DIR, "src")):
        for name in names:
            if name.endswith((".cxx", ".h")):
                yield os.path.relpath(os.path.join(directory, name), harness.SOURCE_DIR)


class CatalogueTest(unittest.TestCase):

    def test_listed_files_exist(self):
        missing = [path for path in listed()
                   if not os.path.isfile(os.path.join(harness.SOURCE_DIR, path))]
        self.assertEqual(missing, [])

    def test_marked_files_are_listed(self):
        unlisted = []
        for path in sources():
            with open(os.path.join(harness.SOURCE_DIR, path), encoding="utf-8") as source:
                if MARKED.search(source.read()) and path not in listed():
                    unlisted.append(path)
        self.assertEqual(unlisted, [])


if __name__ == "__main__":
    harness.main()
