// SPDX-License-Identifier: GPL-2.0-or-later
// The command line of upnp-event-monitor: the output format and what to
// follow.
#include "options.h"

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>
#include <glib/gi18n.h>

#include "address-family.h"
#include "error-report.h"
#include "interface-addresses.h"
#include "option-setup.h"
#include "udn.h"

namespace {

// N_ only marks the text for translation, since a constant cannot call gettext. parse_options
// looks the translation up with _() when it sets the summary, and does the same for the
// description.
constexpr const char *SUMMARY =
    N_("Prints one line for every change of an evented state variable of the UPnP\n"
       "devices on the network, until SIGINT, SIGTERM or SIGHUP.");

// The lines of the formats are what the monitor prints: they stay as they
// are in every language.
constexpr const char *DESCRIPTION =
    N_("Each event is one line on standard output:\n"
       "  TIME|UDN|SERVICE_ID|VARIABLE|VALUE\n"
       "TIME is the local time in ISO 8601. VALUE is the value exactly as the device\n"
       "sent it: it may be empty and may hold \"|\" or line breaks. On a terminal,\n"
       "control characters but line feed and tab (and bytes that are not UTF-8) are\n"
       "shown escaped (\\r, \\x9b), and so are the bidirectional controls (\\u202e).\n"
       "With --json each event is one JSON object on one line, with the keys time,\n"
       "udn, device, service_id, service_type, variable, value (a string exactly as\n"
       "sent, or null where the device gives none), interface and address (where the\n"
       "event message came from), and value_base64 with the exact bytes of a value\n"
       "that is not valid UTF-8.\n"
       "Events wait in a queue of at most 16 MiB for a reader that pauses; beyond it\n"
       "a device waits, and once the reader has stopped for 2 s events are dropped,\n"
       "and counted on standard error once the queue has drained.\n"
       "With --expand each change inside a LastChange value is an event of its own:\n"
       "VARIABLE is NAME[InstanceID=N,attribute=value,...] and VALUE the element's val;\n"
       "in JSON variable, value, instance_id and attributes.\n"
       "-u takes a UDN with or without \"uuid:\", in any case. What -u or -s names and\n"
       "is not seen within 10 s is said on standard error, and again when it appears;\n"
       "so is an interface of -e without an address of the family followed.\n"
       "IPv4 and IPv6 networks are followed, or with -4 or -6 the one; a device seen\n"
       "on both families of a network is followed once, on the one it answered first.\n"
       "Warnings go to standard error; so do progress notes with -v (or\n"
       "G_MESSAGES_DEBUG=upnp-event-monitor), G_MESSAGES_DEBUG=all adding the\n"
       "libraries' debug messages.\n"
       "With --mqtt=mqtt://[USER@]HOST[:PORT][/PREFIX] (or mqtts:// for TLS, with the\n"
       "system's CAs or --mqtt-ca-file) each event is also published, retained with\n"
       "QoS 1, to PREFIX/UDN/SERVICE_ID/VARIABLE (PREFIX: upnp unless given); the\n"
       "payload is the value, with --json the line's JSON object. \"/\", \"+\", \"#\" and\n"
       "\"%\" in a topic level are percent-encoded. PREFIX/UDN/status is online or\n"
       "offline, PREFIX/monitor/HOSTNAME/status online, with offline as the last will.\n"
       "The password comes from --mqtt-password-file or MQTT_PASSWORD, never from the\n"
       "command line. A broker that is away is tried again after 1 s to 30 s, and\n"
       "gets the latest value of every topic once it is back.\n"
       "\n"
       "Examples:\n"
       "  upnp-event-monitor --embedded\n"
       "  upnp-event-monitor --json | jq -r '.variable + \"=\" + .value'\n"
       "  upnp-event-monitor --expand -s urn:schemas-upnp-org:service:RenderingControl\n"
       "  upnp-event-monitor --json --quiet --mqtt mqtt://monitor@localhost/home/upnp\n"
       "  upnp-event-monitor -u uuid:5d0c3a4e-... \\\n"
       "      -s urn:schemas-upnp-org:service:RenderingControl\n"
       "\n"
       "Exit status:\n"
       "  0    ended by SIGINT, SIGTERM or SIGHUP, or --help or --version answered\n"
       "  1    standard output could not be written\n"
       "  3    the MQTT broker refused the login or the client\n"
       "  141  the reader of standard output went away\n"
       "  255  the command line could not be parsed\n");

// What GOptionContext fills in, before it becomes Options.
struct Parsed {
    // The flags are gboolean and not bool because GOption writes a whole gboolean through the
    // pointer it is given for G_OPTION_ARG_NONE; a bool would be too small for that.
    gboolean json = FALSE;
    gboolean embedded = FALSE;
    gboolean expand = FALSE;
    gboolean verbose = FALSE;
    gboolean version = FALSE;
    gboolean quiet = FALSE;
    gboolean ipv4 = FALSE;
    gboolean ipv6 = FALSE;
    // GOption allocates these strings and lists, and Parsed owns them. Null means that the option
    // was not given.
    char *mqtt = nullptr;
    char *mqtt_ca_file = nullptr;
    char *mqtt_password_file = nullptr;
    char **udns = nullptr;
    char **services = nullptr;
    char **interfaces = nullptr;

