# SPDX-License-Identifier: GPL-2.0-or-later
"""Running upnp-upload against the fixture MediaServer (fixture-media-server).

    class MyTest(upload_lib.UploadTest):
        def test_x(self):
            server = self.start_server(scenario={"Browse": {"delay-ms": 1500}})
            song = self.media_file("song.mp3")
            run = self.upload("-u", server.udn, song)     # waits for the exit
            run.status, run.stdout, run.stderr, run.errors, run.closing
            server.requests("CreateObject")               # [record], in order
            server.stored(1)                              # bytes of transfer 1

            run = self.upload(..., terminal=(24, 40))     # on a pseudo-terminal
            run.screen().lines, run.screen().progress_redraws("song.mp3")

A scenario is a dict of groups of the fixture's key file (see
fixture-scenario.h); list values become GKeyFile lists.
"""

import json
import os
import re
import shutil
import socket
import struct
import tempfile
import threading
import unicodedata
import unittest
import urllib.parse

import harness
from didl import DIDL_NS, parse_didl  # noqa: F401 (the tests take them from here too)
from terminal_screen import Screen

UPLOAD = harness.UPLOAD
FIXTURE = harness.built("tests/upload/fixture-media-server")

# No debug output may mix in.
for _name in ("G_DEBUG", "G_MESSAGES_DEBUG"):
    os.environ.pop(_name, None)


_ERROR = re.compile(r"^upnp-upload: (.*)$", re.M)
_CLOSING = re.compile(r"^\d+ of \d+ files not uploaded$")
# What GLib's default log handler writes ("** (prog:PID): CRITICAL **: ...",
# "prog-WARNING **: ..."): never meant for a user of the tool.
_LOG_BANNER = re.compile(r"(CRITICAL|WARNING|ERROR) \*\*")


def errors(stderr):
    """The texts of the error lines ("upnp-upload: TEXT") in a standard
    error, without the closing count of files not uploaded."""
    text = stderr.decode(errors="replace") if isinstance(stderr, bytes) else stderr
    return [line for line in _ERROR.findall(text) if not _CLOSING.match(line)]


def closing(stderr):
    """The closing "N of M files not uploaded", or None."""
    text = stderr.decode(errors="replace") if isinstance(stderr, bytes) else stderr
    found = [line for line in _ERROR.findall(text) if _CLOSING.match(line)]
    return found[-1] if found else None


def _key_file_value(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (list, tuple)):
        return ";".join(_key_file_value(v).replace(";", "\\;") for v in value)
    text = str(value).replace("\\", "\\\\").replace("\n", "\\n").replace("\t", "\\t").replace("\r", "\\r")
    return "\\s" + text[1:] if text.startswith(" ") else text


def key_file(groups):
    """The text of a GKeyFile with the given groups {group: {key: value}}."""
    lines = []
    for group, keys in groups.items():
        lines.append("[%s]" % group)
        lines.extend("%s=%s" % (key, _key_file_value(value)) for key, value in keys.items())
    return "\n".join(lines) + "\n"


def didl(*objects):
    return ('<DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" '
            'xmlns:dc="http://purl.org/dc/elements/1.1/" '
            'xmlns:upnp="urn:schemas-upnp-org:metadata-1-0/upnp/">%s</DIDL-Lite>' % "".join(objects))


def create_class(entry):
    """A upnp:createClass element: entry is a class, which derived classes
    count for, or (class, includeDerived text) and (class, None) for one
    without the attribute."""
    upnp_class, derived = (entry, "1") if isinstance(entry, str) else entry
    attribute = "" if derived is None else ' includeDerived="%s"' % derived
    return "<upnp:createClass%s>%s</upnp:createClass>" % (attribute, harness.xml_escape(upnp_class))


def container(object_id, title, restricted=False, parent="0", create_classes=(), child_count=None):
    title_element = "" if title is None else "<dc:title>%s</dc:title>" % harness.xml_escape(title)
    classes = "".join(create_class(c) for c in create_classes)
    count = "" if child_count is None else ' childCount="%d"' % child_count
    return ('<container id="%s" parentID="%s" restricted="%d"%s>%s'
            '<upnp:class>object.container.storageFolder</upnp:class>%s</container>'
            % (harness.xml_escape(object_id), harness.xml_escape(parent), 1 if restricted else 0, count, title_element, classes))


def resource(import_uri=None, protocol_info="*:*:*:*"):
    attribute = "" if import_uri is None else ' importUri="%s"' % harness.xml_escape(import_uri)
    return '<res protocolInfo="%s"%s></res>' % (protocol_info, attribute)


