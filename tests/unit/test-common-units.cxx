// SPDX-License-Identifier: GPL-2.0-or-later
// Unit tests of what both programs share: text made safe for a terminal,
// UDNs, the error line and the command line's failures.
#include "address-family.h"
#include "config.h"
#include "connection-accept.h"
#include "error-report.h"
#include "interface-addresses.h"
#include "option-setup.h"
#include "peer-url.h"
#include "socket-address.h"
#include "terminal-text.h"
#include "udn.h"
#include "url-host.h"

#include <arpa/inet.h>
#include <libxml/parser.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace std::string_view_literals;

// The text made lives until it has been compared.
void assert_shown(const std::string &shown, const char *expected)
{
    g_assert_cmpstr(shown.c_str(), ==, expected);
}

// --- terminal text ------------------------------------------------------

// Each text with its one-line and its multi-line form: they differ only
// in line feed and tab.
void test_terminal_text()
{
    struct Case {
        std::string_view text;
        const char *one_line, *multi_line;
    } cases[] = {
        {"plain | text", "plain | text", "plain | text"},
        {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xb5",
         "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xb5",
         "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xb5"},
        {"a\nb\rc\td", "a\\nb\\rc\\td", "a\nb\\rc\td"},
        {"line\nfeed\tand tab", "line\\nfeed\\tand tab", "line\nfeed\tand tab"},
        {"carriage\rreturn", "carriage\\rreturn", "carriage\\rreturn"},
        {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m", "\\x1b[31mred\\x1b[0m"},
        {"bell\x07 back\x08 del\x7f", "bell\\x07 back\\x08 del\\x7f",
         "bell\\x07 back\\x08 del\\x7f"},
        {"vertical\vform\ffeed", "vertical\\x0bform\\x0cfeed", "vertical\\x0bform\\x0cfeed"},
        {"nul\0byte"sv, "nul\\x00byte", "nul\\x00byte"},
        // C1 controls as UTF-8: U+0080, U+009B (CSI), U+009F.
        {"\xc2\x80-\xc2\x9b[2J-\xc2\x9f", "\\x80-\\x9b[2J-\\x9f", "\\x80-\\x9b[2J-\\x9f"},
        // The first character past them stays.
        {"no-break\xc2\xa0space", "no-break\xc2\xa0space", "no-break\xc2\xa0space"},
        // Bidirectional controls, which reorder what follows: U+202E (RLO)
        // turns "gpj.exe" into "exe.jpg"; U+202A, U+2066 and U+2069 are the
        // edges of both ranges, U+2029 and U+202F, U+2065 and U+206A stay.
        {"evil\xe2\x80\xaegpj.mp3", "evil\\u202egpj.mp3", "evil\\u202egpj.mp3"},
        {"\xe2\x80\xaa|\xe2\x81\xa6|\xe2\x81\xa9", "\\u202a|\\u2066|\\u2069",
         "\\u202a|\\u2066|\\u2069"},
        {"\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
         "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
         "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
        // Bytes that are not UTF-8, a raw 8-bit CSI among them.
        {"raw \x9b[2J and \xff\xfe", "raw \\x9b[2J and \\xff\\xfe", "raw \\x9b[2J and \\xff\\xfe"},
        {"cut \xe6\x97", "cut \\xe6\\x97", "cut \\xe6\\x97"},
        {"back\\slash", "back\\slash", "back\\slash"},
        {"", "", ""},
    };
    for (const auto &c : cases) {
        assert_shown(one_line_text(c.text), c.one_line);
        assert_shown(multi_line_text(c.text), c.multi_line);
        // What was escaped for many lines is made one line by escaping it
        // again (the upload's debug lines of the parser's complaints).
        assert_shown(one_line_text(multi_line_text(c.text)), c.one_line);
    }
    // A C string ends at its NUL; none at all is said so.
    assert_shown(one_line_text("esc\x1b\0cut"), "esc\\x1b");
    assert_shown(one_line_text(static_cast<const char *>(nullptr)), "(null)");
}

void test_terminal_json()
{
    // JSON's own escapes stay; DEL, C1 and the bidirectional controls,
    // which the writer leaves, go.
    assert_shown(terminal_json("{\"v\":\"a\\r\x7f\xc2\x9b\xc3\xa9\xe2\x80\xae\"}"),
                 "{\"v\":\"a\\r\\u007f\\u009b\xc3\xa9\\u202e\"}");
}

// --- UDNs ---------------------------------------------------------------

void test_udn_forms()
{
    struct Case {
        const char *typed, *with_prefix, *normalized;
    } cases[] = {
        {"uuid:2b2866cd-127d", "uuid:2b2866cd-127d", "uuid:2b2866cd-127d"},
        {"2b2866cd-127d", "uuid:2b2866cd-127d", "uuid:2b2866cd-127d"},
        {"uuid:2B2866CD-127D", "uuid:2B2866CD-127D", "uuid:2b2866cd-127d"},
        {"2B2866CD-127D", "uuid:2B2866CD-127D", "uuid:2b2866cd-127d"},
        {"UUID:2B2866CD-127D", "uuid:2B2866CD-127D", "uuid:2b2866cd-127d"},
        {"Uuid:Exact-Case", "uuid:Exact-Case", "uuid:exact-case"},
        // Only a whole prefix counts.
        {"uuid2b2866cd", "uuid:uuid2b2866cd", "uuid:uuid2b2866cd"},
        {"uuid:", "uuid:", "uuid:"},
        {"", "", ""},
    };
    for (const auto &c : cases) {
        assert_shown(udn_with_prefix(c.typed), c.with_prefix);
        assert_shown(normalized_udn(c.typed), c.normalized);
    }
}

void test_same_udn()
{
    struct Case {
        const char *a, *b;
        bool same;
    } cases[] = {
        {"uuid:abc-1", "uuid:abc-1", true},
        {"abc-1", "uuid:abc-1", true},
        {"UUID:ABC-1", "uuid:abc-1", true},
        {"uuid:abc-1", "uuid:abc-12", false},
        {"uuid:abc-12", "uuid:abc-1", false},
        {"abc-1", "uuid:uuid:abc-1", false},
        {"", "uuid:", false},
        {"", "", true},
    };
    for (const auto &c : cases) {
        g_assert_true(same_udn(c.a, c.b) == c.same);
        g_assert_true(same_udn(c.b, c.a) == c.same);
    }
}

// --- error lines and the command line -----------------------------------

std::vector<std::string> lines;

void collect_line(const char *line)
{
    lines.emplace_back(line);
}

void collect_print_cb(const char *text)
{
    lines.emplace_back(text);
}

void assert_one_line(const char *expected)
{
    g_assert_cmpuint(lines.size(), ==, 1);
    g_assert_cmpstr(lines[0].c_str(), ==, expected);
}

void test_error_line()
{
    lines.clear();
    set_error_writer(collect_line);
    report_error("Failed to open file '%s': %s", "a.mp3", "No such file");
    set_error_writer(nullptr);
    assert_one_line("test-program: Failed to open file 'a.mp3': No such file\n");
}

struct Parsed {
    bool parsed;
    gboolean version = FALSE;
    int count = 0;
};

Parsed parsed_command_line(std::vector<const char *> words)
{
    Parsed result{};
    const GOptionEntry entries[] = {
        {"count", 'n', 0, G_OPTION_ARG_INT, &result.count, "How many", "N"},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };
    g_autoptr(GOptionContext) context = new_option_context("- test", entries, &result.version);
    words.insert(words.begin(), "test-program");
    int argc = static_cast<int>(words.size());
    words.push_back(nullptr);
    char **argv = const_cast<char **>(words.data());
    result.parsed = parse_command_line(context, &argc, &argv);
    return result;
}

void test_command_line()
{
    struct Case {
        std::vector<const char *> words;
        const char *error;
        int count;
        gboolean version;
    } cases[] = {
        {{"-n", "3"}, nullptr, 3, FALSE},
        {{"--version"}, nullptr, 0, TRUE},
        {{"--bogus"},
         "test-program: option parsing failed: Unknown option --bogus. Try --help\n",
         0,
         FALSE},
        {{"-n"},
         "test-program: option parsing failed: Missing argument for -n. Try --help\n",
         0,
         FALSE},
    };
    set_error_writer(collect_line);
    for (const auto &c : cases) {
        lines.clear();
        const Parsed parsed = parsed_command_line(c.words);
        g_assert_true(parsed.parsed == (c.error == nullptr));
        if (c.error != nullptr)
            assert_one_line(c.error);
        else
            g_assert_true(lines.empty());
        g_assert_cmpint(parsed.count, ==, c.count);
        g_assert_cmpint(parsed.version, ==, c.version);
    }
    set_error_writer(nullptr);
}

void test_version_answer()
{
    lines.clear();
    GPrintFunc old = g_set_print_handler(collect_print_cb);
    g_assert_false(version_answered(FALSE));
    g_assert_true(version_answered(TRUE));
    g_set_print_handler(old);
    assert_one_line("test-program " PACKAGE_VERSION "\n");
}

// --version comes after the program's own options.
void test_version_in_help()
{
    gboolean version = FALSE;
    int count = 0;
    const GOptionEntry entries[] = {
        {"count", 'n', 0, G_OPTION_ARG_INT, &count, "How many", "N"},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };
    g_autoptr(GOptionContext) context = new_option_context("- test", entries, &version);
    g_autofree char *help = g_option_context_get_help(context, TRUE, nullptr);
    const std::string text = help;
    const auto own = text.find("-n, --count=N ");
    const auto shown = text.find("  --version ");
    g_assert_true(own != std::string::npos);
    g_assert_true(shown != std::string::npos);
    g_assert_cmpuint(own, <, shown);
    g_assert_true(text.find("Show the version", shown) != std::string::npos);
}

// --- the XML parser's complaints ----------------------------------------

std::vector<std::string> complaints;

void collect_complaint(const char *escaped_text)
{
    complaints.emplace_back(escaped_text);
}

// A document that quotes a terminal's escape sequences back.
constexpr std::string_view HOSTILE = "<root><name>Evil\x1b[2J\x1b]0;owned\x07</name>\n</root>";

std::string complaints_about_hostile()
{
    complaints.clear();
    xmlDocPtr document =
        xmlReadMemory(HOSTILE.data(), static_cast<int>(HOSTILE.size()), "hostile.xml", nullptr, 0);
    if (document != nullptr)
        xmlFreeDoc(document);
    std::string all;
    for (const std::string &piece : complaints) {
        // Nothing raw reaches the sink: only line feeds and tabs stay.
        for (unsigned char c : piece)
            g_assert_true(c >= 0x20 || c == '\n' || c == '\t');
        all += piece;
    }
    return all;
}

// Runs before the structured test: libxml2 keeps the handler set last.
void test_xml_complaints()
{
    route_xml_complaints(collect_complaint);
    const std::string all = complaints_about_hostile();
    // The pieces of the parser's own report, the quoted line among them.
    g_assert_cmpuint(complaints.size(), >, 1);
    g_assert_true(all.find("parser error") != std::string::npos);
    g_assert_true(all.find("Evil\\x1b[2J\\x1b]0;owned\\x07") != std::string::npos);
    g_assert_true(all.find('\n') != std::string::npos);
}

void test_structured_xml_complaints()
{
    route_structured_xml_complaints(collect_complaint);
    const std::string all = complaints_about_hostile();
    // One message per error, without the quoted line.
    g_assert_cmpuint(complaints.size(), >=, 1);
    for (const std::string &complaint : complaints)
        g_assert_true(g_str_has_suffix(complaint.c_str(), "\n"));
    g_assert_true(all.find("Evil") == std::string::npos);
    g_assert_true(all.find("parser error") == std::string::npos);
}

}  // namespace

// What peers get for our addresses: brackets for IPv6, never a zone.
void test_url_hosts()
{
    struct Case {
        const char *ip;
        guint port;
        const char *url;
    };
    const Case cases[] = {
        {"192.168.1.23", 8080, "http://192.168.1.23:8080/x"},
        {"fd00::2", 49152, "http://[fd00::2]:49152/x"},
        {"fe80::1%eth0", 1, "http://[fe80::1]:1/x"},
        {"fe80::1%25", 2, "http://[fe80::1]:2/x"},
        {"::1", 3, "http://[::1]:3/x"},
    };
    for (const Case &c : cases) {
        std::string url = http_url(c.ip, c.port, "/x");
        g_assert_cmpstr(url.c_str(), ==, c.url);
    }
}

// What our side connects to: a link-local host gets our interface as its
// zone, in place of the peer's; nothing else changes.
void test_urls_on_interface()
{
    struct Case {
        const char *url;
        const char *interface;
        const char *connected;
    };
    const Case cases[] = {
        {"http://[fe80::1]:49152/desc.xml", "eth0", "http://[fe80::1%25eth0]:49152/desc.xml"},
        {"http://[FE80::1]/a?b=%2F#c", "bv1", "http://[FE80::1%25bv1]/a?b=%2F#c"},
        {"http://[fe80::1%25wlan9]:1/x", "eth0", "http://[fe80::1%25eth0]:1/x"},
        {"http://[fd00::2]:49152/desc.xml", "eth0", "http://[fd00::2]:49152/desc.xml"},
        {"http://[::1]:80/", "lo", "http://[::1]:80/"},
        {"http://192.168.1.5:80/d.xml", "eth0", "http://192.168.1.5:80/d.xml"},
        {"http://169.254.1.1/d.xml", "eth0", "http://169.254.1.1/d.xml"},
        {"http://fe80-host.example/d.xml", "eth0", "http://fe80-host.example/d.xml"},
        {"not a url", "eth0", "not a url"},
        {"http://[fe80::1]/x", "", "http://[fe80::1]/x"},
    };
    for (const Case &c : cases) {
        std::string url = url_on_interface(c.url, c.interface);
        g_assert_cmpstr(url.c_str(), ==, c.connected);
    }
}

// The address a NOTIFY came from, as the JSON line names it.
void test_ip_texts()
{
    sockaddr_in ipv4{};
    ipv4.sin_family = AF_INET;
    inet_pton(AF_INET, "192.168.1.5", &ipv4.sin_addr);
    sockaddr_in6 ipv6{};
    ipv6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "fe80::1", &ipv6.sin6_addr);
    ipv6.sin6_scope_id = 2;
    sockaddr_in6 mapped{};
    mapped.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "::ffff:10.0.0.7", &mapped.sin6_addr);
    sockaddr other{};
    other.sa_family = AF_UNIX;
    const std::pair<const sockaddr *, const char *> cases[] = {
        {reinterpret_cast<sockaddr *>(&ipv4), "192.168.1.5"},
        {reinterpret_cast<sockaddr *>(&ipv6), "fe80::1"},
        {reinterpret_cast<sockaddr *>(&mapped), "10.0.0.7"},
        {&other, ""},
        {nullptr, ""},
    };
    for (const auto &[address, text] : cases) {
        std::string written = ip_text(address);
        g_assert_cmpstr(written.c_str(), ==, text);
    }
}

// A MediaServer's address as its import URI writes it and as its
// connections come: one form.
void test_address_keys()
{
    const std::pair<const char *, const char *> cases[] = {
        {"10.0.0.1", "10.0.0.1"}, {"FD00:0:0::1", "fd00::1"},         {"fe80::1%eth0", "fe80::1"},
        {"fe80::1%3", "fe80::1"}, {"::ffff:10.0.0.1", "10.0.0.1"},    {"::FFFF:a00:1", "10.0.0.1"},
        {"::1", "::1"},           {"media.example", "media.example"},
    };
    for (const auto &[host, key] : cases)
        assert_shown(address_key(host), key);
}

// Loopback is up wherever the tests run; an interface that is not there
// has nothing.
void test_up_addresses()
{
    const std::vector<std::string> loopback = up_addresses("lo", G_SOCKET_FAMILY_IPV4);
    g_assert_true(std::find(loopback.begin(), loopback.end(), "127.0.0.1") != loopback.end());
    // Both families, IPv6 written without a zone.
    const std::vector<std::string> both = up_addresses("lo", G_SOCKET_FAMILY_INVALID);
    g_assert_true(std::find(both.begin(), both.end(), "127.0.0.1") != both.end());
    for (const std::string &address : both)
        g_assert_true(address.find('%') == std::string::npos);
    g_assert_true(up_addresses("nosuch0", G_SOCKET_FAMILY_INVALID).empty());
}

void test_chosen_family()
{
    struct Case {
        gboolean ipv4, ipv6;
        bool taken;
        GSocketFamily family;
    };
    const Case cases[] = {
        {FALSE, FALSE, true, G_SOCKET_FAMILY_INVALID},
        {TRUE, FALSE, true, G_SOCKET_FAMILY_IPV4},
        {FALSE, TRUE, true, G_SOCKET_FAMILY_IPV6},
        {TRUE, TRUE, false, G_SOCKET_FAMILY_INVALID},
    };
    for (const Case &c : cases) {
        GSocketFamily family = G_SOCKET_FAMILY_UNIX;
        g_autoptr(GError) error = nullptr;
        g_assert_cmpint(chosen_family(c.ipv4, c.ipv6, &family, &error), ==, c.taken);
        if (c.taken)
            g_assert_cmpint(family, ==, c.family);
        else
            g_assert_error(error, G_OPTION_ERROR, G_OPTION_ERROR_BAD_VALUE);
    }
}

int main(int argc, char **argv)
{
    g_test_init(&argc, &argv, nullptr);
    g_set_prgname("test-program");
    g_test_add_func("/common/terminal-text", test_terminal_text);
    g_test_add_func("/common/terminal-json", test_terminal_json);
    g_test_add_func("/common/udn/forms", test_udn_forms);
    g_test_add_func("/common/udn/same", test_same_udn);
    g_test_add_func("/common/error-line", test_error_line);
    g_test_add_func("/common/command-line/parse", test_command_line);
    g_test_add_func("/common/command-line/version", test_version_answer);
    g_test_add_func("/common/command-line/version-in-help", test_version_in_help);
    g_test_add_func("/common/xml-complaints/generic", test_xml_complaints);
    g_test_add_func("/common/xml-complaints/structured", test_structured_xml_complaints);
    g_test_add_func("/common/url-host", test_url_hosts);
    g_test_add_func("/common/chosen-family", test_chosen_family);
    g_test_add_func("/common/url-on-interface", test_urls_on_interface);
    g_test_add_func("/common/ip-text", test_ip_texts);
    g_test_add_func("/common/address-key", test_address_keys);
    g_test_add_func("/common/up-addresses", test_up_addresses);
    return g_test_run();
}