    Parsed() = default;
    // Runs on every return from parse_options, so nothing that outlives it may point into these
    // strings; Options takes copies. g_strfreev and g_free both accept null, as left by options
    // that were not given.
    ~Parsed()
    {
        for (char **list : {udns, services, interfaces})
            g_strfreev(list);
        for (char *text : {mqtt, mqtt_ca_file, mqtt_password_file})
            g_free(text);
    }
    // A copy would free the same strings twice, and the option entries hold the addresses of the
    // members of this one object.
    Parsed(const Parsed &) = delete;
    Parsed &operator=(const Parsed &) = delete;
};

// An empty name can match nothing: most likely a shell variable that was
// not set.
bool taken_not_empty(char **list, const char *option, std::vector<std::string> &into,
                     GError **error)
{
    // list is null when the option was not given, and otherwise ends with a null pointer. Items
    // ahead of an empty one are already in into when this fails, so the caller must not go on with
    // the options after false.
    for (char **item = list; (item != nullptr) && (*item != nullptr); item++) {
        if (**item == '\0') {
            g_set_error(error, G_OPTION_ERROR, G_OPTION_ERROR_BAD_VALUE, _("Empty value for %s"),
                        option);
            return false;
        }
        into.emplace_back(*item);
    }
    return true;
}

// Returns false so that a check can set the error and leave in one statement. The message is set
// as a literal: a "%" in it is not read as a format.
bool refuse(GError **error, const char *message)
{
    g_set_error_literal(error, G_OPTION_ERROR, G_OPTION_ERROR_BAD_VALUE, message);
    return false;
}

// The first line of a small regular file (a FIFO or a device would keep
// the start waiting).
bool read_password_file(const char *path, std::string &password, GError **error)
{
    constexpr off_t MOST_BYTES = 4096;
    // O_NONBLOCK lets the open of a FIFO return though nobody writes to it. The type and size are
    // then asked of the open descriptor and not of the path, so they belong to the very file that
    // is read below.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat status {};
    g_autofree char *reason = nullptr;
    // The first step that fails sets reason, and each later step looks at it. The text of errno is
    // copied at once, before close can change it. When open fails, fstat is not called.
    if (fd < 0 || fstat(fd, &status) != 0)
        reason = g_strdup(g_strerror(errno));
    else if (!S_ISREG(status.st_mode) || status.st_size > MOST_BYTES)
        reason = g_strdup_printf(_("not a regular file of at most %d bytes"), int(MOST_BYTES));
    std::string text(size_t(MOST_BYTES), '\0');
    // Reads nothing when the file was already refused; got is then 0 and reason decides below.
    ssize_t got = reason == nullptr ? read(fd, text.data(), text.size()) : 0;
    if (got < 0)
        reason = g_strdup(g_strerror(errno));
    // Closed before reason is looked at, so that a refused file does not leave its descriptor
    // open.
    if (fd >= 0)
        close(fd);
    if (reason != nullptr) {
        g_set_error(error, G_OPTION_ERROR, G_OPTION_ERROR_BAD_VALUE,
                    _("cannot read the MQTT password file %s: %s"), path, reason);
        return false;
    }
    // Cuts the buffer to what was read; otherwise the zero bytes it was filled with would become
    // part of a password without a line break after it.
    text.resize(size_t(got));
    // "secret\r\nnote" gives "secret". Without a line break the search returns npos and the whole
    // text is taken. A file whose first line is empty gives an empty password, which is refused,
    // whatever the later lines hold.
    password = text.substr(0, text.find_first_of("\r\n"));
    if (password.empty())
        return refuse(error, _("the MQTT password file holds no password"));
    return true;
}

// What --mqtt and the options that go with it ask for.
bool taken_mqtt(const Parsed &parsed, Options &options, GError **error)
{
    options.quiet = (parsed.quiet != 0);
    // Without --mqtt, the options that only make sense with a broker are refused instead of being
    // ignored. MQTT_PASSWORD in the environment is no error here: it is not even looked at.
    if (parsed.mqtt == nullptr) {
        if (options.quiet)
            return refuse(error, _("--quiet needs --mqtt: the events would go nowhere"));
        if ((parsed.mqtt_ca_file != nullptr) || (parsed.mqtt_password_file != nullptr))
            return refuse(error, _("--mqtt-ca-file and --mqtt-password-file need --mqtt"));
        return true;
    }
    std::string reason;
    // From here on options.mqtt holds a value, which the checks below rely on when they read its
    // tls and user.
    options.mqtt = parse_mqtt_url(parsed.mqtt, reason);
    if (!options.mqtt) {
        g_set_error(error, G_OPTION_ERROR, G_OPTION_ERROR_BAD_VALUE, "--mqtt: %s", reason.c_str());
        return false;
    }
    if (parsed.mqtt_ca_file != nullptr) {
        if (!options.mqtt->tls)
            return refuse(error, _("--mqtt-ca-file needs an mqtts:// URL"));
        options.mqtt_ca_file = parsed.mqtt_ca_file;
    }
    if (parsed.mqtt_password_file != nullptr) {
        // The file goes before the environment: when it cannot be read the start fails, with no
        // falling back to MQTT_PASSWORD. An empty MQTT_PASSWORD counts as not set.
        if (!read_password_file(parsed.mqtt_password_file, options.mqtt_password, error))
            return false;
    } else if (const char *password = g_getenv("MQTT_PASSWORD");
               (password != nullptr) && *password != '\0') {
        options.mqtt_password = password;
    }
    // Checked after both sources, so it holds for a password from the environment too. The other
    // way round is allowed: a user without a password passes.
    if (!options.mqtt_password.empty() && options.mqtt->user.empty())
        return refuse(error, _("an MQTT password needs a user: mqtt://USER@HOST"));
    return true;
}

// Words that are not options are ignored, as they always were: scripts that
// pass some must go on working.
bool taken(const Parsed &parsed, Options &options, GError **error)
{
    options.json = (parsed.json != 0);
    options.embedded = (parsed.embedded != 0);
    options.expand = (parsed.expand != 0);
    options.verbose = (parsed.verbose != 0);
    // The && stops at the first check that fails. That is needed as well as quick: a GError may be
    // set only once, and a second failure would write over the first.
    return chosen_family(parsed.ipv4, parsed.ipv6, &options.family, error) &&
           taken_not_empty(parsed.udns, "--udn", options.udns, error) &&
           taken_not_empty(parsed.services, "--service", options.services, error) &&
           taken_not_empty(parsed.interfaces, "--interface", options.interfaces, error) &&
           taken_mqtt(parsed, options, error);
}

// The wanted type may leave off the version: "urn:schemas-upnp-org:service:RenderingControl"
// matches the same type with ":1" after it, but not one that goes on with other letters. The
// character after the prefix is read only once strncmp has found the prefix equal, so it is at
// most the terminating NUL.
bool type_matches(const char *type, const std::string &wanted)
{
    return (type != nullptr) && std::strncmp(type, wanted.c_str(), wanted.size()) == 0 &&
           (type[wanted.size()] == '\0' || type[wanted.size()] == ':');
}

}  // namespace

