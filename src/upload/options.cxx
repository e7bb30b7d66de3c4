// SPDX-License-Identifier: GPL-2.0-or-later
// The command line of upnp-upload.
#include "options.h"

#include "address-family.h"
#include "error-report.h"
#include "help-text.h"
#include "option-setup.h"
#include "udn.h"

#include <glib/gi18n.h>

#include <utility>

namespace {

// Reports the message and gives the status to return, so a check can end in one statement. The
// message goes in as an argument, not as the format, since it may quote what the user typed,
// percent signs included.
std::optional<ExitStatus> usage_error(const char *message)
{
    report_error("%s", message);
    return ExitStatus::USAGE;
}

// An option given with an empty value ("-u ''", "--title=") names nothing.
std::optional<ExitStatus> empty_value(const Options &options)
{
    const std::pair<const char *, const char *> texts[] = {{options.target_udn, "--udn"},
                                                           {options.container_id, "--container-id"},
                                                           {options.item_title, "--title"},
                                                           {options.interface_name, "--interface"}};
    // A null value means the option was not given and passes; "--title=" gives a pointer to an
    // empty string and is refused. The first hit in the order of the table is the one reported.
    for (const auto &[value, option] : texts)
        if (value != nullptr && *value == '\0') {
            g_autofree char *message = g_strdup_printf(_("%s must not be empty"), option);
            return usage_error(message);
        }
    return std::nullopt;
}

// "-u -t 5 song.mp3" gives -u the value "-t": no UDN starts so.
std::optional<ExitStatus> option_as_udn(const Options &options)
{
    if (options.target_udn == nullptr || options.target_udn[0] != '-')
        return std::nullopt;
    g_autofree char *message =
        g_strdup_printf(_("--udn needs a UDN: '%s' is an option"), options.target_udn);
    return usage_error(message);
}

// Checks what the parser cannot, and stores the chosen address family in options on the way. The
// first failed check is the only one reported; nullopt means the run may start. The context is
// needed only to print the help.
std::optional<ExitStatus> checked(Options &options, GOptionContext *context)
{
    if (auto status = empty_value(options))
        return status;
    g_autoptr(GError) error = nullptr;
    if (!chosen_family(options.ipv4, options.ipv6, &options.family, &error))
        return usage_error(error->message);
    if (options.search_timeout < 0)
        return usage_error(_("--search-timeout must be 0 or more seconds"));
    if (options.stall_timeout < 0)
        return usage_error(_("--stall-timeout must be 0 or more seconds"));
    // A listing leaves here, ahead of the demands for files and a UDN: without --udn it shows
    // servers, with it the folders of one. The family and the times have been checked for it as
    // well.
    if (options.list) {
        if (!options.files.empty())
            return usage_error(_("--list takes no files"));
        return std::nullopt;
    }
    // Tested before the UDN, so that a bare call of the program gets the help and not a complaint
    // about the missing --udn.
    if (options.files.empty()) {
        // Called without work: the help, on standard error as it is no answer
        // to --help.
        g_autofree char *help = g_option_context_get_help(context, TRUE, nullptr);
        g_printerr("%s\n", readable_on_console(help).c_str());
        return ExitStatus::USAGE;
    }
    if (options.target_udn == nullptr)
        return usage_error(_("Please provide UDN for the target server"));
    return std::nullopt;
}

// A UDN typed without "uuid:" gets it; the rest is the search target as
// typed, since devices compare search targets byte for byte.
void prefix_target_udn(Options &options)
{
    if (options.target_udn == nullptr)
        return;
    const std::string prefixed = udn_with_prefix(options.target_udn);
    // The new text is allocated by GLib because ~Options releases it with g_free; the old one is
    // freed once it has been replaced.
    g_free(std::exchange(options.target_udn, g_strdup(prefixed.c_str())));
}

}  // namespace

// GLib allocates the text of each string option and leaves it to the caller to free. An option not
// given is still null, which g_free accepts.
Options::~Options()
{
    for (char *text : {container_id, item_title, interface_name, target_udn})
        g_free(text);
}

// Returns nullopt when there is work to do, else the status main exits with. The steps depend on
// their order: parsing fills options and leaves the files in argv, the UDN is examined and
// prefixed, the files are collected, and checked() comes last as it needs them.
std::optional<ExitStatus> parse_options(int argc, char **argv, Options &options)
{
    // The entries point into options, so the parser writes straight to its fields, and a field
    // whose option is not given keeps its default.
    const GOptionEntry entries[] = {
        {"search-timeout", 't', 0, G_OPTION_ARG_INT, &options.search_timeout, N_("Search timeout"),
         N_("SECONDS")},
        {"container-id", 'c', 0, G_OPTION_ARG_STRING, &options.container_id,
         N_("Destination container ID"), N_("CONTAINER_ID")},
        {"title", 'i', 0, G_OPTION_ARG_STRING, &options.item_title, N_("Title for item"),
         N_("TITLE")},
        {"interface", 'e', 0, G_OPTION_ARG_STRING, &options.interface_name,
         N_("Network interface to search MediaServer on"), N_("INTERFACE")},
        {"ipv4", '4', 0, G_OPTION_ARG_NONE, &options.ipv4, N_("Use IPv4 only"), nullptr},
        {"ipv6", '6', 0, G_OPTION_ARG_NONE, &options.ipv6, N_("Use IPv6 only"), nullptr},
        {"udn", 'u', 0, G_OPTION_ARG_STRING, &options.target_udn,
         N_("UDN of the device to upload to"), N_("UDN")},
        {"list", 'l', 0, G_OPTION_ARG_NONE, &options.list,
         N_("List MediaServers, or the folders of --udn"), nullptr},
        {"recursive", 'r', 0, G_OPTION_ARG_NONE, &options.recursive,
         N_("Upload the media files in folders named"), nullptr},
        {"skip-existing", 0, 0, G_OPTION_ARG_NONE, &options.skip_existing,
         N_("Leave out files already on the server"), nullptr},
        {"stall-timeout", 0, 0, G_OPTION_ARG_INT, &options.stall_timeout,
         N_("Give up a transfer stalled this long"), N_("SECONDS")},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };
    g_autoptr(GOptionContext) context = new_option_context(
        _("FILE… - Upload files to UPnP MediaServer"), entries, &options.version);
    // GLib copies the summary, so this string may be freed at the end of the function.
    g_autofree char *summary = g_strconcat(_(HELP_SUMMARY), "\n\n", _(HELP_PROGRESS), nullptr);
    g_option_context_set_summary(context, summary);
    g_option_context_set_description(context, _(HELP_DESCRIPTION));

    if (!parse_command_line(context, &argc, &argv))
        return ExitStatus::BAD_COMMAND_LINE;
    // Answered before the checks, so --version works without a file or a UDN.
    if (version_answered(options.version))
        return ExitStatus::ANSWERED;
    // Has to come before the prefixing: "-t" with "uuid:" in front would no longer start with a
    // dash and would pass for a UDN.
    if (auto status = option_as_udn(options))
        return status;
    prefix_target_udn(options);
    // GLib leaves the "--" that ends the options among the files: what
    // follows it is a file even when it starts with "-".
    bool options_ended = false;
    // The parser has taken the options out of argv and lowered argc, so the files are what follows
    // the program name at index 0.
    for (int i = 1; i < argc; i++) {
        // Only the first "--" is dropped: if "--", "-a.mp3" and "--" are left, the files are
        // "-a.mp3" and "--".
        if (!options_ended && g_str_equal(argv[i], "--")) {
            options_ended = true;
            continue;
        }
        options.files.emplace_back(argv[i]);
    }
    return checked(options, context);
}
