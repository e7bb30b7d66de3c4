// SPDX-License-Identifier: GPL-2.0-or-later
// Unit tables of what upnp-event-monitor reads from devices without a
// network: property sets, LastChange documents, callback paths, the
// answers to event messages, LOCATIONs and the URLs it prints.
#include "callback-path.h"
#include "last-change.h"
#include "location-check.h"
#include "notify-answer.h"
#include "property-set.h"
#include "peer-url.h"

#include <glib.h>
#include <libsoup/soup.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::string_view_literals;

// The text made lives until it has been compared.
void assert_text(const std::string &text, const char *expected)
{
    g_assert_cmpstr(text.c_str(), ==, expected);
}

std::string property_set_of(std::string_view inner)
{
    return std::string("<?xml version=\"1.0\"?>"
                       "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">")
        .append(inner)
        .append("</e:propertyset>");
}

std::string text_of(const Properties &properties)
{
    std::string text;
    for (const auto &[name, value] : properties)
        text.append(name).append("=").append(value).append(";");
    return text;
}

// Each body, whether it is a property set, its variables in order
// (name=value;), and what the parse found amiss.
void test_property_sets()
{
    struct Case {
        const char *what;
        std::string body;
        bool parsed;
        const char *variables;
        bool nul_bytes, not_well_formed;
    } cases[] = {
        {"two properties, in order",
         property_set_of("<e:property><B>2</B></e:property><e:property><A>1</A></e:property>"),
         true, "B=2;A=1;", false, false},
        {"several variables in one property",
         property_set_of("<e:property><A>1</A><B></B><A>3</A></e:property>"), true, "A=1;B=;A=3;",
         false, false},
        {"escaped text and CDATA stay text",
         property_set_of("<e:property><A>&lt;Event&gt; a&amp;b</A></e:property>"
                         "<e:property><B><![CDATA[<x>&]]></B></e:property>"),
         true, "A=<Event> a&b;B=<x>&;", false, false},
        {"what is not an element between them is passed over",
         property_set_of("<!-- c --> <e:property> <A>1</A> x </e:property> text"), true, "A=1;",
         false, false},
        {"a property without the namespace prefix",
         "<propertyset><property><A>1</A></property></propertyset>", true, "A=1;", false, false},
        {"an empty property set", property_set_of(""), true, "", false, false},
        {"a raw NUL byte: left out, the later properties kept",
         property_set_of("<e:property><A>one\0two</A></e:property>"
                         "<e:property><B>later</B></e:property>"sv),
         true, "A=onetwo;B=later;", true, false},
        {"NUL bytes everywhere", property_set_of("\0<e:property><A>\0\0</A></e:property>\0"sv),
         true, "A=;", true, false},
        {"a bare <& in a value, as libupnp sends it unescaped",
         property_set_of("<e:property><A>a <& b</A></e:property>"
                         "<e:property><B>later</B></e:property>"),
         true, "A=a  b;B=later;", false, true},
        {"a control character",
         property_set_of("<e:property><A>a\x01"
                         "b</A></e:property>"),
         true, "A=ab;", false, true},
        {"bytes that are not UTF-8 are kept, and no fault",
         property_set_of("<e:property><A>caf\xe9</A></e:property><e:property><B>\xc3</B>"
                         "</e:property>"),
         true, "A=caf\xe9;B=\xc3;", false, false},
        {"a namespace that is no URI",
         "<e:propertyset xmlns:e=\"event\"><e:property><A>1</A></e:property></e:propertyset>", true,
         "A=1;", false, false},
        {"a bare & in a value", property_set_of("<e:property><A>AT&T</A></e:property>"), true,
         "A=AT;", false, true},
        {"cut off after a property",
         "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\"><e:property><A>1</A>"
         "</e:property>",
         true, "A=1;", false, true},
        {"empty", "", false, "", false, false},
        {"another root", "<root><property><A>1</A></property></root>", false, "", false, false},
        {"not XML", "hello", false, "", false, false},
    };
    for (const Case &c : cases) {
        g_test_message("%s", c.what);
        Properties properties;
        PropertySetFaults faults;
        g_assert_cmpint(parse_property_set(c.body, &properties, &faults), ==, c.parsed);
        if (!c.parsed)
            continue;
        assert_text(text_of(properties), c.variables);
        g_assert_cmpint(faults.nul_bytes, ==, c.nul_bytes);
        g_assert_cmpint(faults.not_well_formed, ==, c.not_well_formed);
    }
}

// Which values are LastChange documents that --expand opens, and which
// are the ContentDirectory's, printed whole without a word.
void test_last_change_kinds()
{
    struct Case {
        const char *value;
        bool event, content_directory;
    } cases[] = {
        {"<Event xmlns=\"urn:schemas-upnp-org:metadata-1-0/AVT/\"><InstanceID val=\"0\">"
         "<TransportState val=\"PLAYING\"/></InstanceID></Event>",
         true, false},
        {"<Event><InstanceID val=\"0\"/><InstanceID val=\"1\"></InstanceID></Event>", true, false},
        {"<Event/>", true, false},
        {"<Event><InstanceID><Volume val=\"1\"/></InstanceID></Event>", false, false},
        {"<Event><Other val=\"0\"/></Event>", false, false},
        {"<Event><InstanceID val=\"0\"><Volume val=\"1\"/>", false, false},
        {"<Other><InstanceID val=\"0\"/></Other>", false, false},
        {"plain text", false, false},
        {"", false, false},
        // Rygel's, as it sends it.
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><StateEvent "
         "xmlns=\"urn:schemas-upnp-org:av:cds-event\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xsi:schemaLocation=\"urn:schemas-upnp-org:av:cds-event "
         "http://www.upnp.org/schemas/av/cds-event.xsd\"><objAdd updateID=\"21\" "
         "objID=\"/a\" stUpdate=\"0\" objParentID=\"0\" objClass=\"object.item\"/>"
         "</StateEvent>",
         false, true},
        {"<c:StateEvent xmlns:c=\"urn:schemas-upnp-org:av:cds-event\"/>", false, true},
        {"<StateEvent/>", false, false},
        {"<StateEvent xmlns=\"urn:schemas-upnp-org:av:other\"/>", false, false},
        {"<Event xmlns=\"urn:schemas-upnp-org:av:cds-event\"/>", true, false},
    };
    for (const Case &c : cases) {
        g_test_message("%s", c.value);
        g_assert_cmpint(is_last_change_document(c.value), ==, c.event);
        g_assert_cmpint(is_content_directory_last_change(c.value), ==, c.content_directory);
    }
}

