# SPDX-License-Identifier: GPL-2.0-or-later
"""./run demo: upload a few generated media files to a private Rygel.

Runs inside the private network namespace that tests/netns-run made: Rygel,
upnp-upload and upnp-event-monitor see nothing but this namespace's
loopback. Uses the plain build in build/.
"""

import contextlib
import math
import os
import re
import signal
import struct
import subprocess
import sys
import tempfile
import wave
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "lib"))

import harness  # noqa: E402
import rygel  # noqa: E402

UPLOAD = harness.UPLOAD
MONITOR = harness.MONITOR


def say(text=""):
    print(text, flush=True)


def heading(text):
    say()
    say("== " + text)


# -- sample files ---------------------------------------------------------

def write_wav(path, seconds=2.0, rate=22050):
    """A rising two-tone chime, 16-bit mono PCM."""
    frames = bytearray()
    for n in range(int(seconds * rate)):
        t = n / rate
        tone = 440.0 if t < seconds / 2 else 660.0
        fade = min(1.0, (seconds - t) * 4)
        frames += struct.pack("<h", int(12000 * fade * math.sin(2 * math.pi * tone * t)))
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(bytes(frames))


def _png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def write_png(path, width=160, height=120):
    """An RGB colour gradient."""
    rows = b"".join(
        b"\x00" + b"".join(bytes((x * 255 // width, y * 255 // height, 128)) for x in range(width))
        for y in range(height))
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(_png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        out.write(_png_chunk(b"IDAT", zlib.compress(rows, 9)))
        out.write(_png_chunk(b"IEND", b""))


def _riff(kind, data):
    return kind + struct.pack("<I", len(data)) + data + (b"\x00" if len(data) % 2 else b"")


def write_avi(path, width=320, height=240, seconds=30, fps=25):
    """Uncompressed video of a bar sweeping across the frame.

    Large enough (some 170 MB) for the transfer to take a few seconds, so
    that the progress line is updated before it ends in "Done.".
    """
    frames = seconds * fps
    frame_size = width * height * 3
    avih = struct.pack("<14I", 1000000 // fps, frame_size * fps, 0, 0x10, frames, 0, 1,
                       frame_size, width, height, 0, 0, 0, 0)
    strh = struct.pack("<4s4sIHHIIIIIIIIhhhh", b"vids", b"DIB ", 0, 0, 0, 0, 1, fps, 0, frames,
                       frame_size, 0xFFFFFFFF, 0, 0, 0, width, height)
    strf = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, frame_size, 0, 0, 0, 0)
    hdrl = _riff(b"LIST", b"hdrl" + _riff(b"avih", avih) +
                 _riff(b"LIST", b"strl" + _riff(b"strh", strh) + _riff(b"strf", strf)))
    movi_size = 4 + frames * (8 + frame_size)
    index = b"".join(struct.pack("<4sIII", b"00db", 0x10, 4 + i * (8 + frame_size), frame_size)
                     for i in range(frames))
    riff_size = 4 + len(hdrl) + 8 + movi_size + 8 + len(index)
    # Written as it goes: the whole clip would not fit comfortably in memory.
    with open(path, "wb") as out:
        out.write(b"RIFF" + struct.pack("<I", riff_size) + b"AVI " + hdrl)
        out.write(b"LIST" + struct.pack("<I", movi_size) + b"movi")
        for i in range(frames):
            bar = i * width // frames
            row = b"".join(b"\xff\xff\xff" if abs(x - bar) < 6 else b"\x60\x30\x10"
                           for x in range(width))
            out.write(b"00db" + struct.pack("<I", frame_size) + row * height)
        out.write(_riff(b"idx1", index))


SAMPLES = (("chime.wav", write_wav), ("gradient.png", write_png), ("sweep.avi", write_avi))


# -- the run ----------------------------------------------------------------

def start_monitor(server, stack):
    """upnp-event-monitor beside Rygel, once it follows Rygel's ContentDirectory.

    The stack ends it, should the demo fail before it is stopped.
    """
    if not os.access(MONITOR, os.X_OK):
        say("(no %s: built without the event monitor, skipping it)" % MONITOR)
        return None
    # Its progress notes tell when it has introspected the ContentDirectory;
    # they are shown only with G_MESSAGES_DEBUG and go to standard error.
    monitor = stack.enter_context(harness.Process(
        [MONITOR], leak_check=False, name="upnp-event-monitor", env={"G_MESSAGES_DEBUG": "all"}))
    monitor.wait_for(b"Got introspection for urn:upnp-org:serviceId:ContentDirectory",
                     stream="stderr")
    say("upnp-event-monitor follows Rygel's services")
    return monitor


EVENT_LINE = re.compile(r"^\d{4}-\d\d-\d\dT[^|]*\|")


def show_events(monitor, before, width=150):
    """Stops the monitor and shows the first line of each of its events."""
    monitor.signal(signal.SIGINT)
    status = monitor.wait()
    lines = [line for line in monitor.stdout[before:].decode(errors="replace").splitlines()
             if EVENT_LINE.match(line)]
    heading("Event lines that upnp-event-monitor printed meanwhile (%d; exit status %d; "
            "long values shortened here)" % (len(lines), status))
    for line in lines:
        say("  " + (line if len(line) <= width else line[:width - 1] + "\u2026"))


def show_arrivals(server, samples):
    """Lists what the server holds; returns whether every sample arrived intact."""
    copies = {name: server.wait_for_upload(name, os.path.getsize(path)) for name, path in samples}
    heading("What arrived on the server")
    say("Browse of Rygel's upload folders (in its \"Files & Folders\"):")
    for folder in server.writable_folders().values():
        say("  %s  (container id %s)" % (folder.title, folder.id))
        for item in server.browse(folder.id):
            say("    %-14s %-34s id %s" % (item.title, item.upnp_class, item.id))
    say("Files in the upload folders under %s:" % server.upload_root)
    for name, size in sorted(server.files().items()):
        say("  %9d bytes  %s" % (size, name))
    intact = True
    for name, path in samples:
        with open(path, "rb") as want, open(copies[name], "rb") as got:
            same = want.read() == got.read()
        say("  %s: %s" % (name, "identical to the original" if same else "DIFFERS from the original"))
        intact = intact and same
    return intact


def make_samples(work):
    heading("Sample media files in %s" % work)
    samples = []
    for name, writer in SAMPLES:
        path = os.path.join(work, name)
        writer(path)
        samples.append((name, path))
        say("  %-14s %9d bytes" % (name, os.path.getsize(path)))
    say("(upnp-upload tells audio, image and video apart by the file name alone:")
    say(" any file named *.avi would be uploaded as a video item; these three are")
    say(" real media all the same, and the video is large enough to show progress updates.)")
    return samples


def upload(server, work, names):
    """Runs upnp-upload with its output straight on the terminal; returns its status."""
    heading("Uploading them by name")
    say("$ cd %s" % work)
    say("$ upnp-upload -u %s -e lo -c DLNA.ORG_AnyContainer %s" % (server.udn, " ".join(names)))
    argv = [UPLOAD, "-u", server.udn, "-e", "lo", "-c", "DLNA.ORG_AnyContainer"] + names
    status = subprocess.run(argv, cwd=work, env=dict(os.environ, LANG="C.UTF-8")).returncode
    say("(exit status %d; Rygel 0.42 reports no bytes as transferred until a transfer has"
        % status)
    say(" completed, so the line of the large file showed the share that upnp-upload had sent.")
    say(" On a terminal that line is redrawn in place; a file or a pipe gets only its end.)")
    return status


def main():
    harness.require_private_netns()
    say("This demo runs in a private network namespace: only its own loopback, "
        "nothing reaches your network.")
    if not os.access(UPLOAD, os.X_OK):
        sys.exit("no %s: build first (./run build)" % UPLOAD)

    heading("Starting a private Rygel (media-export on temporary upload folders)")
    with contextlib.ExitStack() as stack:
        server = stack.enter_context(rygel.Rygel())
        work = stack.enter_context(tempfile.TemporaryDirectory(prefix="demo-samples-"))
        say("Rygel is up after %.1f s: UDN %s" % (server.startup_seconds, server.udn))
        say("description: %s" % server.description_url)
        monitor = start_monitor(server, stack)
        before = len(monitor.stdout) if monitor else 0
        samples = make_samples(work)
        status = upload(server, work, [name for name, _ in samples])
        if monitor:
            show_events(monitor, before)
        arrived = show_arrivals(server, samples)
    if status != 0 or not arrived:
        sys.exit("the demo upload did not succeed")
    say()
    say("Done: every sample arrived byte for byte on the private Rygel.")

if __name__ == "__main__":
    main()
