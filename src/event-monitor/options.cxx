// SPDX-License-Identifier: GPL-2.0-or-later
// The command line: the output format and what to follow.
#include "options.h"

#include <cstring>

#include <net/if.h>

#include <glib.h>
#include <glib/gi18n.h>

#include "config.h"
#include "diagnostics.h"

namespace {

gboolean json = FALSE;
gboolean embedded = FALSE;
gboolean version = FALSE;
gboolean expand = FALSE;
char **udns = nullptr;
char **services = nullptr;
char **interfaces = nullptr;

const GOptionEntry entries[] = {
    {"json", 'j', 0, G_OPTION_ARG_NONE, &json, N_("Print each event as a JSON object (JSON Lines)"),
     nullptr},
    {"udn", 'u', 0, G_OPTION_ARG_STRING_ARRAY, &udns,
     N_("Follow only the device of this UDN (repeatable)"), N_("UDN")},
    {"service", 's', 0, G_OPTION_ARG_STRING_ARRAY, &services,
     N_("Follow only this service id or type (repeatable)"), N_("ID_OR_TYPE")},
    {"embedded", 0, 0, G_OPTION_ARG_NONE, &embedded,
     N_("Also follow embedded devices, at any depth"), nullptr},
    {"expand", 'x', 0, G_OPTION_ARG_NONE, &expand,
     N_("Print each change inside LastChange as an event"), nullptr},
    {"interface", 'e', 0, G_OPTION_ARG_STRING_ARRAY, &interfaces,
     N_("Follow only this network interface (repeatable)"), N_("INTERFACE")},
    {"version", 0, 0, G_OPTION_ARG_NONE, &version, N_("Show the version"), nullptr},
    {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
};

constexpr const char *summary = N_(
    "Prints one line for every change of an evented state variable of the UPnP\n"
    "devices on the network, until SIGINT, SIGTERM or SIGHUP.");

// The lines of the formats are what the monitor prints: they stay as they
// are in every language.
constexpr const char *description = N_(
    "Each event is one line on standard output:\n"
    "  TIME|UDN|SERVICE_ID|VARIABLE|VALUE\n"
    "TIME is the local time in ISO 8601. VALUE is the value exactly as the device\n"
    "sent it: it may be empty and may hold \"|\" or line breaks. On a terminal,\n"
    "control characters but line feed and tab (and bytes that are not UTF-8) are\n"
    "shown escaped (\\r, \\x9b).\n"
    "With --json each event is one JSON object on one line, with the keys time,\n"
    "udn, device, service_id, service_type, variable, value (null where the device\n"
    "gives none) and interface, and value_base64 with the exact bytes of a value\n"
    "that is not valid UTF-8.\n"
    "Events wait in a queue of at most 16 MiB for a reader that pauses; beyond it\n"
    "they are dropped, and counted on standard error once the queue has drained.\n"
    "With --expand each change inside a LastChange value is an event of its own:\n"
    "VARIABLE is NAME[InstanceID=N,attribute=value,...] and VALUE the element's val;\n"
    "in JSON variable, value, instance_id and attributes.\n"
    "Progress notes (with G_MESSAGES_DEBUG=all) and warnings go to standard error.\n"
    "\n"
    "Examples:\n"
    "  upnp-event-monitor --embedded\n"
    "  upnp-event-monitor --json | jq -r '.variable + \"=\" + .value'\n"
    "  upnp-event-monitor --expand -s urn:schemas-upnp-org:service:RenderingControl\n"
    "  upnp-event-monitor -u uuid:5d0c3a4e-... \\\n"
    "      -s urn:schemas-upnp-org:service:RenderingControl\n"
    "\n"
    "Exit status:\n"
    "  0    ended by SIGINT, SIGTERM or SIGHUP, or --help or --version answered\n"
    "  1    standard output could not be written\n"
    "  141  the reader of standard output went away\n"
    "  255  the command line could not be parsed\n");

bool contains(char **list, const char *text)
{
    return text && g_strv_contains(list, text);
}

// An empty name can match nothing: most likely a shell variable that was
// not set.
bool check_not_empty(char **list, const char *option, GError **error)
{
    for (char **item = list; item && *item; item++) {
        if (**item == '\0') {
            g_set_error(error, G_OPTION_ERROR, G_OPTION_ERROR_BAD_VALUE,
                        _("Empty value for %s"), option);
            return false;
        }
    }
    return true;
}

bool check_options(GError **error)
{
    // Words that are not options are ignored, as they always were: scripts
    // that pass some must go on working.
    return check_not_empty(udns, "--udn", error) &&
           check_not_empty(services, "--service", error) &&
           check_not_empty(interfaces, "--interface", error);
}

// A type given without its version matches every version.
bool type_matches(const char *type, const char *wanted)
{
    if (!type)
        return false;
    size_t length = std::strlen(wanted);
    return std::strncmp(type, wanted, length) == 0 &&
           (type[length] == '\0' || type[length] == ':');
}

}  // namespace

bool parse_options(int *argc, char ***argv)
{
    g_autoptr(GOptionContext) context =
        g_option_context_new(_("- Print the events of UPnP devices"));
    g_option_context_set_translation_domain(context, GETTEXT_PACKAGE);
    g_option_context_add_main_entries(context, entries, GETTEXT_PACKAGE);
    g_option_context_set_summary(context, _(summary));
    g_option_context_set_description(context, _(description));

    g_autoptr(GError) error = nullptr;
    if (!g_option_context_parse(context, argc, argv, &error) ||
        !check_options(&error)) {
        g_printerr(_("option parsing failed: %s\n"), error->message);
        free_options();
        return false;
    }
    return true;
}

bool version_asked()
{
    return version;
}

void free_options()
{
    g_clear_pointer(&udns, g_strfreev);
    g_clear_pointer(&services, g_strfreev);
    g_clear_pointer(&interfaces, g_strfreev);
}

void warn_of_missing_interfaces()
{
    // The context manager follows an interface once it appears, and said
    // nothing until then.
    for (char **name = interfaces; name && *name; name++) {
        if (if_nametoindex(*name) != 0)
            continue;
        g_autofree char *message =
            g_strdup_printf(_("no network interface named '%s' (yet); waiting for it"), *name);
        queue_program_message(message);
    }
}

bool json_output()
{
    return json;
}

bool follow_embedded_devices()
{
    return embedded;
}

bool expand_last_change()
{
    return expand;
}

bool interface_selected(const char *interface)
{
    return !interfaces || contains(interfaces, interface);
}

bool device_selected(const char *udn)
{
    return !udns || contains(udns, udn);
}

bool service_selected(const char *service_id, const char *service_type)
{
    if (!services)
        return true;
    for (char **wanted = services; *wanted; wanted++) {
        if ((service_id && std::strcmp(service_id, *wanted) == 0) ||
            type_matches(service_type, *wanted))
            return true;
    }
    return false;
}
