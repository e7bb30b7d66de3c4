# SPDX-License-Identifier: GPL-2.0-or-later
"""DIDL-Lite documents as the tests read them: what a server answers to
Browse, and what the upload sends with CreateObject.

    objects = parse_didl(text)    # [DidlObject], in document order
    objects[0].kind, .id, .parent_id, .title, .upnp_class, .restricted,
    .resources, .import_uris, .element (the ElementTree element)
"""

import urllib.parse
import xml.etree.ElementTree as ET

DIDL_NS = {
    "didl": "urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/",
    "dc": "http://purl.org/dc/elements/1.1/",
    "upnp": "urn:schemas-upnp-org:metadata-1-0/upnp/",
}


class DidlObject:
    """One container or item of a DIDL-Lite document."""

    def __init__(self, element):
        self.kind = element.tag.split("}")[-1]          # "container" or "item"
        self.id = element.get("id")
        self.parent_id = element.get("parentID")
        self.restricted = element.get("restricted") in ("1", "true")
        self.title = element.findtext("dc:title", default="", namespaces=DIDL_NS)
        self.upnp_class = element.findtext("upnp:class", default="", namespaces=DIDL_NS)
        self.resources = [res.text or "" for res in element.findall("didl:res", DIDL_NS)]
        self.import_uris = [res.get("importUri") for res in element.findall("didl:res", DIDL_NS)
                            if res.get("importUri")]
        self.element = element

    @property
    def local_path(self):
        """The file behind the item, from Rygel's "file://" resource, or None."""
        for uri in self.resources:
            if uri.startswith("file://"):
                return urllib.parse.unquote(urllib.parse.urlsplit(uri).path)
        return None

    def __repr__(self):
        return "<%s %r %r%s %s>" % (self.kind, self.id, self.title,
                                    " restricted" if self.restricted else "",
                                    self.upnp_class)


def parse_didl(text):
    """The objects of a DIDL-Lite text, in document order."""
    return [DidlObject(child) for child in ET.fromstring(text)]
