# SPDX-License-Identifier: GPL-2.0-or-later
"""Debian's Rygel as a real MediaServer inside a test's private network.

Rygel runs under dbus-run-session with a user configuration of its own in a
temporary directory: HOME and the XDG directories point there, so nothing of
the machine's user is read or written. Only the media-export plugin is on; it
exports three private upload folders (music, video, pictures), and uploads
are allowed. Rygel works on one interface: lo by default, or e.g. a veth end
made with harness.add_veth; with Rygel(ipv6=True) on its IPv6 addresses too
(found then at a global or unique-local one, which needs no zone). It reads what changes on its disk at once, or
monitor_grace seconds later (Rygel(monitor_grace=3)).

    with Rygel() as server:          # or server = Rygel().start() ... server.stop()
        server.udn                   # "uuid:...", read from its own description
        server.description_url       # where that description was fetched
        server.title                 # its friendly name, unique to this instance
        server.upload_dirs           # {"music": path, "video": path, "pictures": path}
        server.browse("0")           # direct children of a container: [DidlObject]
        server.browse_metadata(id)   # the object itself: DidlObject
        server.writable_folders()    # {"music": DidlObject, ...}: containers that take items
        server.wait_for_upload(title, size)  # path of the arrived file, once complete
        server.uploads()             # [(item, path)] of every item in the upload folders
        server.files()               # {path relative to the upload root: size}
        server.soap(action, [(name, value), ...])  # any ContentDirectory action

    server.startup_seconds           # spawn to description read, about 1 s
    server.process                   # harness.Process of dbus-run-session: its logs
    server.server_pid()              # the pid of rygel itself

Rygel names an uploaded file "<uuid>-<title>", with characters that file
systems dislike replaced by "_", in whichever upload folder the item went
to; so an upload is found through the item that carries its title, whose
"file://" resource names the file.

start() returns once Rygel has announced itself by SSDP on the interface and
its description has been read, so an upload started then can find it.
"""

import atexit
import os
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request
import xml.etree.ElementTree as ET

import harness
from didl import DIDL_NS, DidlObject, parse_didl  # noqa: F401 (the tests take them from here too)

SSDP_GROUP = (harness.SSDP_GROUP, harness.SSDP_PORT)
MEDIA_SERVER = "urn:schemas-upnp-org:device:MediaServer:1"
CDS_TYPE_PREFIX = "urn:schemas-upnp-org:service:ContentDirectory:"
SOAP_ENV = "http://schemas.xmlsoap.org/soap/envelope/"

NS = dict(DIDL_NS, d="urn:schemas-upnp-org:device-1-0")

UPLOAD_KINDS = ("music", "video", "pictures")

# Every plugin that Debian's /etc/rygel.conf knows, other than media-export.
_OTHER_PLUGINS = ("Tracker", "Tracker3", "LMS", "Playbin", "GstLaunch", "MPRIS",
                  "External", "Ruih", "Test", "ExampleServerPluginVala",
                  "ExampleServerPluginC", "ExampleRendererPluginVala",
                  "ExampleRendererPluginC")


def ssdp_locations(interface="lo", target=MEDIA_SERVER, timeout=harness.DEADLINE,
                   keep_going=lambda: True):
    """Yields the LOCATION of every SSDP alive announcement or search answer heard.

    Listens for announcements and sends an M-SEARCH for target every half
    second meanwhile: a device that has just started announces itself
    without delay, while an answer to a search comes after a random delay.
    Each location is yielded once; the search ends after timeout or as
    soon as keep_going() is false. Only for use inside the private
    namespace: everything goes out on that namespace's interface.
    """
    harness.require_private_netns()
    address = harness.interface_ipv4(interface)
    request = _search_request("239.255.255.250:1900", target)
    # One socket hears the announcements on the SSDP port, the other sends
    # the searches from a port of its own and hears their unicast answers.
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as listener, \
            socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as searcher:
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(SSDP_GROUP)
        listener.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                            socket.inet_aton(SSDP_GROUP[0]) + socket.inet_aton(address))
        searcher.bind((address, 0))
        searcher.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(address))
        searcher.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
        yield from _heard_locations(listener, searcher, lambda: searcher.sendto(request, SSDP_GROUP),
                                    timeout, keep_going)


def _search_request(host, target):
    return ("M-SEARCH * HTTP/1.1\r\nHOST: %s\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\nST: %s\r\n\r\n"
            % (host, target)).encode()


