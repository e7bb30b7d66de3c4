# SPDX-License-Identifier: GPL-2.0-or-later
"""What a terminal shows of a program's output: the output fed to a terminal
emulator (pyte) one redraw of the progress line at a time.

    screen = Screen(output, columns=40)
    screen.lines                       # the screen at the end, line by line
    screen.redraws                     # each redraw: written, shown, ended
    screen.progress_redraws("a.mp3")   # [(share, done, whole, rate, left)]
"""

import re

import pyte

# Every redraw of the line on a terminal starts so: back to the first
# column, the rest of the line erased.
REDRAW = b"\r\x1b[K"
# What follows "Uploading NAME: " while a transfer runs: share, bytes, and
# once known the rate and the time left.
FIGURES = re.compile(r"\A(\d+)% (.+?) of (.+?)(?:, (.+?)/s(?:, (.+) left)?)?\Z")


class Redraw:
    """One redraw on a terminal: the text written after the carriage return
    and erase, and the line of the screen it was written on, right after."""

    def __init__(self, written, shown, ended):
        self.written = written
        self.shown = shown
        # A line feed followed: the line is done with.
        self.ended = ended

    def figures(self, name):
        """(share, done, whole, rate or None, time left or None) when this
        draws the running line of name, else None."""
        prefix = "Uploading %s: " % name
        if not self.written.startswith(prefix):
            return None
        found = FIGURES.match(self.written[len(prefix):])
        if not found:
            return None
        share, done, whole, rate, left = found.groups()
        return int(share), done, whole, rate, left

    def __repr__(self):
        return "Redraw(%r, shown %r)" % (self.written, self.shown)


class Screen:
    """What a terminal of the given width shows of an output: the output is
    fed to a terminal emulator (pyte) one redraw at a time."""

    def __init__(self, output, columns, rows=500):
        screen = pyte.Screen(columns, rows)
        stream = pyte.ByteStream(screen)
        self.columns = columns
        self.redraws = []
        for piece in re.split(b"(?=" + re.escape(REDRAW) + b")", output):
            row = screen.cursor.y
            stream.feed(piece)
            assert screen.cursor.y < rows - 1, "the screen scrolled: make it taller"
            if piece.startswith(REDRAW):
                text = piece[len(REDRAW):]
                written = re.split(rb"[\r\n]", text)[0]
                ended = text[len(written):].lstrip(b"\r").startswith(b"\n")
                self.redraws.append(Redraw(written.decode(errors="replace"), screen.display[row].rstrip(), ended))
        lines = [line.rstrip() for line in screen.display]
        while lines and not lines[-1]:
            lines.pop()
        # The screen's lines, the last one with the cursor on it included
        # when it holds anything.
        self.lines = lines

    def progress_redraws(self, name):
        """The redraws of name's running line, as figures (see Redraw.figures)."""
        return [r.figures(name) for r in self.redraws if r.figures(name) is not None]


