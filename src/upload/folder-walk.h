// SPDX-License-Identifier: GPL-2.0-or-later
// The media files in a folder and in its subfolders, in upload order.
#pragma once

#include <glib.h>

#include <string>
#include <vector>

struct FolderWalk {
    // Paths under the folder, in the order they are uploaded.
    std::vector<std::string> files;
    // Folders that could not be read, each reported as it was met.
    guint unreadable_folders = 0;
};

// Walks the folder depth first: the entries of each folder sorted by the
// bytes of their names, a subfolder walked at its place among them. Hidden
// entries (names starting with '.') are left out, and so are symbolic links
// to folders, so no walk loops; a link to a file counts as that file. Files
// that are not media by their name are not taken: one line per folder says
// how many it had. A folder that cannot be read is one error line, and the
// walk goes on with the rest.
FolderWalk walk_folder(const std::string &path);
