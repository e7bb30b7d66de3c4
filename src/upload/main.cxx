// SPDX-License-Identifier: GPL-2.0-or-later
// upnp-upload: upload local media files to a UPnP MediaServer.
#include "config.h"
#include "options.h"
#include "run.h"

#include <glib/gi18n.h>

#include <clocale>
#include <memory>

namespace {

// Messages in the user's language and charset. Numbers stay as in C: no
// line a script reads may change with the locale.
void set_up_translations()
{
    setlocale(LC_ALL, "");
    setlocale(LC_NUMERIC, "C");
    bindtextdomain(GETTEXT_PACKAGE, LOCALEDIR);
    bind_textdomain_codeset(GETTEXT_PACKAGE, "UTF-8");
    textdomain(GETTEXT_PACKAGE);
}

} // namespace

int main(int argc, char **argv)
{
    set_up_translations();

    auto options = std::make_unique<Options>();
    if (const std::optional<ExitStatus> stop = parse_options(argc, argv, *options))
        return static_cast<int>(*stop);
    Run run(std::move(options));
    return static_cast<int>(run.execute());
}