def item(object_id, *resources, parent="uploads"):
    return ('<item id="%s" parentID="%s" restricted="0"><dc:title>%s</dc:title>'
            '<upnp:class>object.item</upnp:class>%s</item>'
            % (harness.xml_escape(object_id), harness.xml_escape(parent), harness.xml_escape(object_id), "".join(resources)))


def unfetched(scenario):
    """The scenario with the fixture fetching each file only right before
    its first final answer: until then the program's server sends no byte,
    and the progress line follows the scripted answers alone (once a whole
    file has gone out, the program asks early and shows no figure for those
    answers)."""
    groups = {group: dict(keys) for group, keys in scenario.items()}
    groups.setdefault("ImportResource", {})
    for group, keys in groups.items():
        if group.split(".")[0] == "ImportResource":
            keys["fetch-at-end"] = True
    return groups


def created_objects(server):
    """The one object of each CreateObject the server got, in order:
    [(DidlObject, the container asked for)]."""
    found = []
    for record in server.requests("CreateObject"):
        arguments = args(record)
        objects = parse_didl(arguments["Elements"])
        assert len(objects) == 1, arguments["Elements"]
        found.append((objects[0], arguments["ContainerID"]))
    return found


def args(record):
    """The in-arguments of a logged request as a dict (order is in record['args'])."""
    return dict(record["args"])


SSDP_GROUP = harness.SSDP_GROUP
SSDP_PORT = harness.SSDP_PORT


class SsdpWatcher(harness.SsdpWatch):
    """The SSDP alive messages and searches sent on loopback.

    GSSDP opens an announcement with byebye messages for every resource
    before the alive ones; a control point that found the device through a
    search answer in that window takes the byebye for the device leaving.
    So a server counts as up once its alive message for its UDN is out."""

    _instance = None
    _lock = threading.Lock()

    @classmethod
    def get(cls):
        with cls._lock:
            if cls._instance is None:
                cls._instance = cls()
            return cls._instance

    def search_targets(self):
        """The ST of every M-SEARCH seen so far."""
        return [headers.get("st") for _, _, start, headers in self.messages()
                if start.startswith("M-SEARCH")]


class Ssdp6Watcher(harness.SsdpWatch):
    """The SSDP messages sent to IPv6's groups on one interface: link-local
    (ff02::c), site-local (ff05::c) and global (ff0e::c), where GSSDP
    announces the devices of a global or unique-local address."""

    GROUPS = ("ff02::c", "ff05::c", "ff0e::c")
    _instances = {}
    _lock = threading.Lock()

    @classmethod
    def get(cls, interface):
        with cls._lock:
            if interface not in cls._instances:
                cls._instances[interface] = cls(interface)
            return cls._instances[interface]

    def __init__(self, interface):  # pylint: disable=super-init-not-called
        harness.require_private_netns()
        index = socket.if_nametoindex(interface)
        self._sock = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
        self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
        self._sock.bind(("::", SSDP_PORT))
        for group in self.GROUPS:
            self._sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_JOIN_GROUP,
                                  socket.inet_pton(socket.AF_INET6, group) + struct.pack("@I", index))
        self._messages = []
        self._cond = threading.Condition()
        threading.Thread(target=self._pump, daemon=True).start()


def send_alive6(interface, group, udn, location):
    """One SSDP alive message to an IPv6 group, out of interface, of the
    MediaServer with the given UDN at location."""
    message = ("NOTIFY * HTTP/1.1\r\nHost: [%s]:%d\r\nCache-Control: max-age=1800\r\n"
               "Location: %s\r\nNT: urn:schemas-upnp-org:device:MediaServer:1\r\nNTS: ssdp:alive\r\n"
               "USN: %s::urn:schemas-upnp-org:device:MediaServer:1\r\n"
               "Server: Linux/1 UPnP/1.0 test/1\r\n\r\n" % (group, SSDP_PORT, location, udn))
    index = socket.if_nametoindex(interface)
    with socket.socket(socket.AF_INET6, socket.SOCK_DGRAM, socket.IPPROTO_UDP) as sock:
        sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_IF, index)
        sock.sendto(message.encode(), (group, SSDP_PORT, 0, index))


