# SPDX-License-Identifier: GPL-2.0-or-later
"""The bash completion, called as bash calls it: options and their "="
forms, the machine's interfaces for -e/--interface, files for upnp-upload;
and no option of the programs' own --help missing from it."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

import harness

COMPLETION = os.path.join(harness.SOURCE_DIR, "completions", "quillmesh.bash")
BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"
PROGRAMS = {
    "upnp-upload": "src/upload/upnp-upload",
    "upnp-event-monitor": "src/event-monitor/upnp-event-monitor",
}

# Sources bash-completion and ours, sets the COMP_* variables as bash does
# for the line in $2 (words in the rest), calls the function registered for
# the command and prints one candidate a line, after a line with what it
# asked of compopt.
DRIVER = r'''
source "$BASH_COMPLETION" && source "$COMPLETION" || exit 1
compopt() { local IFS=' '; compopt_calls+="$* "; }
COMP_LINE=$1; shift
COMP_POINT=${#COMP_LINE}
COMP_WORDS=("$@")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
registered=$(complete -p "${COMP_WORDS[0]}") || exit 1
function=${registered#*-F }
function=${function%% *}
COMPREPLY=()
"$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
printf 'compopt: %s\n' "${compopt_calls-}"
((${#COMPREPLY[@]} == 0)) || printf '%s\n' "${COMPREPLY[@]}"
'''


def comp_words(line):
    """The words bash makes of a command line: "=" and ":" are words of
    their own, and a line that ends in a blank has an empty last word."""
    words = []
    for word in line.split():
        words += re.findall(r"[=:]+|[^=:]+", word)
    if not line or line[-1].isspace():
        words.append("")
    return words


def interfaces():
    return sorted(os.listdir("/sys/class/net"))


class CompletionTest(unittest.TestCase):

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="qm-completion-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)

    def complete(self, line):
        """(candidates, compopt arguments) for the line typed so far."""
        env = dict(os.environ, BASH_COMPLETION=BASH_COMPLETION, COMPLETION=COMPLETION)
        result = subprocess.run(["bash", "--norc", "--noprofile", "-c", DRIVER, "bash", line,
                                 *comp_words(line)],
                                cwd=self.tmp, env=env, capture_output=True, text=True,
                                timeout=harness.DEADLINE)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        head, *candidates = result.stdout.splitlines()
        return sorted(candidates), head.partition("compopt: ")[2].split()

    def test_candidates(self):
        names = interfaces()
        lo = [name for name in names if name.startswith("l")]
        # (line typed so far, candidates offered; None: every option)
        cases = [
            ("upnp-upload --int", ["--interface="]),
            ("upnp-event-monitor --int", ["--interface="]),
            ("upnp-upload --interface=", names),
            ("upnp-upload --interface=l", lo),
            ("upnp-upload -e ", names),
            ("upnp-event-monitor -e l", lo),
            ("upnp-event-monitor --interface=", names),
            ("upnp-event-monitor -u uuid:1 --interface ", names),
            ("upnp-upload --stall", ["--stall-timeout="]),
            ("upnp-upload --rec", ["--recursive"]),
            ("upnp-upload --vers", ["--version"]),
            ("upnp-event-monitor --e", ["--embedded", "--expand"]),
            ("upnp-event-monitor --v", ["--verbose", "--version"]),
            ("upnp-event-monitor -", None),
            # Values with nothing to offer: not file names, not options.
            ("upnp-upload -u ", []),
            ("upnp-upload --title=", []),
            ("upnp-upload -t ", []),
            ("upnp-event-monitor --service=", []),
            ("upnp-event-monitor ", None),
        ]
        for line, expected in cases:
            with self.subTest(line):
                candidates, _ = self.complete(line)
                if expected is None:
                    self.assertIn("--json", candidates)
                    self.assertIn("--interface=", candidates)
                else:
                    self.assertEqual(candidates, sorted(expected))

    def test_value_options_keep_the_cursor_at_the_value(self):
        for line in ["upnp-upload --int", "upnp-event-monitor --se"]:
            with self.subTest(line):
                self.assertIn("nospace", self.complete(line)[1])
        for line in ["upnp-upload --li", "upnp-event-monitor --js"]:
            with self.subTest(line):
                self.assertNotIn("nospace", self.complete(line)[1])

    def test_file_arguments(self):
        open(os.path.join(self.tmp, "song.mp3"), "w").close()
        os.mkdir(os.path.join(self.tmp, "songs"))
        open(os.path.join(self.tmp, "songs", "track.flac"), "w").close()
        for line in ["upnp-upload -u uuid:1 so", "upnp-upload -r -u uuid:1 so",
                     "upnp-upload --interface=lo so"]:
            with self.subTest(line):
                self.assertEqual(self.complete(line)[0], ["song.mp3", "songs"])
        self.assertEqual(self.complete("upnp-upload -u uuid:1 songs/")[0], ["songs/track.flac"])
        # The monitor takes no files.
        self.assertEqual(self.complete("upnp-event-monitor so")[0], [])

    def test_every_option_of_the_help_is_offered(self):
        for program, built in PROGRAMS.items():
            with self.subTest(program):
                result = subprocess.run([harness.built(built), "--help"], capture_output=True,
                                        text=True, timeout=harness.DEADLINE)
                self.assertEqual(result.returncode, 0, result.stderr)
                options = re.findall(r"^  (?:(-\w), )?(--[\w-]+)(=\S+)?\s", result.stdout, re.M)
                self.assertTrue(options, result.stdout)
                offered = self.complete(program + " -")[0]
                for short, long, value in options:
                    if short:
                        self.assertIn(short, offered)
                    self.assertIn(long + ("=" if value else ""), offered)


if __name__ == "__main__":
    harness.main()
