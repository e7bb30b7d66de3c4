// SPDX-License-Identifier: GPL-2.0-or-later
// How the fixture's root devices answer SSDP searches.
//
// A burst of answers is what overflows a control point's receive buffer,
// and GSSDP spreads its own answers over the search's MX. So for answers at
// once the library's answering is switched off (its handler of the
// client's messages, which does nothing else) and the process answers
// every search for root devices itself, from a socket of its own of the
// searcher's family, with one answer per available root device of the
// client that took the search.
#include "fixture-search-answers.h"

#include <net/if.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// The roots of each client whose answers are ours.
std::map<GSSDPClient *, std::vector<GUPnPRootDevice *>> answering;
std::mt19937 shuffle_order(g_random_int());

constexpr int DISCOVERY_REQUEST = 0;  // GSSDP's message type of an M-SEARCH

// One socket per family, made once and held to the end of the process.
GSocket *answer_socket(GSocketFamily family)
{
    static GSocket *ipv4 =
        g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, nullptr);
    static GSocket *ipv6 =
        g_socket_new(G_SOCKET_FAMILY_IPV6, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, nullptr);
    return family == G_SOCKET_FAMILY_IPV6 ? ipv6 : ipv4;
}

// GSSDP gives a searcher's address without its zone: a link-local one is
// on the client's own interface.
GSocketAddress *searcher_address(GSSDPClient *client, const char *ip, gushort port)
{
    g_autoptr(GInetAddress) address = g_inet_address_new_from_string(ip);
    if (address == nullptr)
        return nullptr;
    guint scope = g_inet_address_get_is_link_local(address)
                      ? if_nametoindex(gssdp_client_get_interface(client))
                      : 0;
    return G_SOCKET_ADDRESS(g_object_new(G_TYPE_INET_SOCKET_ADDRESS, "address", address, "port",
                                         guint(port), "scope-id", scope, nullptr));
}

std::string answer_text(GUPnPRootDevice *root)
{
    auto *info = GUPNP_DEVICE_INFO(root);
    return std::string("HTTP/1.1 200 OK\r\n"
                       "Cache-Control: max-age=1800\r\n"
                       "Ext:\r\n"
                       "Location: ") +
           gupnp_device_info_get_location(info) +
           "\r\n"
           "Server: Linux/1 UPnP/1.0 fixture-device/1\r\n"
           "ST: upnp:rootdevice\r\n"
           "USN: " +
           gupnp_device_info_get_udn(info) +
           "::upnp:rootdevice\r\n"
           "Content-Length: 0\r\n\r\n";
}

void message_received_cb(GSSDPClient *client, const char *from_ip, gushort from_port, int type,
                         SoupMessageHeaders *headers, gpointer)
{
    const char *target = soup_message_headers_get_one(headers, "ST");
    if (type != DISCOVERY_REQUEST || (target == nullptr) ||
        (g_strcmp0(target, "upnp:rootdevice") != 0 && g_strcmp0(target, "ssdp:all") != 0))
        return;
    std::vector<GUPnPRootDevice *> roots = answering[client];
    std::shuffle(roots.begin(), roots.end(), shuffle_order);
    g_autoptr(GSocketAddress) to = searcher_address(client, from_ip, from_port);
    if (to == nullptr)
        return;
    GSocket *socket = answer_socket(g_socket_address_get_family(to));
    for (GUPnPRootDevice *root : roots) {
        if (!gssdp_resource_group_get_available(gupnp_root_device_get_ssdp_resource_group(root)))
            continue;
        std::string text = answer_text(root);
        g_socket_send_to(socket, to, text.data(), text.size(), nullptr, nullptr);
    }
}

}  // namespace

bool parse_search_answers(const char *text, SearchAnswers *answers)
{
    static const std::map<std::string, SearchAnswers> names = {{"library", SearchAnswers::library},
                                                               {"at-once", SearchAnswers::at_once},
                                                               {"never", SearchAnswers::never}};
    auto found = names.find(text != nullptr ? text : "");
    if (found == names.end())
        return false;
    *answers = found->second;
    return true;
}

void take_search_answers(GUPnPRootDevice *root, SearchAnswers answers)
{
    if (answers == SearchAnswers::library)
        return;
    GSSDPResourceGroup *group = gupnp_root_device_get_ssdp_resource_group(root);
    auto *client = gssdp_resource_group_get_client(group);
    g_signal_handlers_disconnect_matched(client, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                         group);
    if (answers == SearchAnswers::never)
        return;
    auto &roots = answering[client];
    if (roots.empty())
        g_signal_connect(client, "message-received", G_CALLBACK(message_received_cb), nullptr);
    roots.push_back(root);
}
