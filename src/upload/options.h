// SPDX-License-Identifier: GPL-2.0-or-later
// The command line of upnp-upload.
#pragma once

#include "exit-status.h"

#include <gio/gio.h>

#include <optional>
#include <string>
#include <vector>

constexpr gint DEFAULT_STALL_SECONDS = 60;

struct Options {
    gint search_timeout = 0;
    gint stall_timeout = DEFAULT_STALL_SECONDS;
    // nullptr when not given; owned.
    char *container_id = nullptr;
    char *item_title = nullptr;
    char *interface_name = nullptr;
    char *target_udn = nullptr;
    // -4 and -6: the one address family to use; both when neither.
    gboolean ipv4 = FALSE;
    gboolean ipv6 = FALSE;
    GSocketFamily family = G_SOCKET_FAMILY_INVALID;
    gboolean list = FALSE;
    // Folders named are walked for their media files.
    gboolean recursive = FALSE;
    // A file whose container holds an item of its title and size already
    // is not uploaded.
    gboolean skip_existing = FALSE;
    gboolean version = FALSE;
    // The words that are not options: the files named.
    std::vector<std::string> files;

    Options() = default;
    ~Options();
    Options(const Options &) = delete;
    Options &operator=(const Options &) = delete;
};

// Fills options from the command line. A status when the run ends here:
// the command line could not be parsed or is not a usable one (the reason
// is on standard error).
std::optional<ExitStatus> parse_options(int argc, char **argv, Options &options);
