// SPDX-License-Identifier: GPL-2.0-or-later
// The process's limit of open files.
#pragma once

#include <cstddef>

// Raises the soft limit of open files to the hard one: each connection to
// a program's HTTP server holds a descriptor, and so does each of its own
// requests. Call it before anything opens one.
void raise_descriptor_limit();

// The soft limit of open files now (1024 when it cannot be read).
std::size_t descriptor_limit();
