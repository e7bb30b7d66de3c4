# SPDX-License-Identifier: GPL-2.0-or-later
"""Body of bench/upload; runs inside a private network namespace."""

import argparse
import os
import statistics
import sys
import tempfile
import threading
import time
import xml.etree.ElementTree as ET
from dataclasses import dataclass

import harness
import rygel

MIB = 1024 * 1024
MB = 1000 * 1000
SMALL_SIZE = 1024

# What upnp-upload should reach; each figure is printed next to its target.
TARGET_LARGE_RATIO = 0.95      # throughput upnp-upload / nginx, median of the rounds, at least
TARGET_RSS_ANON_BYTES = 10 * MB  # peak RssAnon, below
TARGET_SMALL_RATIO = 1.3       # time per file upnp-upload / hand-made client, at most
# Many files in one run: the last stretch of files against the first.
TARGET_MANY_DESCRIPTORS = 4    # more descriptors at the end than at the start, at most
TARGET_MANY_CPU_RATIO = 1.3    # CPU per file at the end / at the start, at most
TARGET_MANY_RSS_GROWTH = 1 * MIB  # RssAnon at the end less at the start, below
MANY_DESCRIPTOR_LIMIT = 1024   # ulimit -n of the tool, the usual one


def make_file(path, size):
    chunk = os.urandom(MIB)
    with open(path, "wb") as out:
        for _ in range(size // MIB):
            out.write(chunk)


def status_kib(pid, field):
    """A figure in KiB from /proc/PID/status ("RssAnon:", "VmHWM:"), or None."""
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith(field):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def rss_anon_kib(pid):
    return status_kib(pid, "RssAnon:")


def descriptors(pid):
    try:
        return len(os.listdir("/proc/%d/fd" % pid))
    except OSError:
        return None


def cpu_seconds(pid):
    """User and system time a live process has used so far, or None."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class RygelCpu:
    """Rygel's CPU time over a stretch of work."""

    def __init__(self, server):
        self._pid = server.server_pid()
        self._start = cpu_seconds(self._pid)

    def used(self):
        return cpu_seconds(self._pid) - self._start


class Tool:
    """One run of upnp-upload with its peak RssAnon and its CPU time.

    A thread of its own reaps the tool with wait4 the moment it exits: its
    rusage is the exact CPU time of every thread, which /proc no longer
    shows once the process is gone. The sampler only reads /proc, so that
    nothing else reaps the tool first.
    """

    def __init__(self, server, paths, descriptor_limit=None, destination="DLNA.ORG_AnyContainer"):
        argv = [harness.built("src/upload/upnp-upload"), "-u", server.udn,
                "-c", destination] + paths
        if descriptor_limit:
            argv = ["sh", "-c", 'ulimit -n %d && exec "$@"' % descriptor_limit, "sh"] + argv
        self.launched = time.monotonic()
        self.process = harness.Process(argv, leak_check=False, name="upnp-upload")
        self.pid = self.process.proc.pid
        self.peak_kib = 0
        # VmHWM: the peak of the whole resident set, as the kernel keeps it.
        self.peak_rss_kib = 0
        self.peak_descriptors = 0
        # (seconds since launch, "Done." lines so far, descriptors, CPU
        # seconds, RssAnon KiB), about every 50 ms.
        self.samples = []
        self.cpu = None
        self.ended = None
        self._exited = threading.Event()
        self._sampler = threading.Thread(target=self._sample, daemon=True)
        self._sampler.start()
        self._reaper = threading.Thread(target=self._reap, daemon=True)
        self._reaper.start()

    def _sample(self):
        tick = 0
        while not self._exited.wait(0.01):
            value = rss_anon_kib(self.pid)
            if value:
                self.peak_kib = max(self.peak_kib, value)
            self.peak_rss_kib = max(self.peak_rss_kib, status_kib(self.pid, "VmHWM:") or 0)
            tick += 1
            if tick % 5:
                continue
            fds, cpu = descriptors(self.pid), cpu_seconds(self.pid)
            if fds is None or cpu is None or not value:
                continue
            self.peak_descriptors = max(self.peak_descriptors, fds)
            done = self.process.stdout.count(b"Done.\n")
            self.samples.append((time.monotonic() - self.launched, done, fds, cpu, value))

    def _reap(self):
        try:
            _, status, usage = os.wait4(self.pid, 0)
        except ChildProcessError:
            return  # stopped and reaped by Process.stop() after a failure
        self.ended = time.monotonic()
        self.cpu = usage.ru_utime + usage.ru_stime
        self.process.proc.returncode = os.waitstatus_to_exitcode(status)
        self._exited.set()

    def wait(self, timeout):
        """Waits for the exit; fails if the tool is still running after timeout."""
        self._reaper.join(timeout)
        if self._reaper.is_alive():
            raise AssertionError("upnp-upload did not exit within %.0f s\n%s"
                                 % (timeout, self.process.describe()))
        self._sampler.join()
        # Collects the rest of the output; the status is already known.
        self.process.wait(harness.DEADLINE)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        # Ended on any failure too: it would outlive the bench in its namespace.
        self.process.stop()
        self._exited.set()


def wait_for_arrival(server, before, size, started):
    """Seconds from started until a new file of the full size is in the upload folders.

    The copy is removed at once: left in place, the copies of several rounds
    pile up dirty pages until the kernel throttles Rygel's writes, and the
    later rounds time the disk instead of the transfer.
    """
    def arrived():
        for name, got in server.files().items():
            if name not in before and got == size:
                return name
        return None
    name = harness.wait_until(arrived, "the upload to arrive", timeout=3600, interval=0.005)
    seconds = time.monotonic() - started
    os.unlink(os.path.join(server.upload_root, name))
    return seconds


@dataclass
class LargeRound:
    seconds: float            # from ImportResource answered to the whole file arrived
    rygel_cpu: float          # Rygel's CPU time over those seconds
    total: float = None       # upnp-upload only: launch to exit
    tool_cpu: float = None    # upnp-upload only: its whole run
    peak_kib: int = None      # upnp-upload only: peak RssAnon


def upload_with_tool(server, path, size):
    """Times the transfer from the moment the server accepted ImportResource."""
    before = set(server.files())
    with Tool(server, [path]) as tool:
        tool.process.wait_for(b"Uploading", timeout=120)
        started = time.monotonic()
        cpu = RygelCpu(server)
        seconds = wait_for_arrival(server, before, size, started)
        rygel_cpu = cpu.used()
        tool.wait(3600)
    return LargeRound(seconds, rygel_cpu, tool.ended - tool.launched, tool.cpu, tool.peak_kib)


def start_nginx(root_dir, work):
    conf = os.path.join(work, "nginx.conf")
    with open(conf, "w") as out:
        out.write("""
daemon off;
worker_processes 1;
pid %(work)s/nginx.pid;
error_log %(work)s/error.log;
%(user)s
events { worker_connections 64; }
http {
    access_log off;
    sendfile on;
    client_body_temp_path %(work)s/tmp;
    proxy_temp_path %(work)s/tmp;
    fastcgi_temp_path %(work)s/tmp;
    uwsgi_temp_path %(work)s/tmp;
    scgi_temp_path %(work)s/tmp;
    types { video/mp4 mp4; audio/mpeg mp3; }
    server {
        listen 127.0.0.1:18080;
        root %(root)s;
    }
}
""" % {"work": work, "root": root_dir, "user": "user root;" if os.getuid() == 0 else ""})
    proc = harness.Process(["nginx", "-p", work, "-c", conf], leak_check=False, name="nginx")
    harness.wait_until(lambda: _port_open(18080), "nginx to listen")
    return proc


def _port_open(port):
    import socket
    with socket.socket() as sock:
        return sock.connect_ex(("127.0.0.1", port)) == 0


DIDL_NS = {"didl": "urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/"}


def import_uri_by_hand(server, title, mime_type, upnp_class):
    """CreateObject in DLNA.ORG_AnyContainer, as a client of its own would;
    returns the new item's import URI."""
    item = ('<DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" '
            'xmlns:dc="http://purl.org/dc/elements/1.1/" '
            'xmlns:upnp="urn:schemas-upnp-org:metadata-1-0/upnp/">'
            '<item id="" parentID="DLNA.ORG_AnyContainer" restricted="0">'
            '<dc:title>%s</dc:title><res protocolInfo="*:*:%s:*"></res>'
            '<upnp:class>%s</upnp:class></item></DIDL-Lite>' % (title, mime_type, upnp_class))
    created = server.soap("CreateObject", [("ContainerID", "DLNA.ORG_AnyContainer"), ("Elements", item)])
    return ET.fromstring(created["Result"]).find("didl:item/didl:res", DIDL_NS).get("importUri")


def upload_from_nginx(server, name, size):
    import_uri = import_uri_by_hand(server, "nginx-" + name, "video/mp4", "object.item.videoItem")
    before = set(server.files())
    server.soap("ImportResource", [("SourceURI", "http://127.0.0.1:18080/" + name),
                                   ("DestinationURI", import_uri)])
    started = time.monotonic()
    cpu = RygelCpu(server)
    seconds = wait_for_arrival(server, before, size, started)
    return LargeRound(seconds, cpu.used())


def large_rounds(server, path, size, rounds):
    """Alternates the two sides, and swaps their order every round, so that
    Rygel's work on one upload (it harvests each new file) weighs on both
    sides alike."""
    name = os.path.basename(path)
    tool_runs, nginx_runs = [], []
    for round_ in range(rounds):
        if round_ % 2:
            tool_runs.append(upload_with_tool(server, path, size))
            nginx_runs.append(upload_from_nginx(server, name, size))
        else:
            nginx_runs.append(upload_from_nginx(server, name, size))
            tool_runs.append(upload_with_tool(server, path, size))
    return tool_runs, nginx_runs


def make_small_files(directory, prefix, count):
    os.makedirs(directory)
    paths = []
    for n in range(count):
        path = os.path.join(directory, "%s-%03d.mp3" % (prefix, n))
        with open(path, "wb") as out:
            out.write(os.urandom(SMALL_SIZE))
        paths.append(path)
    return paths


@dataclass
class SmallBatch:
    per_file: float           # seconds per file
    rygel_cpu: float          # Rygel's CPU seconds per file
    tool_cpu: float = None    # upnp-upload only: its CPU seconds per file, whole run
    descriptors: int = None   # upnp-upload only: the most it held at once


def small_files_with_tool(server, paths):
    """One run of upnp-upload with all the small files.

    Timed from the first file's "Uploading" line, when discovery and the
    first CreateObject are behind it, to the exit.
    """
    with Tool(server, paths) as tool:
        tool.process.wait_for(b"Uploading", timeout=120)
        started = time.monotonic()
        cpu = RygelCpu(server)
        tool.wait(3600)
        seconds = tool.ended - started
        rygel_cpu = cpu.used()
    done = tool.process.stdout.count(b"Done.\n")
    if done != len(paths):
        raise AssertionError("only %d of %d small files uploaded\n%s"
                             % (done, len(paths), tool.process.describe()))
    return SmallBatch(seconds / len(paths), rygel_cpu / len(paths), tool.cpu / len(paths),
                      tool.peak_descriptors)


def small_files_by_hand(server, names):
    """A client that does the three actions itself, with nginx serving the
    files, and asks for the progress again at once while the transfer is in
    progress."""
    started = time.monotonic()
    cpu = RygelCpu(server)
    for name in names:
        import_uri = import_uri_by_hand(server, name, "audio/mpeg", "object.item.audioItem.musicTrack")
        imported = server.soap("ImportResource", [("SourceURI", "http://127.0.0.1:18080/small/" + name),
                                                  ("DestinationURI", import_uri)])
        while True:
            progress = server.soap("GetTransferProgress", [("TransferID", imported["TransferID"])])
            if progress["TransferStatus"] != "IN_PROGRESS":
                break
        if progress["TransferStatus"] != "COMPLETED":
            raise AssertionError("%s: transfer ended %s" % (name, progress["TransferStatus"]))
    seconds = time.monotonic() - started
    return SmallBatch(seconds / len(names), cpu.used() / len(names))


def small_batches(tool_paths, hand_names, pairs):
    """Every batch on a server of its own, fresh and empty: Rygel slows down
    as its items pile up, and on one server shared by all batches the side
    that met it emptier would win by that alone. The order alternates too
    (tool, client, client, tool, ...), for whatever else drifts."""
    by_tool, by_hand = [], []

    def fresh(side):
        with rygel.Rygel() as server:
            side(server)

    for pair in range(pairs):
        sides = [lambda server: by_tool.append(small_files_with_tool(server, tool_paths)),
                 lambda server: by_hand.append(small_files_by_hand(server, hand_names))]
        for side in sides if pair % 2 == 0 else reversed(sides):
            fresh(side)
    return by_tool, by_hand


@dataclass
class Stretch:
    files: int
    descriptors: int          # the most held in the stretch
    cpu_ms_per_file: float
    rss_anon_kib: int         # at its end


def stretch(samples, first_done, last_done):
    """The samples from the one where first_done files were done to the one
    where last_done were."""
    part = [sample for sample in samples if first_done <= sample[1] <= last_done]
    start, end = part[0], part[-1]
    files = end[1] - start[1]
    return Stretch(files, max(sample[2] for sample in part),
                   (end[3] - start[3]) * 1000 / max(files, 1), end[4])


def many_files(work, count, stretch_files):
    """One run of upnp-upload with -r over count small files, under the usual
    limit of open files, on a fresh server."""
    folder = os.path.join(work, "many")
    make_small_files(folder, "many", count)
    with rygel.Rygel() as server, Tool(server, ["-r", folder], MANY_DESCRIPTOR_LIMIT) as tool:
        tool.wait(4 * 3600)
    done = tool.process.stdout.count(b"Done.\n")
    samples = tool.samples
    # From the first file done: the walk and the search are behind it.
    first = stretch(samples, 1, min(stretch_files + 1, count))
    last = stretch(samples, max(samples[-1][1] - stretch_files, 0), samples[-1][1])
    return done, tool.process.proc.returncode, first, last, tool.ended - tool.launched


def report_many(count, stretch_files, done, status, first, last, seconds):
    print("many files:           %d files of %d bytes with -r in one run, ulimit -n %d (%.0f s)"
          % (count, SMALL_SIZE, MANY_DESCRIPTOR_LIMIT, seconds))
    print("  uploaded:           %d of %d Done., exit status %d   target all: %s"
          % (done, count, status, verdict(done == count and status == 0)))
    for what, part in (("first", first), ("last", last)):
        print("  %-5s %d files:    %d descriptors, %.1f ms CPU per file, RssAnon %.1f MiB"
              % (what, part.files, part.descriptors, part.cpu_ms_per_file, part.rss_anon_kib / 1024))
    print("  descriptors:        %+d at the end   target <= %+d: %s"
          % (last.descriptors - first.descriptors, TARGET_MANY_DESCRIPTORS,
             verdict(last.descriptors - first.descriptors <= TARGET_MANY_DESCRIPTORS)))
    ratio = last.cpu_ms_per_file / first.cpu_ms_per_file
    print("  CPU per file:       %.2f times at the end   target <= %.1f: %s"
          % (ratio, TARGET_MANY_CPU_RATIO, verdict(ratio <= TARGET_MANY_CPU_RATIO)))
    growth = (last.rss_anon_kib - first.rss_anon_kib) * 1024
    print("  RssAnon:            %+.0f KiB at the end   target < %.0f KiB: %s"
          % (growth / 1024, TARGET_MANY_RSS_GROWTH / 1024, verdict(growth < TARGET_MANY_RSS_GROWTH)))
    print("  (stretches of %d files; the first from the first file done)" % stretch_files)


@dataclass
class TreeRun:
    seconds: float            # launch to exit
    cpu_ms_per_file: float    # the tool's CPU, whole run
    peak_rss_kib: int         # VmHWM
    peak_anon_kib: int        # RssAnon
    ended: dict               # line ending: count


def make_tree(top, files, folders):
    """files small files spread over folders album folders, ten albums to an
    artist folder: top/artist-NN/album-MM/track-KKK.mp3."""
    per_folder = -(-files // folders)
    made = 0
    for folder in range(folders):
        album = os.path.join(top, "artist-%02d" % (folder // 10), "album-%03d" % folder)
        os.makedirs(album)
        for track in range(min(per_folder, files - made)):
            with open(os.path.join(album, "track-%03d.mp3" % track), "wb") as out:
                out.write(os.urandom(SMALL_SIZE))
            made += 1


def tree_run(server, folder, files, *options):
    """One run of upnp-upload with -r over the tree into Rygel's music folder."""
    music = server.writable_folders()["music"]
    with Tool(server, ["-r", *options, folder], destination=music.id) as tool:
        tool.wait(3600)
    ended = {word: tool.process.stdout.count(word.encode())
             for word in (": Done.\n", ": Skipped (already on the server).\n", ": Failed (")}
    if tool.process.proc.returncode != 0:
        raise AssertionError("the tree run ended %d\n%s" % (tool.process.proc.returncode,
                                                            tool.process.describe()))
    return TreeRun(tool.ended - tool.launched, tool.cpu * 1000 / files, tool.peak_rss_kib, tool.peak_kib,
                   ended)


def tree_runs(work, files, folders):
    """The first run of a tree onto a fresh Rygel, and a second one with
    --skip-existing, which finds everything there."""
    top = os.path.join(work, "library")
    make_tree(top, files, folders)
    with rygel.Rygel() as server:
        first = tree_run(server, top, files)
        second = tree_run(server, top, files, "--skip-existing")
    return first, second


def report_tree(files, folders, first, second):
    print("tree:                 %d files of %d bytes in %d album folders (10 to an artist folder), -r into"
          " Rygel's music folder" % (files, SMALL_SIZE, folders))
    for what, run in (("first run", first), ("--skip-existing", second)):
        done = run.ended[": Done.\n"]
        skipped = run.ended[": Skipped (already on the server).\n"]
        print("  %-18s  %.1f s, %.2f ms CPU per file, peak RSS %.1f MiB (RssAnon %.1f MiB);"
              " %d Done., %d Skipped, %d Failed"
              % (what + ":", run.seconds, run.cpu_ms_per_file, run.peak_rss_kib / 1024, run.peak_anon_kib / 1024,
                 done, skipped, run.ended[": Failed ("]))
    print("  all uploaded, then all skipped: %s"
          % verdict(first.ended[": Done.\n"] == files and second.ended[": Skipped (already on the server).\n"]
                    == files))
    report_rss(max(first.peak_anon_kib, second.peak_anon_kib))


def verdict(met):
    return "met" if met else "NOT MET"


def seconds_list(values):
    return " ".join("%.2f" % value for value in values)


def report_large(size, tool_runs, nginx_runs):
    mib = size / MIB
    tool_s = [run.seconds for run in tool_runs]
    nginx_s = [run.seconds for run in nginx_runs]
    best = min(nginx_s) / min(tool_s)
    median = statistics.median(nginx_s) / statistics.median(tool_s)
    print("large file:           %.0f MiB, %d rounds each, alternating, the order swapped every round"
          % (mib, len(tool_runs)))
    print("  rounds (s):         upnp-upload %s" % seconds_list(tool_s))
    print("                      nginx       %s" % seconds_list(nginx_s))
    print("  upnp-upload:        best %.1f MiB/s, median %.1f MiB/s (whole run at best %.2f s)"
          % (mib / min(tool_s), mib / statistics.median(tool_s), min(run.total for run in tool_runs)))
    print("  nginx (by hand):    best %.1f MiB/s, median %.1f MiB/s"
          % (mib / min(nginx_s), mib / statistics.median(nginx_s)))
    print("  ratio upnp-upload/nginx: best %.3f, median %.3f   target >= %.2f (median): %s"
          % (best, median, TARGET_LARGE_RATIO, verdict(median >= TARGET_LARGE_RATIO)))
    # Rygel fetches on one thread: when its CPU time is close to the elapsed
    # time, Rygel is the bottleneck and the ratio mostly shows its variance.
    print("  Rygel CPU per transfer (median): %.2f s from upnp-upload, %.2f s from nginx"
          % (statistics.median(run.rygel_cpu for run in tool_runs),
             statistics.median(run.rygel_cpu for run in nginx_runs)))
    print("    rounds (s):       from upnp-upload %s" % seconds_list(run.rygel_cpu for run in tool_runs))
    print("                      from nginx       %s" % seconds_list(run.rygel_cpu for run in nginx_runs))
    print("  upnp-upload CPU per transfer (whole run, median): %.2f s   (rounds: %s)"
          % (statistics.median(run.tool_cpu for run in tool_runs),
             seconds_list(run.tool_cpu for run in tool_runs)))
    report_rss(max(run.peak_kib for run in tool_runs))


def report_rss(peak_kib):
    peak = peak_kib * 1024
    print("  upnp-upload peak RssAnon: %.1f MB (%.1f MiB)   target < %.0f MB: %s"
          % (peak / MB, peak / MIB, TARGET_RSS_ANON_BYTES / MB, verdict(peak < TARGET_RSS_ANON_BYTES)))


def report_small(files, by_tool, by_hand):
    def ms(batches):
        return " ".join("%.1f" % (batch.per_file * 1000) for batch in batches)
    tool = statistics.median(batch.per_file for batch in by_tool)
    hand = statistics.median(batch.per_file for batch in by_hand)
    print("small files:          %d files of %d bytes in each batch, %d batches each, ABBA order,"
          " a fresh server for every batch" % (files, SMALL_SIZE, len(by_tool)))
    print("  upnp-upload:        median %.1f ms per file   (batches: %s)" % (tool * 1000, ms(by_tool)))
    print("  hand-made client:   median %.1f ms per file   (batches: %s)" % (hand * 1000, ms(by_hand)))
    print("  ratio upnp-upload/hand-made: %.2f   target <= %.1f: %s"
          % (tool / hand, TARGET_SMALL_RATIO, verdict(tool / hand <= TARGET_SMALL_RATIO)))
    print("  Rygel CPU per file (median): %.1f ms from upnp-upload, %.1f ms from the hand-made client"
          % (statistics.median(batch.rygel_cpu for batch in by_tool) * 1000,
             statistics.median(batch.rygel_cpu for batch in by_hand) * 1000))
    print("  upnp-upload CPU per file (median, whole run): %.1f ms   (batches: %s)"
          % (statistics.median(batch.tool_cpu for batch in by_tool) * 1000,
             " ".join("%.1f" % (batch.tool_cpu * 1000) for batch in by_tool)))
    print("  upnp-upload descriptors (most at once): %s" % " ".join(str(b.descriptors) for b in by_tool))


def load_note():
    return "load average %.2f over the last minute, %d CPUs" % (os.getloadavg()[0], os.cpu_count())


def parse_arguments():
    parser = argparse.ArgumentParser(prog="bench/upload", description=__doc__.splitlines()[0])
    parser.add_argument("size_mib", nargs="?", type=int, default=1024,
                        help="size of the large file in MiB (default 1024)")
    parser.add_argument("--only", choices=("large", "small", "many", "tree"), help="run one part only")
    parser.add_argument("--rounds", type=int, default=14,
                        help="large-file rounds per side (default 14)")
    parser.add_argument("--pairs", type=int, default=3,
                        help="pairs of small-file batches (default 3)")
    parser.add_argument("--files", type=int, default=200,
                        help="small files in each batch (default 200)")
    parser.add_argument("--many", type=int, default=5000,
                        help="files in the one run of the many-files part (default 5000)")
    parser.add_argument("--stretch", type=int, default=500,
                        help="files at the start and at the end that part compares (default 500)")
    parser.add_argument("--tree-files", type=int, default=1000,
                        help="files in the tree part (default 1000)")
    parser.add_argument("--tree-folders", type=int, default=100,
                        help="album folders they are spread over (default 100)")
    args = parser.parse_args()
    for name in ("size_mib", "rounds", "pairs", "files", "many", "stretch", "tree_files", "tree_folders"):
        if getattr(args, name) < 1:
            parser.error("%s must be at least 1" % name.replace("_", " "))
    return args


def compare_with_nginx(work, args, size, large, small):
    """The parts that time upnp-upload against Rygel fetching from nginx."""
    path = os.path.join(work, "bench.mp4")
    if large:
        make_file(path, size)
    tool_small = make_small_files(os.path.join(work, "tool"), "tool", args.files)
    hand_small = [os.path.basename(p) for p in make_small_files(os.path.join(work, "small"), "hand",
                                                                args.files)]
    os.makedirs(os.path.join(work, "nginx", "tmp"))
    nginx = start_nginx(work, os.path.join(work, "nginx"))
    try:
        if large:
            with rygel.Rygel() as server:
                tool_runs, nginx_runs = large_rounds(server, path, size, args.rounds)
            report_large(size, tool_runs, nginx_runs)
            sys.stdout.flush()
        if small:
            by_tool, by_hand = small_batches(tool_small, hand_small, args.pairs)
            report_small(args.files, by_tool, by_hand)
            sys.stdout.flush()
    finally:
        nginx.stop()


def main():
    harness.require_private_netns()
    args = parse_arguments()
    size = args.size_mib * MIB
    large = args.only in (None, "large")
    small = args.only in (None, "small")
    # Long (Rygel slows down as its items pile up): only when asked for.
    many = args.only == "many"
    tree = args.only == "tree"
    print("Figures are indicative: whatever else runs on this machine weighs on them")
    print("(at the start: %s)." % load_note(), flush=True)
    with tempfile.TemporaryDirectory(prefix="bench-upload-") as work:
        if large or small:
            compare_with_nginx(work, args, size, large, small)
        if many:
            report_many(args.many, args.stretch, *many_files(work, args.many, args.stretch))
        if tree:
            report_tree(args.tree_files, args.tree_folders, *tree_runs(work, args.tree_files, args.tree_folders))
    print("(at the end: %s)" % load_note())


if __name__ == "__main__":
    main()
