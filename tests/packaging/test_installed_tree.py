# SPDX-License-Identifier: GPL-2.0-or-later
"""`meson install --destdir` delivers what a package ships: both programs,
their man pages (with the version, and examples that fit 80 columns), the
bash completion under both names and a catalogue for every language."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import harness

PROGRAMS = ["upnp-upload", "upnp-event-monitor"]
MO_MAGIC = (b"\xde\x12\x04\x95", b"\x95\x04\x12\xde")


def meson(*args):
    return subprocess.run([os.environ.get("QM_MESON", "meson"), *args],
                          check=True, capture_output=True, text=True).stdout


def languages():
    with open(os.path.join(harness.SOURCE_DIR, "po", "LINGUAS")) as linguas:
        return [word for line in linguas if not line.startswith("#") for word in line.split()]


def rendered(page):
    """The man page as man shows it on an 80-column terminal."""
    env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
    env.pop("MAN_KEEP_FORMATTING", None)
    return subprocess.run(["man", "--local-file", page], env=env, check=True,
                          capture_output=True, text=True).stdout


def section(text, title):
    match = re.search(r"^%s\n(.*?)(?=^\S)" % re.escape(title), text, re.M | re.S)
    return match.group(1) if match else ""


class InstalledTreeTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.dest = tempfile.mkdtemp(prefix="qm-install-")
        meson("install", "-C", harness.BUILD_DIR, "--destdir", cls.dest, "--no-rebuild", "--quiet")
        options = {o["name"]: o["value"]
                   for o in json.loads(meson("introspect", "--buildoptions", harness.BUILD_DIR))}
        cls.options = options
        cls.version = json.loads(meson("introspect", "--projectinfo", harness.BUILD_DIR))["version"]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dest, ignore_errors=True)

    def installed(self, option, *parts):
        """Path in the destdir of a file under the directory of a meson option."""
        directory = os.path.join(self.options["prefix"], self.options[option], *parts)
        return self.dest + directory

    def test_programs_run_from_the_tree(self):
        for program in PROGRAMS:
            with self.subTest(program):
                path = self.installed("bindir", program)
                self.assertTrue(os.access(path, os.X_OK), path)
                result = subprocess.run([path, "--help"], capture_output=True, text=True,
                                        timeout=harness.DEADLINE)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("Usage:\n  %s " % program, result.stdout)

    def test_man_pages(self):
        descriptions = []
        for program in PROGRAMS:
            with self.subTest(program):
                page = rendered(self.installed("mandir", "man1", program + ".1"))
                lines = page.splitlines()
                self.assertEqual([l for l in lines if len(l) > 80], [])
                # The footer carries the release.
                self.assertRegex(lines[-1], r"^quillmesh %s\s" % re.escape(self.version))
                # A command in the examples is not filled: no word of it is
                # broken at a hyphen, and no URN or UDN anywhere is.
                examples = section(page, "EXAMPLES")
                self.assertTrue(examples.strip(), "no EXAMPLES section")
                self.assertEqual(re.findall(r"^.*[-\u2010]$", examples, re.M), [])
                self.assertEqual(re.findall(r"^.*\b(?:urn|uuid):\S*[-\u2010]$", page, re.M), [])
                name = section(page, "NAME").strip()
                self.assertTrue(name.startswith(program + " - "), name)
                descriptions.append(name.split(" - ", 1)[1])
        # Both NAME lines read alike: in lower case, as man pages have it.
        self.assertEqual([d[0] for d in descriptions], [d[0].lower() for d in descriptions])

    def test_completion_under_both_names(self):
        for program in PROGRAMS:
            with self.subTest(program):
                path = self.installed("datadir", "bash-completion", "completions", program)
                # What bash-completion does when the command is first typed:
                # source the file named after it, then ask for its function.
                result = subprocess.run(["bash", "--norc", "--noprofile", "-c",
                                         'source "$1" && complete -p "$2"', "bash", path, program],
                                        capture_output=True, text=True)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertRegex(result.stdout, r"^complete -F \w+ %s$" % re.escape(program))

    def test_catalogue_for_every_language(self):
        for language in languages():
            with self.subTest(language):
                path = self.installed("localedir", language, "LC_MESSAGES", "quillmesh.mo")
                with open(path, "rb") as catalogue:
                    self.assertIn(catalogue.read(4), MO_MAGIC)


if __name__ == "__main__":
    harness.main()