// The service id has to be equal as a whole, while the type may match without its version. A null
// id or type matches nothing.
bool service_matches(const std::string &wanted, const char *service_id, const char *service_type)
{
    return ((service_id != nullptr) && wanted == service_id) || type_matches(service_type, wanted);
}

// Returns nullopt when the run is to go on, and otherwise the status to exit with. options may be
// partly filled when a status is returned, so it is of use only after nullopt.
std::optional<ExitStatus> parse_options(int argc, char **argv, Options &options)
{
    Parsed parsed;
    // The entries point into parsed, so parsed must live, and stay in place, until the command
    // line is read. The entry of nulls ends the array; GOption finds the end by it.
    const GOptionEntry entries[] = {
        {"json", 'j', 0, G_OPTION_ARG_NONE, &parsed.json,
         N_("Print each event as a JSON object (JSON Lines)"), nullptr},
        {"udn", 'u', 0, G_OPTION_ARG_STRING_ARRAY, &parsed.udns,
         N_("Follow only the device of this UDN (repeatable)"), N_("UDN")},
        {"service", 's', 0, G_OPTION_ARG_STRING_ARRAY, &parsed.services,
         N_("Follow only this service id or type (repeatable)"), N_("ID_OR_TYPE")},
        {"embedded", 0, 0, G_OPTION_ARG_NONE, &parsed.embedded,
         N_("Also follow embedded devices (127 levels deep)"), nullptr},
        {"expand", 'x', 0, G_OPTION_ARG_NONE, &parsed.expand,
         N_("Print each change inside LastChange as an event"), nullptr},
        {"interface", 'e', 0, G_OPTION_ARG_STRING_ARRAY, &parsed.interfaces,
         N_("Follow only this network interface (repeatable)"), N_("INTERFACE")},
        {"ipv4", '4', 0, G_OPTION_ARG_NONE, &parsed.ipv4, N_("Follow IPv4 networks only"), nullptr},
        {"ipv6", '6', 0, G_OPTION_ARG_NONE, &parsed.ipv6, N_("Follow IPv6 networks only"), nullptr},
        {"verbose", 'v', 0, G_OPTION_ARG_NONE, &parsed.verbose,
         N_("Say on standard error what the monitor does"), nullptr},
        {"mqtt", 0, 0, G_OPTION_ARG_STRING, &parsed.mqtt,
         N_("Also publish the events to this MQTT broker"), N_("URL")},
        {"mqtt-ca-file", 0, 0, G_OPTION_ARG_FILENAME, &parsed.mqtt_ca_file,
         N_("CA file for an mqtts:// broker"), N_("FILE")},
        {"mqtt-password-file", 0, 0, G_OPTION_ARG_FILENAME, &parsed.mqtt_password_file,
         N_("Read the MQTT password from this file"), N_("FILE")},
        {"quiet", 'q', 0, G_OPTION_ARG_NONE, &parsed.quiet,
         N_("The events to the MQTT broker alone"), nullptr},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };
    g_autoptr(GOptionContext) context =
        new_option_context(_("- Print the events of UPnP devices"), entries, &parsed.version);
    g_option_context_set_summary(context, _(SUMMARY));
    g_option_context_set_description(context, _(DESCRIPTION));

    if (!parse_command_line(context, &argc, &argv))
        return ExitStatus::BAD_COMMAND_LINE;
    g_autoptr(GError) error = nullptr;
    // Stands ahead of the version check, so an empty --udn together with --version ends as a bad
    // command line, not as an answered one.
    if (!taken(parsed, options, &error)) {
        report_option_error(error);
        return ExitStatus::BAD_COMMAND_LINE;
    }
    if (version_answered(parsed.version))
        return ExitStatus::ANSWERED;
    return std::nullopt;
}

