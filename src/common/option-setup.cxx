// SPDX-License-Identifier: GPL-2.0-or-later
// The command line of both programs: their option table with --version,
// parsed, and --version answered.
#include "option-setup.h"

#include "config.h"
#include "error-report.h"

#include <glib/gi18n.h>

#include <string_view>

GOptionContext *new_option_context(const char *parameter_string, const GOptionEntry *entries,
                                   gboolean *version)
{
    GOptionContext *context = g_option_context_new(parameter_string);
    g_option_context_set_translation_domain(context, GETTEXT_PACKAGE);
    g_option_context_add_main_entries(context, entries, GETTEXT_PACKAGE);
    // The group keeps a copy of the entries.
    const GOptionEntry version_entry[] = {
        {"version", 0, 0, G_OPTION_ARG_NONE, version, N_("Show the version"), nullptr},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };
    g_option_context_add_main_entries(context, version_entry, GETTEXT_PACKAGE);
    return context;
}

namespace {

// The default print handler, which converts to the console's charset, gets
// the readable text.
void readable_print_cb(const char *text)
{
    const std::string shown = readable_on_console(text);
    const GPrintFunc mine = g_set_print_handler(nullptr);
    g_print("%s", shown.c_str());
    g_set_print_handler(mine);
}

}  // namespace

bool parse_command_line(GOptionContext *context, int *argc, char ***argv)
{
    g_autoptr(GError) error = nullptr;
    // --help is printed (and the program ended) inside the parser.
    const GPrintFunc before = g_set_print_handler(readable_print_cb);
    const bool parsed = g_option_context_parse(context, argc, argv, &error) != 0;
    g_set_print_handler(before);
    if (parsed)
        return true;
    report_option_error(error);
    return false;
}

std::string readable_on_console(const char *text)
{
    std::string shown = text;
    const char *charset = nullptr;
    if (g_get_console_charset(&charset) != 0)
        return shown;
    constexpr std::string_view ELLIPSIS = "\u2026";
    for (std::size_t at = shown.find(ELLIPSIS); at != std::string::npos;
         at = shown.find(ELLIPSIS, at))
        shown.replace(at, ELLIPSIS.size(), "...");
    return shown;
}

void report_option_error(const GError *error)
{
    report_error(_("option parsing failed: %s. Try --help"), error->message);
}

bool version_answered(gboolean version)
{
    if (!version)
        return false;
    g_print("%s %s\n", g_get_prgname(), PACKAGE_VERSION);
    return true;
}
