// SPDX-License-Identifier: GPL-2.0-or-later
// The process's limit of open files.
#include "descriptor-limit.h"

#include <sys/resource.h>

// Reads and lifts the soft limit through getrlimit and setrlimit, keeping no copy, so each call
// asks the kernel afresh.
void raise_descriptor_limit()
{
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    // Going up to the hard limit needs no privilege.
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

std::size_t descriptor_limit()
{
    struct rlimit limit {};
    return getrlimit(RLIMIT_NOFILE, &limit) == 0 ? std::size_t(limit.rlim_cur) : 1024;
}
