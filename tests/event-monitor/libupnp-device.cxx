// SPDX-License-Identifier: GPL-2.0-or-later
// A root device on libupnp (the Portable SDK for UPnP Devices), for the
// event monitor's tests: a real peer that writes its event messages as
// libupnp does, each value between its tags exactly as the caller gives it,
// unescaped.
//
// Usage: libupnp-device INTERFACE FOLDER
//
// FOLDER holds description.xml and what it names; libupnp's own web server
// hosts it. Commands on standard input, one a line, fields parted by tabs:
//   notify VARIABLE BASE64 [VARIABLE BASE64]...   one event message with
//                                                 these values, in order
// each answered "ok notify" once sent. Also printed: "ready LOCATION" once
// the device is announced, "subscribed SID" for each subscriber.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <glib.h>
#include <upnp/upnp.h>
#include <upnp/upnptools.h>

namespace {

constexpr int ADVERTISEMENT_SECONDS = 1800;

// libupnp calls back from threads of its own.
std::mutex lock;
std::map<std::string, std::string> values{{"Text", "initial"}, {"Count", "0"}};
UpnpDevice_Handle device = -1;

void say(const std::string &line)
{
    std::lock_guard<std::mutex> held(lock);
    std::cout << line << std::endl;
}

// The names and values as libupnp takes them: arrays of C strings.
struct Variables {
    std::vector<std::string> names, texts;
    std::vector<const char *> name_pointers, text_pointers;

    void add(std::string name, std::string text)
    {
        names.push_back(std::move(name));
        texts.push_back(std::move(text));
    }
    void point()
    {
        for (size_t i = 0; i < names.size(); i++) {
            name_pointers.push_back(names[i].c_str());
            text_pointers.push_back(texts[i].c_str());
        }
    }
};

int event_cb(Upnp_EventType type, const void *event, void *)
{
    if (type != UPNP_EVENT_SUBSCRIPTION_REQUEST)
        return 0;
    const auto *request = static_cast<const UpnpSubscriptionRequest *>(event);
    Variables initial;
    {
        std::lock_guard<std::mutex> held(lock);
        for (const auto &[name, text] : values)
            initial.add(name, text);
    }
    initial.point();
    std::string sid = UpnpSubscriptionRequest_get_SID_cstr(request);
    UpnpAcceptSubscription(device, UpnpSubscriptionRequest_get_UDN_cstr(request),
                           UpnpSubscriptionRequest_get_ServiceId_cstr(request),
                           initial.name_pointers.data(), initial.text_pointers.data(),
                           int(initial.names.size()), sid.c_str());
    say("subscribed " + sid);
    return 0;
}

std::vector<std::string> fields_of(const std::string &line)
{
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, '\t');)
        fields.push_back(field);
    return fields;
}

void notify(const std::vector<std::string> &fields, const std::string &udn,
            const std::string &service_id)
{
    Variables changed;
    for (size_t i = 1; i + 1 < fields.size(); i += 2) {
        gsize length = 0;
        g_autofree guchar *text = g_base64_decode(fields[i + 1].c_str(), &length);
        changed.add(fields[i], std::string(reinterpret_cast<char *>(text), length));
    }
    {
        std::lock_guard<std::mutex> held(lock);
        for (size_t i = 0; i < changed.names.size(); i++)
            values[changed.names[i]] = changed.texts[i];
    }
    changed.point();
    UpnpNotify(device, udn.c_str(), service_id.c_str(), changed.name_pointers.data(),
               changed.text_pointers.data(), int(changed.names.size()));
    say("ok notify");
}

// The UDN and service id the description gives, for UpnpNotify.
std::string element_text(const std::string &document, const char *name)
{
    std::string open = std::string("<") + name + ">";
    size_t start = document.find(open);
    size_t end = document.find(std::string("</") + name + ">");
    if (start == std::string::npos || end == std::string::npos)
        return {};
    return document.substr(start + open.size(), end - start - open.size());
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::cerr << "usage: libupnp-device INTERFACE FOLDER\n";
        return 2;
    }
    int status = UpnpInit2(argv[1], 0);
    if (status == UPNP_E_SUCCESS)
        status = UpnpSetWebServerRootDir(argv[2]);
    if (status != UPNP_E_SUCCESS) {
        std::cerr << "libupnp-device: cannot start libupnp on " << argv[1] << ": "
                  << UpnpGetErrorMessage(status) << "\n";
        return 1;
    }
    g_autofree char *path = g_build_filename(argv[2], "description.xml", nullptr);
    g_autofree char *contents = nullptr;
    if (!g_file_get_contents(path, &contents, nullptr, nullptr)) {
        std::cerr << "libupnp-device: cannot read " << path << "\n";
        return 1;
    }
    std::string description = contents;
    std::string location = std::string("http://") + UpnpGetServerIpAddress() + ":" +
                           std::to_string(UpnpGetServerPort()) + "/description.xml";
    if (UpnpRegisterRootDevice(location.c_str(), event_cb, nullptr, &device) != UPNP_E_SUCCESS ||
        UpnpSendAdvertisement(device, ADVERTISEMENT_SECONDS) != UPNP_E_SUCCESS) {
        std::cerr << "libupnp-device: cannot announce " << location << "\n";
        return 1;
    }
    say("ready " + location);
    std::string udn = element_text(description, "UDN");
    std::string service_id = element_text(description, "serviceId");
    for (std::string line; std::getline(std::cin, line);) {
        std::vector<std::string> fields = fields_of(line);
        if (!fields.empty() && fields[0] == "notify")
            notify(fields, udn, service_id);
    }
    UpnpUnRegisterRootDevice(device);
    UpnpFinish();
    return 0;
}