void warn_of_missing_interfaces(const Options &options)
{
    // The context manager follows an interface once it appears, or once it
    // has an address, and said nothing until then.
    for (const std::string &name : options.interfaces) {
        // An index of 0 means that no interface has this name now. This is a warning only: the
        // name stays in options.interfaces and the run goes on. has_address is asked only for an
        // interface that exists, so each name gets one message at most.
        if (if_nametoindex(name.c_str()) == 0)
            report_error(_("no network interface named '%s' (yet); waiting for it"), name.c_str());
        else if (!has_address(name.c_str(), options.family))
            report_error("%s", no_address_text(name.c_str(), options.family).c_str());
    }
}

// No -e at all selects every interface, a null name included; with a list, null matches nothing.
bool Options::interface_selected(const char *interface) const
{
    return interfaces.empty() ||
           (interface != nullptr && std::ranges::find(interfaces, interface) != interfaces.end());
}

bool Options::device_selected(const char *udn) const
{
    return udns.empty() ||
           (udn != nullptr && std::ranges::any_of(udns, [udn](const std::string &wanted) {
                // Compared with same_udn and not with ==, because the user may write the UDN in
                // another form than the device sends it.
                return same_udn(wanted, udn);
            }));
}

// One match among the wanted names is enough. The id and the type may be null here, as
// service_matches checks both.
bool Options::service_selected(const char *service_id, const char *service_type) const
{
    return services.empty() || std::ranges::any_of(services, [=](const std::string &wanted) {
               return service_matches(wanted, service_id, service_type);
           });
}
