// SPDX-License-Identifier: GPL-2.0-or-later
// A device proxy made from a fetched description, as GUPnP's control point
// makes one.
#include "device-proxy.h"

#include <glib/gi18n.h>

#include "peer-url.h"

namespace {

// Turns a parsed description into a GUPnP device proxy. new_device_proxy wraps the document, finds
// the element of the wanted device, works out the base for relative URLs and passes all of it to
// the proxy as properties. child_text serves both lookups, the UDN of a device and the URLBase of
// the root. The nodes found point into the document and are valid only as long as it is.
std::string child_text(xmlNode *parent, const char *name)
{
    for (xmlNode *child = parent != nullptr ? parent->children : nullptr; child != nullptr;
         child = child->next) {
        if (child->type != XML_ELEMENT_NODE || g_strcmp0((const char *)child->name, name) != 0)
            continue;
        xmlChar *content = xmlNodeGetContent(child);
        // Stripped in place, then copied into the string before the content is freed.
        std::string text = content != nullptr ? g_strstrip((char *)content) : "";
        xmlFree(content);
        // The first child of that name decides, even when its text is empty.
        return text;
    }
    return {};
}

// The <device> element with this UDN, at any depth below parent.
xmlNode *find_device_element(xmlNode *parent, const std::string &udn)
{
    for (xmlNode *child = parent != nullptr ? parent->children : nullptr; child != nullptr;
         child = child->next) {
        if (child->type != XML_ELEMENT_NODE)
            continue;
        bool is_device = g_strcmp0((const char *)child->name, "device") == 0;
        if (is_device && child_text(child, "UDN") == udn)
            return child;
        // Only these two lead to embedded devices, so nothing else is searched. With B embedded in
        // A, the search goes from the root to A, whose UDN differs, then through A's deviceList to
        // B.
        if (is_device || g_strcmp0((const char *)child->name, "deviceList") == 0) {
            if (xmlNode *inner = find_device_element(child, udn))
                return inner;
        }
    }
    return nullptr;
}

// Relative URLs of the description are taken against <URLBase>, or else
// against its own address.
GUri *url_base_of(xmlNode *root, const std::string &location)
{
    std::string base = child_text(root, "URLBase");
    if (!base.empty()) {
        // A URLBase that does not parse counts as none, and the location is used.
        if (GUri *uri = g_uri_parse(base.c_str(), G_URI_FLAGS_NONE, nullptr))
            return uri;
    }
    return g_uri_parse(location.c_str(), G_URI_FLAGS_NONE, nullptr);
}

}  // namespace

GUPnPDeviceProxy *new_device_proxy(GUPnPContext *context, const std::string &udn,
                                   const std::string &location, xmlDoc *document, GError **error)
{
    // Wrapped before the search, so that the early return below frees the document as well.
    g_autoptr(GUPnPXMLDoc) held = gupnp_xml_doc_new(document);  // owns it from here
    xmlNode *root = xmlDocGetRootElement(document);
    xmlNode *element = find_device_element(root, udn);
    if (element == nullptr) {
        g_set_error(error, GUPNP_XML_ERROR, GUPNP_XML_ERROR_NO_NODE,
                    _("The description at %s does not describe %s"), shown_url(location).c_str(),
                    udn.c_str());
        return nullptr;
    }
    g_autoptr(GUri) url_base = url_base_of(root, location);
    // The proxy takes references of its own; ours end on return, and its reference to the document
    // keeps element valid.
    return GUPNP_DEVICE_PROXY(g_object_new(
        GUPNP_TYPE_DEVICE_PROXY, "resource-factory", gupnp_resource_factory_get_default(),
        "context", context, "location", location.c_str(), "udn", udn.c_str(), "url-base", url_base,
        "document", held, "element", element, nullptr));
}