std::string changes_of(std::string_view value)
{
    std::string text;
    LastChangeReader reader(value);
    while (std::optional<Change> change = reader.next()) {
        text.append(change->variable).append("[").append(change->instance_id);
        for (const auto &[name, attribute] : change->attributes)
            text.append(",").append(name).append("=").append(attribute);
        text.append("]=").append(change->value.value_or("(none)")).append(";");
    }
    return text;
}

// The changes of a LastChange, in document order.
void test_last_change_changes()
{
    struct Case {
        const char *value, *changes;
    } cases[] = {
        {"<Event xmlns=\"urn:schemas-upnp-org:metadata-1-0/RCS/\"><InstanceID val=\"0\">"
         "<Volume channel=\"Master\" val=\"57\"/><Mute val=\"0\" channel=\"LF\"/></InstanceID>"
         "<InstanceID val=\"1\"><Loudness channel=\"Master\"/><Volume val=\"a&amp;b\"/>"
         "</InstanceID></Event>",
         "Volume[0,channel=Master]=57;Mute[0,channel=LF]=0;Loudness[1,channel=Master]=(none);"
         "Volume[1]=a&b;"},
        {"<e:Event xmlns:e=\"urn:x\"><e:InstanceID val=\"7\"><e:A e:val=\"1\"/>"
         "</e:InstanceID></e:Event>",
         "A[7]=1;"},
        {"<Event><InstanceID val=\"0\"></InstanceID></Event>", ""},
    };
    for (const Case &c : cases)
        assert_text(changes_of(c.value), c.changes);
}

// Our callback paths, and the paths that are not.
void test_callback_paths()
{
    const std::string first = callback_path(1);
    g_assert_cmpstr(first.c_str(), ==, "/gena/1");
    g_assert_cmpuint(callback_number(callback_path(G_MAXUINT64)), ==, G_MAXUINT64);
    struct Case {
        const char *path;
        guint64 number;
    } cases[] = {
        {"/gena/1", 1},  {"/gena/42", 42},    {"/gena/0", 0},
        {"/gena/", 0},   {"/gena/12x", 0},    {"/gena/-1", 0},
        {"/gena/+1", 0}, {"/gena/ 1", 0},     {"/gena/18446744073709551616", 0},  // past 64 bits
        {"/gena/1/", 0}, {"/GUPnP-12/ev", 0}, {"/gena", 0},
        {"", 0},
    };
    for (const Case &c : cases)
        g_assert_cmpuint(callback_number(c.path), ==, c.number);
}

// The answer to a NOTIFY, by its headers, its SID and its body.
void test_notify_answers()
{
    const std::string live = "uuid:live";
    struct Case {
        const char *what;
        std::optional<std::string> nt, nts, sid;
        bool property_set;
        std::string subscription;
        guint status;
    } cases[] = {
        {"an event message", "upnp:event", "upnp:propchange", live, true, live, SOUP_STATUS_OK},
        {"another SID", "upnp:event", "upnp:propchange", "uuid:old", true, live,
         SOUP_STATUS_PRECONDITION_FAILED},
        {"no live subscription", "upnp:event", "upnp:propchange", live, true, "",
         SOUP_STATUS_PRECONDITION_FAILED},
        {"no SID", "upnp:event", "upnp:propchange", std::nullopt, true, live,
         SOUP_STATUS_PRECONDITION_FAILED},
        {"a body that is no property set", "upnp:event", "upnp:propchange", live, false, live,
         SOUP_STATUS_BAD_REQUEST},
        {"no NT", std::nullopt, "upnp:propchange", live, true, live, SOUP_STATUS_BAD_REQUEST},
        {"another NTS", "upnp:event", "ssdp:alive", live, true, live, SOUP_STATUS_BAD_REQUEST},
        {"NT in another case", "UPNP:EVENT", "upnp:propchange", live, true, live,
         SOUP_STATUS_BAD_REQUEST},
        {"bad headers before a bad SID", "x", "upnp:propchange", "uuid:old", true, live,
         SOUP_STATUS_BAD_REQUEST},
        {"a bad SID before a bad body", "upnp:event", "upnp:propchange", "uuid:old", false, live,
         SOUP_STATUS_PRECONDITION_FAILED},
    };
    for (const Case &c : cases) {
        g_test_message("%s", c.what);
        ReceivedRequest request;
        request.notify = true;
        request.nt = c.nt;
        request.nts = c.nts;
        request.sid = c.sid;
        if (c.property_set)
            request.properties = Properties{{"A", "1"}};
        g_assert_cmpuint(answer_of(c.subscription, request), ==, c.status);
    }
}

