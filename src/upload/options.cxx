#include "options.h"

#include "help-text.h"
#include "report.h"

namespace {

std::optional<ExitStatus> usage_error(const char *message)
{
    report_error("%s", message);
    return ExitStatus::USAGE;
}

std::optional<ExitStatus> checked(const Options &options, GOptionContext *context)
{
    if (options.search_timeout < 0)
        return usage_error("--search-timeout must be 0 or more seconds");
    if (options.stall_timeout < 0)
        return usage_error("--stall-timeout must be 0 or more seconds");
    if (options.list) {
        if (!options.files.empty())
            return usage_error("--list takes no files");
        return std::nullopt;
    }
    if (options.files.empty()) {
        // Called without work: the help, on standard error as it is no answer
        // to --help.
        g_autofree char *help = g_option_context_get_help(context, TRUE, nullptr);
        g_printerr("%s\n", help);
        return ExitStatus::USAGE;
    }
    if (options.target_udn == nullptr)
        return usage_error("Please provide UDN for the target server");
    return std::nullopt;
}

} // namespace

Options::~Options()
{
    for (char *text : {container_id, item_title, interface_name, target_udn})
        g_free(text);
}

std::optional<ExitStatus> parse_options(int argc, char **argv, Options &options)
{
    const GOptionEntry entries[] = {
        {"search-timeout", 't', 0, G_OPTION_ARG_INT, &options.search_timeout, "Search Timeout", "seconds"},
        {"container-id", 'c', 0, G_OPTION_ARG_STRING, &options.container_id, "Destination Container ID",
         "CONTAINER_ID"},
        {"title", 'i', 0, G_OPTION_ARG_STRING, &options.item_title, "Title for item", "TITLE"},
        {"interface", 'e', 0, G_OPTION_ARG_STRING, &options.interface_name,
         "Network interface to search MediaServer on", "INTERFACE"},
        {"udn", 'u', 0, G_OPTION_ARG_STRING, &options.target_udn, "UDN of the device to upload to", "UDN"},
        {"list", 'l', 0, G_OPTION_ARG_NONE, &options.list, "List MediaServers, or with --udn the folders of one",
         nullptr},
        {"stall-timeout", 0, 0, G_OPTION_ARG_INT, &options.stall_timeout,
         "Give up a transfer that makes no progress for this long (default 60, 0: never)", "SECONDS"},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };
    g_autoptr(GOptionContext) context = g_option_context_new("FILE… - Upload files to UPnP MediaServer");
    g_option_context_add_main_entries(context, entries, "quillmesh");
    g_option_context_set_summary(context, HELP_SUMMARY);
    g_option_context_set_description(context, HELP_DESCRIPTION);

    g_autoptr(GError) error = nullptr;
    if (!g_option_context_parse(context, &argc, &argv, &error)) {
        report_error("option parsing failed: %s", error->message);
        return ExitStatus::BAD_COMMAND_LINE;
    }
    for (int i = 1; i < argc; i++)
        options.files.emplace_back(argv[i]);
    return checked(options, context);
}