class Server:
    """One fixture MediaServer process, with its request log and store.

    With options "--interface", IFACE and "--address", ADDR (repeatable),
    it is on those addresses: description_urls holds one URL for each."""

    def __init__(self, directory, udn, scenario=None, options=()):
        self.udn = udn
        self.directory = directory
        self.log_path = os.path.join(directory, "requests.jsonl")
        self.store = os.path.join(directory, "store")
        os.makedirs(self.store)
        argv = [FIXTURE, "--udn", udn, "--log", self.log_path, "--store", self.store]
        if scenario:
            path = os.path.join(directory, "scenario.ini")
            with open(path, "w", encoding="utf-8") as out:
                out.write(scenario if isinstance(scenario, str) else key_file(scenario))
            argv += ["--scenario", path]
        argv += list(options)
        options = list(options)
        interface = options[options.index("--interface") + 1] if "--interface" in options else "lo"
        watchers = {False: SsdpWatcher.get(), True: Ssdp6Watcher.get(interface)}
        self.process = harness.Process(argv, leak_check=False, name="fixture-media-server")
        found = self.process.wait_for(re.compile(rb"^ready (.+)$", re.M))
        self.description_urls = found.group(1).decode().split()
        self.description_url = self.description_urls[0]
        for url in self.description_urls:
            watchers["[" in url].wait_for_alive(
                {(udn, url)}, lambda _, headers: (headers.get("nt"), headers.get("location")))

    def records(self, event=None, action=None):
        try:
            with open(self.log_path, encoding="utf-8") as log:
                lines = log.read().splitlines()
        except FileNotFoundError:
            return []
        found = []
        for line in lines:
            # The last line may still be being written.
            try:
                record = json.loads(line)
            except ValueError:
                continue
            if event is not None and record["event"] != event:
                continue
            if action is not None and record.get("action") != action:
                continue
            found.append(record)
        return found

    def requests(self, action=None):
        return self.records("request", action)

    def answers(self, action=None):
        return self.records("answer", action)

    def fetches(self):
        return self.records("fetch")

    def wait_for_record(self, what, event, action=None, count=1, timeout=harness.DEADLINE):
        return harness.wait_until(
            lambda: len(self.records(event, action)) >= count and self.records(event, action),
            what, timeout)

    def stored(self, ordinal):
        with open(os.path.join(self.store, "transfer-%d" % ordinal), "rb") as data:
            return data.read()

    def byebye(self, address=None):
        """Leaves the network (on that address of its alone)."""
        self.process.send("byebye" if address is None else "byebye " + address)

    def hello(self, address=None):
        self.process.send("hello" if address is None else "hello " + address)

    def forget(self):
        """Knows no transfer of before, as after a restart."""
        self.process.send("forget")

    def stop(self):
        """Ends the fixture; a fixture that failed makes the test fail too."""
        if self.process.proc.returncode is not None:
            return
        self.process.stop()
        reports = harness.sanitizer_reports(self.process.stderr)
        if reports or self.process.proc.returncode != 0:
            raise AssertionError("the fixture failed:\n" + self.process.describe())


class Run:
    """A finished (or running) upnp-upload."""

    def __init__(self, process):
        self.process = process
        self.status = None

    def screen(self):
        """Its output on the terminal it ran on, as that shows it."""
        return Screen(self.process.stdout, self.process.terminal[1])

    @property
    def stdout(self):
        return self.process.stdout.decode(errors="replace")

    @property
    def stderr(self):
        return self.process.stderr.decode(errors="replace")

    @property
    def errors(self):
        return errors(self.process.stderr)

    @property
    def closing(self):
        return closing(self.process.stderr)

    def after_start(self):
        """Standard output after the context line (none when the server
        did not answer)."""
        if self.stdout == "":
            return ""
        head, _, rest = self.stdout.partition("\n")
        assert head.startswith("UPnP context created for interface "), self.stdout
        return rest

    def choices(self):
        """The container choice lines."""
        return [line for line in self.stdout.splitlines() if line.startswith("Automatically choosing ")]

    def progress(self):
        """Standard output from the first progress line on."""
        at = self.stdout.find("Uploading ")
        return "" if at < 0 else self.stdout[at:]

    def wait(self, timeout=harness.DEADLINE):
        self.status = self.process.wait(timeout)
        return self