def _heard_locations(listener, searcher, search, timeout, keep_going):
    """The locations of ssdp_locations, from the sockets given; search()
    sends one search."""
    seen = set()
    end = time.monotonic() + timeout
    next_search = 0.0
    while time.monotonic() < end and keep_going():
        if time.monotonic() >= next_search:
            search()
            next_search = time.monotonic() + 0.5
        readable, _, _ = select.select([listener, searcher], [], [], 0.1)
        for sock in readable:
            headers = harness.ssdp_headers(sock.recv(65536))
            location = headers.get("location")
            alive = headers.get("nts") == "ssdp:alive" or "st" in headers
            if location and alive and location not in seen:
                seen.add(location)
                yield location


# Where GSSDP announces and listens: link-local, site-local, and global (a
# global or unique-local address announces there).
SSDP6_GROUPS = ("ff02::c", "ff05::c", "ff0e::c")


def ssdp6_locations(interface, target=MEDIA_SERVER, timeout=harness.DEADLINE,
                    keep_going=lambda: True):
    """As ssdp_locations, on IPv6: the announcements to any of SSDP6_GROUPS
    and the answers to a search on the link-local group, of interface."""
    harness.require_private_netns()
    index = socket.if_nametoindex(interface)
    request = _search_request("[ff02::c]:1900", target)
    with socket.socket(socket.AF_INET6, socket.SOCK_DGRAM) as listener, \
            socket.socket(socket.AF_INET6, socket.SOCK_DGRAM) as searcher:
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("::", harness.SSDP_PORT))
        for group in SSDP6_GROUPS:
            listener.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_JOIN_GROUP,
                                socket.inet_pton(socket.AF_INET6, group) + struct.pack("@I", index))
        searcher.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_IF, index)
        yield from _heard_locations(
            listener, searcher, lambda: searcher.sendto(request, ("ff02::c", harness.SSDP_PORT, 0, index)),
            timeout, keep_going)


def fetch_description(location):
    """The parts of a root device description that we use, as a dict."""
    with urllib.request.urlopen(location, timeout=harness.DEADLINE) as reply:
        device = ET.fromstring(reply.read()).find("d:device", NS)
    found = {name: device.findtext("d:" + name, default="", namespaces=NS)
             for name in ("UDN", "friendlyName", "deviceType")}
    found["cds_type"] = found["control_url"] = None
    for service in device.iterfind("d:serviceList/d:service", NS):
        service_type = service.findtext("d:serviceType", default="", namespaces=NS)
        if service_type.startswith(CDS_TYPE_PREFIX):
            found["cds_type"] = service_type
            found["control_url"] = urllib.parse.urljoin(
                location, service.findtext("d:controlURL", namespaces=NS))
    return found


class SoapFault(Exception):
    """A UPnP error answer: code and description."""

    def __init__(self, code, description):
        super().__init__("UPnP error %s: %s" % (code, description))
        self.code = code
        self.description = description


