// SPDX-License-Identifier: GPL-2.0-or-later
// upnp-upload: upload local media files to a UPnP MediaServer.
#include "descriptor-limit.h"
#include "listing.h"
#include "options.h"
#include "program.h"
#include "report.h"
#include "run.h"
#include "stop-signals.h"

int main(int argc, char **argv)
{
    // Before anything opens a descriptor: every connection to the file
    // server holds one.
    raise_descriptor_limit();
    set_up_program("upnp-upload");
    route_error_lines();

    Options options;
    if (const std::optional<ExitStatus> stop = parse_options(argc, argv, options))
        return static_cast<int>(*stop);
    // Ends as killed by the signal that stopped it, if one did.
    const auto ended = [](ExitStatus status, int stopped_by) {
        if (stopped_by != 0)
            end_as_killed_by(stopped_by);
        return static_cast<int>(status);
    };
    if (options.list) {
        Listing listing(options);
        const ExitStatus status = listing.execute();
        return ended(status, listing.stopped_by());
    }
    Run run(options);
    const ExitStatus status = run.execute();
    return ended(status, run.stopped_by());
}