# Far above the tool's own need, far below what a gigabyte read whole
# takes; the sanitizers' quarantine is kept small so that what is freed
# does not count.
PEAK_LIMIT_KIB = 160 * 1024
SMALL_QUARANTINE = {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=4"}


class PeakWatch:
    """The highest VmHWM seen of a process while it runs, in KiB."""

    def __init__(self, pid):
        self.pid = pid
        self.peak = 0
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()

    def _read(self):
        try:
            with open("/proc/%d/status" % self.pid) as status:
                for line in status:
                    if line.startswith("VmHWM:"):
                        return int(line.split()[1])
        except (OSError, ValueError):
            return None
        return 0

    def _watch(self):
        while True:
            value = self._read()
            if value is None:
                return
            self.peak = max(self.peak, value)
            threading.Event().wait(0.005)


class UploadTest(unittest.TestCase):
    """Base of the upload tests: a temporary directory, servers, runs."""

    maxDiff = None
    udn_counter = 0

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="upload-test-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.files_dir = os.path.join(self.tmp, "files")
        os.makedirs(self.files_dir)

    def assert_one_request_at_a_time(self, server, action):
        """No request of action went out while the one before it was unanswered."""
        requests = server.requests(action)
        for answer, later in zip(server.answers(action), requests[1:]):
            self.assertGreaterEqual(later["t"], answer["t"])

    def start_server(self, scenario=None, udn=None, options=()):
        UploadTest.udn_counter += 1
        if udn is None:
            # Fixed width: SSDP matching in GSSDP is by search, so one
            # UDN that is the start of another would draw its answers.
            udn = "uuid:fixture-%06d-%04d" % (os.getpid(), UploadTest.udn_counter)
        directory = os.path.join(self.tmp, "server-%d" % UploadTest.udn_counter)
        os.makedirs(directory)
        server = Server(directory, udn, scenario, options)
        self.addCleanup(server.stop)
        return server

    def media_file(self, name, size=4096, directory=None):
        path = os.path.join(directory or self.files_dir, name)
        with open(path, "wb") as out:
            out.write(os.urandom(size))
        return path

    def start_upload(self, *argv, cwd=None, terminal=None, env=None):
        """terminal=(rows, columns): on a pseudo-terminal of that size, as
        an xterm in a UTF-8 locale."""
        full_env = dict(env or {})
        if terminal is not None:
            full_env = dict({"TERM": "xterm", "LANG": "C.UTF-8"}, **full_env)
        process = harness.Process([UPLOAD] + [str(a) for a in argv], cwd=cwd, name="upnp-upload",
                                  terminal=terminal, env=full_env)
        self.addCleanup(process.stop)
        return Run(process)

    def watched_upload(self, *argv, env=None, timeout=harness.DEADLINE):
        """Runs upnp-upload to its end, clean; the run and its peak memory in KiB."""
        run = self.start_upload(*argv, env=dict(env or {}, **SMALL_QUARANTINE))
        watch = PeakWatch(run.process.proc.pid)
        run.wait(timeout)
        watch.thread.join(harness.DEADLINE)
        self.assert_clean(run)
        return run, watch.peak

    def upload(self, *argv, cwd=None, timeout=harness.DEADLINE, terminal=None, env=None):
        """Runs upnp-upload to its end and checks it printed no sanitizer report."""
        run = self.start_upload(*argv, cwd=cwd, terminal=terminal, env=env).wait(timeout)
        if run.status == 250 and "Address already in use" in run.stderr:
            # GUPnP draws the HTTP port at random and gives up when it is
            # taken; nothing has reached the network yet, so run it again.
            run = self.start_upload(*argv, cwd=cwd, terminal=terminal, env=env).wait(timeout)
        self.assert_clean(run)
        return run

    def assert_whole_redraws(self, screen):
        """Every redraw of a running line fits the terminal's width and
        shows on one line whole: nothing wrapped, nothing else mixed in.
        (The emulator joins a combining mark with its letter; the screen
        shows no blanks at the end.)"""
        for redraw in screen.redraws:
            if not redraw.ended:
                self.assertEqual(unicodedata.normalize("NFC", redraw.shown),
                                 unicodedata.normalize("NFC", redraw.written.rstrip()), screen.redraws)

    def assert_clean(self, run):
        self.assertEqual(harness.sanitizer_reports(run.process.stderr), [], run.process.describe())
        self.assertIsNone(_LOG_BANNER.search(run.stderr), run.process.describe())

    def assert_one_chain(self, server, files):
        """One Browse at most and one CreateObject per file: nothing ran twice."""
        self.assertLessEqual(len(server.requests("Browse")), 1)
        self.assertEqual(len(server.requests("CreateObject")), files)


def source_path(record):
    """The path part of the SourceURI of a logged ImportResource."""
    return urllib.parse.urlsplit(args(record)["SourceURI"]).path

