// upnp-upload: upload local media files to a UPnP MediaServer.
#include "options.h"
#include "run.h"

#include <clocale>
#include <memory>

int main(int argc, char **argv)
{
    // Names and messages are shown in the user's charset.
    setlocale(LC_ALL, "");

    auto options = std::make_unique<Options>();
    if (const std::optional<ExitStatus> stop = parse_options(argc, argv, *options))
        return static_cast<int>(*stop);
    Run run(std::move(options));
    return static_cast<int>(run.execute());
}
