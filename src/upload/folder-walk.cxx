// SPDX-License-Identifier: GPL-2.0-or-later
// The media files in a folder and in its subfolders, in upload order.
#include "folder-walk.h"

#include "error-report.h"
#include "media-kind.h"
#include "terminal-text.h"

#include <glib/gi18n.h>
#include <glib/gstdio.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace {

// A folder by its device and inode: the same folder however it is reached.
using FolderId = std::pair<dev_t, ino_t>;

struct Entry {
    std::string path;
    bool folder;
};

struct DirCloser {
    void operator()(DIR *dir) const { closedir(dir); }
};

bool is_hidden(const char *name)
{
    return name[0] == '.';
}

bool is_media(const std::string &path)
{
    g_autofree char *mime_type = guess_mime_type(path.c_str());
    return upnp_class_for_mime_type(mime_type) != nullptr;
}

// The names in the folder but the hidden ones, in byte order; 0, or the
// errno of what stopped the reading. The folder is closed before any of its
// subfolders is opened, so the depth of a tree costs no descriptors.
int read_names(const std::string &path, std::vector<std::string> &names)
{
    std::unique_ptr<DIR, DirCloser> dir(opendir(path.c_str()));
    if (!dir)
        return errno;
    for (;;) {
        errno = 0;
        const dirent *entry = readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0)
                return errno;
            break;
        }
        if (!is_hidden(entry->d_name))
            names.emplace_back(entry->d_name);
    }
    std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
        return strcmp(a.c_str(), b.c_str()) < 0;
    });
    return 0;
}

enum class EntryKind { FILE, FOLDER, LEFT_OUT };

// What the entry is to the walk: a folder itself, not a link to one, is
// walked into; anything else is a file. An entry gone since it was listed
// is left out. 0, or the errno of an entry that cannot be looked at (a
// folder whose names can be read but not searched).
int entry_kind(const std::string &path, EntryKind &kind)
{
    GStatBuf status;
    if (g_lstat(path.c_str(), &status) != 0) {
        const int error = errno;
        if (error != ENOENT)
            return error;
        g_debug("Left out %s: gone", one_line_text(path.c_str()).c_str());
        kind = EntryKind::LEFT_OUT;
        return 0;
    }
    GStatBuf target;
    if (S_ISDIR(status.st_mode))
        kind = EntryKind::FOLDER;
    else if (S_ISLNK(status.st_mode) && g_stat(path.c_str(), &target) == 0 &&
             S_ISDIR(target.st_mode)) {
        g_debug("Left out %s: a link to a folder", one_line_text(path.c_str()).c_str());
        kind = EntryKind::LEFT_OUT;
    } else
        kind = EntryKind::FILE;
    return 0;
}

void report_skipped(const std::string &path, guint skipped)
{
    if (skipped == 0)
        return;
    // English says "files" even for one: scripts read the line in one form.
    // TRANSLATORS: the plural goes by the number of files skipped.
    report_error(ngettext("skipped %u files that are not media in %s",
                          "skipped %u files that are not media in %s", skipped),
                 skipped, one_line_text(path.c_str()).c_str());
}

class Walker {
public:
    FolderWalk result;

    void walk(const std::string &path)
    {
        GStatBuf status;
        if (g_stat(path.c_str(), &status) != 0) {
            unreadable(path, errno);
            return;
        }
        // A folder inside itself (a bind mount, say) is not walked again.
        const FolderId id{status.st_dev, status.st_ino};
        if (std::find(ancestors_.begin(), ancestors_.end(), id) != ancestors_.end())
            return;
        std::vector<Entry> entries;
        if (!read_entries(path, entries))
            return;
        ancestors_.push_back(id);
        for (const Entry &entry : entries)
            if (entry.folder)
                walk(entry.path);
            else
                result.files.push_back(entry.path);
        ancestors_.pop_back();
    }

private:
    // The folder's media files and subfolders; the rest is counted and said.
    bool read_entries(const std::string &path, std::vector<Entry> &entries)
    {
        std::vector<std::string> names;
        if (const int error = read_names(path, names); error != 0) {
            unreadable(path, error);
            return false;
        }
        guint skipped = 0;
        for (const std::string &name : names) {
            g_autofree char *child = g_build_filename(path.c_str(), name.c_str(), nullptr);
            EntryKind kind = EntryKind::LEFT_OUT;
            if (const int error = entry_kind(child, kind); error != 0) {
                unreadable(path, error);
                return false;
            }
            if (kind == EntryKind::FOLDER || (kind == EntryKind::FILE && is_media(child)))
                entries.push_back({child, kind == EntryKind::FOLDER});
            else if (kind == EntryKind::FILE)
                skipped++;
        }
        report_skipped(path, skipped);
        return true;
    }

    void unreadable(const std::string &path, int error)
    {
        report_error(_("Failed to read folder '%s': %s"), one_line_text(path.c_str()).c_str(),
                     g_strerror(error));
        result.unreadable_folders++;
    }

    std::vector<FolderId> ancestors_;
};

}  // namespace

FolderWalk walk_folder(const std::string &path)
{
    Walker walker;
    walker.walk(path);
    return std::move(walker.result);
}