class Rygel:
    """A private Rygel MediaServer; see the module documentation."""

    def __init__(self, interface="lo", keep_files=False, allow_upload=True, monitor_grace=0,
                 ipv6=False):
        """allow_upload=False: as Debian ships it, uploads switched off;
        ipv6=True: on the interface's IPv6 addresses too."""
        harness.require_private_netns()
        self.interface = interface
        self.ipv6 = ipv6
        self.keep_files = keep_files
        self.allow_upload = allow_upload
        self.monitor_grace = monitor_grace
        self.root = tempfile.mkdtemp(prefix="rygel-")
        # Unique, so that the start-up can tell this server from any other.
        self.title = "Private Rygel " + os.path.basename(self.root)
        self.upload_root = os.path.join(self.root, "uploads")
        self.upload_dirs = {kind: os.path.join(self.upload_root, kind) for kind in UPLOAD_KINDS}
        self.process = None
        self.udn = None
        self.description_url = None
        self.control_url = None
        self.cds_type = None
        self.startup_seconds = None

    # -- life cycle -------------------------------------------------------

    def _prepare_home(self):
        """Creates the private directories and the configuration; returns the environment."""
        dirs = {name: os.path.join(self.root, name)
                for name in ("home", "config", "cache", "data", "runtime")}
        for path in list(dirs.values()) + list(self.upload_dirs.values()):
            os.makedirs(path, mode=0o700, exist_ok=True)
        with open(os.path.join(dirs["config"], "rygel.conf"), "w") as config:
            config.write(self._configuration())
        return {
            "HOME": dirs["home"],
            "XDG_CONFIG_HOME": dirs["config"],
            "XDG_CACHE_HOME": dirs["cache"],
            "XDG_DATA_HOME": dirs["data"],
            "XDG_RUNTIME_DIR": dirs["runtime"],
            # No dconf and no desktop: settings live in memory only.
            "GSETTINGS_BACKEND": "memory",
            "GIO_USE_VFS": "local",
            "LANG": "C.UTF-8",
        }

    def _configuration(self):
        uploads = self.upload_dirs
        lines = [
            "[general]",
            "ipv6=%s" % ("true" if self.ipv6 else "false"),
            "enable-transcoding=false",
            # The simple engine needs no GStreamer registry: a quicker start.
            "media-engine=librygel-media-engine-simple.so",
            "interface=%s" % self.interface,
            "port=0",
            "log-level=*:4",
            "allow-upload=%s" % ("true" if self.allow_upload else "false"),
            "allow-deletion=true",
            "acl-fallback-policy=true",
            "music-upload-folder=%s" % uploads["music"],
            "video-upload-folder=%s" % uploads["video"],
            "picture-upload-folder=%s" % uploads["pictures"],
            "",
            "[MediaExport]",
            "enabled=true",
            "title=%s" % self.title,
            "uris=%s" % ";".join(uploads[kind] for kind in UPLOAD_KINDS),
            "extract-metadata=false",
            "monitor-changes=true",
            "monitor-grace-timeout=%d" % self.monitor_grace,
            "virtual-folders=true",
            "",
        ]
        for plugin in _OTHER_PLUGINS:
            lines += ["[%s]" % plugin, "enabled=false", ""]
        return "\n".join(lines)

    def start(self):
        """Starts Rygel and waits until it is on the network; returns self."""
        env = self._prepare_home()
        began = time.monotonic()
        _running.add(self)
        self.process = harness.Process(["dbus-run-session", "--", "rygel"], env=env,
                                       cwd=self.root, leak_check=False, name="rygel")
        try:
            self.description_url, description = self._find_description()
        except BaseException:
            self.stop()
            raise
        self.startup_seconds = time.monotonic() - began
        self.udn = description["UDN"]
        self.cds_type = description["cds_type"]
        self.control_url = description["control_url"]
        return self

    def _find_description(self):
        """The location and description of this Rygel, once it has announced itself.

        Any SSDP packet with a location will do: gssdp announces the services
        before the device, all with the root device's location. This Rygel is
        told from any other device by its friendly name.
        """
        if self.ipv6:
            # A link-local URL cannot be fetched here without its zone.
            found = (location for location in ssdp6_locations(self.interface, keep_going=self.process.running)
                     if not urllib.parse.urlsplit(location).hostname.startswith("fe80:"))
        else:
            found = ssdp_locations(self.interface, keep_going=self.process.running)
        for location in found:
            try:
                description = fetch_description(location)
            except (OSError, ET.ParseError, AttributeError):
                continue
            if description["friendlyName"] == self.title and description["control_url"]:
                return location, description
        raise AssertionError("rygel never appeared on %s\n%s" % (
            self.interface, self.process.describe()))

    def server_pid(self):
        """Rygel's own pid: the child of dbus-run-session that is not the bus."""
        pid = self.process.proc.pid
        try:
            with open("/proc/%d/task/%d/children" % (pid, pid)) as children:
                for child in children.read().split():
                    with open("/proc/%s/comm" % child) as comm:
                        if comm.read().strip() == "rygel":
                            return int(child)
        except OSError:
            pass
        return None

    def stop(self):
        """Ends Rygel and its bus, and removes its files unless keep_files."""
        if self.process is not None and self.process.running():
            # dbus-run-session does not pass SIGTERM on, so Rygel would
            # outlive it; once Rygel has ended, dbus-run-session ends the bus.
            server = self.server_pid()
            if server is not None:
                os.kill(server, signal.SIGTERM)
                try:
                    self.process.proc.wait(harness.DEADLINE / 4)
                except subprocess.TimeoutExpired:
                    os.kill(server, signal.SIGKILL)
        if self.process is not None:
            self.process.stop()
        _running.discard(self)
        if not self.keep_files:
            shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # -- ContentDirectory ---------------------------------------------------

    def soap(self, action, arguments):
        """Calls a ContentDirectory action with (name, value) pairs.

        Returns the out-arguments as a dict of strings; raises SoapFault for
        a UPnP error answer.
        """
        body = "".join("<%s>%s</%s>" % (name, harness.xml_escape(str(value)), name)
                       for name, value in arguments)
        envelope = ('<?xml version="1.0" encoding="utf-8"?>'
                    '<s:Envelope xmlns:s="%s" '
                    's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">'
                    '<s:Body><u:%s xmlns:u="%s">%s</u:%s></s:Body></s:Envelope>'
                    % (SOAP_ENV, action, self.cds_type, body, action))
        request = urllib.request.Request(
            self.control_url, data=envelope.encode(), method="POST",
            headers={"Content-Type": 'text/xml; charset="utf-8"',
                     "SOAPACTION": '"%s#%s"' % (self.cds_type, action)})
        try:
            with urllib.request.urlopen(request, timeout=harness.DEADLINE) as reply:
                answer = reply.read()
        except urllib.error.HTTPError as error:
            raise _soap_fault(error.read()) from None
        response = ET.fromstring(answer).find("{%s}Body" % SOAP_ENV)[0]
        return {child.tag.split("}")[-1]: child.text or "" for child in response}

    def _browse(self, object_id, flag):
        result = self.soap("Browse", [("ObjectID", object_id), ("BrowseFlag", flag),
                                      ("Filter", "*"), ("StartingIndex", 0),
                                      ("RequestedCount", 0), ("SortCriteria", "")])
        return parse_didl(result["Result"])

    def browse(self, object_id="0"):
        """The direct children of a container."""
        return self._browse(object_id, "BrowseDirectChildren")

    def browse_metadata(self, object_id):
        """The object itself."""
        return self._browse(object_id, "BrowseMetadata")[0]

    def writable_folders(self):
        """The containers of the upload folders, which take new items: {kind: DidlObject}."""
        by_title = {child.title: child for child in self.browse("Filesystem")}
        return {kind: by_title[os.path.basename(path)] for kind, path in self.upload_dirs.items()}

    # -- what arrived -------------------------------------------------------

    def uploads(self):
        """Every item of the upload folders with the path of its file: [(item, path)].

        Rygel shows the "file://" resource only to clients on loopback; for
        others the file is found by the name Rygel gives it, which leaves
        the path None while it has not been created yet.
        """
        found = []
        for kind, folder in self.writable_folders().items():
            names = os.listdir(self.upload_dirs[kind])
            for item in self.browse(folder.id):
                if item.kind != "item":
                    continue
                path = item.local_path
                if path is None:
                    stored = [name for name in names if _is_stored_name(name, item.title)]
                    path = os.path.join(self.upload_dirs[kind], stored[0]) if stored else None
                found.append((item, path))
        return found

    def files(self):
        """Every regular file under the upload folders: {relative path: size}."""
        found = {}
        for folder, _, names in os.walk(self.upload_root):
            for name in names:
                path = os.path.join(folder, name)
                found[os.path.relpath(path, self.upload_root)] = os.path.getsize(path)
        return found

    def wait_for_upload(self, title, size, timeout=harness.DEADLINE):
        """Waits until an item with this title has a file of this size; returns its path.

        Rygel writes the file in place as the transfer goes on, so it is
        complete once it has its full size. Items that share a title (an
        upload with --title) are told apart by size.
        """
        def arrived():
            for item, path in self.uploads():
                if item.title == title and path and _size(path) == size:
                    return path
            return None
        return harness.wait_until(arrived, "an upload titled %r of %d bytes" % (title, size),
                                  timeout=timeout, interval=0.1)


# Rygel stores an upload as "<uuid>-<title>", with these characters of the
# title replaced by "_".
_UNSAFE_IN_NAMES = re.compile(r'[<>:"/\\|?*]')
_UUID_PREFIX = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}-")


def _is_stored_name(name, title):
    prefix = _UUID_PREFIX.match(name)
    return bool(prefix) and name[prefix.end():] == _UNSAFE_IN_NAMES.sub("_", title)


def _size(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return None


def _soap_fault(answer):
    try:
        detail = ET.fromstring(answer).find(".//{urn:schemas-upnp-org:control-1-0}UPnPError")
        return SoapFault(detail.findtext("{urn:schemas-upnp-org:control-1-0}errorCode"),
                         detail.findtext("{urn:schemas-upnp-org:control-1-0}errorDescription"))
    except (ET.ParseError, AttributeError):
        return SoapFault(None, answer.decode(errors="replace"))


# Servers still running when the test script ends, e.g. after an error in a
# test's set-up: a leftover Rygel would keep its namespace alive.
_running = set()


@atexit.register
def _stop_leftovers():
    for server in list(_running):
        server.stop()