void test_shown_urls()
{
    struct Case {
        const char *url, *shown;
    } cases[] = {
        {"http://user:secret@192.168.1.2:49152/d.xml", "http://192.168.1.2:49152/d.xml"},
        {"http://user@h/d.xml", "http://h/d.xml"},
        {"http://a@b:c@h/x@y", "http://h/x@y"},
        {"http://user:secret@h", "http://h"},
        {"http://user:secret@h?q@r#f@g", "http://h?q@r#f@g"},
        {"http://h/path@at", "http://h/path@at"},
        {"http://[::1]:80/d.xml", "http://[::1]:80/d.xml"},
        {"ftp://u:p@h/", "ftp://h/"},
        {"not a url: u:p@h", "not a url: u:p@h"},
        {"", ""},
    };
    for (const Case &c : cases)
        assert_text(shown_url(c.url), c.shown);
}

// What a LOCATION is refused for on a network context of IPv4 (or IPv6).
void test_location_refusals()
{
    struct Case {
        const char *location;
        GSocketFamily family;
        const char *refusal;  // nullptr: fetched
    } cases[] = {
        {"http://192.168.1.2:49152/d.xml", G_SOCKET_FAMILY_IPV4, nullptr},
        {"HTTP://192.168.1.2/d.xml", G_SOCKET_FAMILY_IPV4, nullptr},
        {"https://192.168.1.2/d.xml", G_SOCKET_FAMILY_IPV4, nullptr},
        {"http://router.local:80/d.xml", G_SOCKET_FAMILY_IPV4, nullptr},
        {"http://user:secret@192.168.1.2/d.xml", G_SOCKET_FAMILY_IPV4, nullptr},
        {"http://[fe80::1]:80/d.xml", G_SOCKET_FAMILY_IPV6, nullptr},
        {"file:///etc/passwd", G_SOCKET_FAMILY_IPV4, "not an HTTP URL"},
        {"ftp://192.168.1.2/d.xml", G_SOCKET_FAMILY_IPV4, "not an HTTP URL"},
        {"gopher://192.168.1.2/d.xml", G_SOCKET_FAMILY_IPV4, "not an HTTP URL"},
        {"/d.xml", G_SOCKET_FAMILY_IPV4, "not a URL"},
        {"http://", G_SOCKET_FAMILY_IPV4, "no host"},
        {"http:///d.xml", G_SOCKET_FAMILY_IPV4, "no host"},
        {"http://[::1]:4444/d.xml", G_SOCKET_FAMILY_IPV4,
         "an IPv6 address, on a network context of IPv4"},
        {"http://[fe80::1%25eth0]/d.xml", G_SOCKET_FAMILY_IPV4,
         "an IPv6 address, on a network context of IPv4"},
        {"http://10.0.0.1/d.xml", G_SOCKET_FAMILY_IPV6,
         "an IPv4 address, on a network context of IPv6"},
        {"", G_SOCKET_FAMILY_IPV4, "not a URL"},
    };
    for (const Case &c : cases) {
        g_test_message("%s", c.location);
        std::optional<std::string> refusal = location_refusal(c.location, c.family);
        g_assert_cmpstr(refusal ? refusal->c_str() : nullptr, ==, c.refusal);
    }
    // A description's own URLs are fetched from any address.
    g_assert_false(fetch_refusal("http://[::1]:80/scpd.xml"));
    assert_text(fetch_refusal("file:///scpd.xml").value_or(""), "not an HTTP URL");
}

}  // namespace

int main(int argc, char **argv)
{
    g_test_init(&argc, &argv, nullptr);
    g_test_add_func("/monitor/property-sets", test_property_sets);
    g_test_add_func("/monitor/last-change-kinds", test_last_change_kinds);
    g_test_add_func("/monitor/last-change-changes", test_last_change_changes);
    g_test_add_func("/monitor/callback-paths", test_callback_paths);
    g_test_add_func("/monitor/notify-answers", test_notify_answers);
    g_test_add_func("/monitor/shown-urls", test_shown_urls);
    g_test_add_func("/monitor/location-refusals", test_location_refusals);
    return g_test_run();
}
