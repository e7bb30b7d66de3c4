// SPDX-License-Identifier: GPL-2.0-or-later
// upnp-upload: upload local media files to a UPnP MediaServer.
#include "options.h"
#include "run.h"
#include "translations.h"

#include <memory>

int main(int argc, char **argv)
{
    set_up_translations();

    auto options = std::make_unique<Options>();
    if (const std::optional<ExitStatus> stop = parse_options(argc, argv, *options))
        return static_cast<int>(*stop);
    Run run(std::move(options));
    return static_cast<int>(run.execute());
}
