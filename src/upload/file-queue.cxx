// SPDX-License-Identifier: GPL-2.0-or-later
// The files of an upload, in the order they go, and their counts: those
// named, those found in the folders named, and those not uploaded.
#include "file-queue.h"

#include "error-report.h"
#include "folder-walk.h"
#include "media-kind.h"
#include "terminal-text.h"

#include <glib/gi18n.h>

namespace {

// Relative arguments are resolved now, against the directory the user ran
// us in: the server needs an absolute address to fetch from.
std::string queued_path(const std::string &arg)
{
    if (g_path_is_absolute(arg.c_str()))
        return arg;
    g_autofree char *path = g_canonicalize_filename(arg.c_str(), nullptr);
    return path;
}

// A file named by itself shows as its name; one found in a folder named as
// its path from that folder on ("album/cd1/01.wav"), so that files of one
// name in different folders are told apart.
std::string shown_name_of(const std::string &path)
{
    g_autofree char *basename = g_path_get_basename(path.c_str());
    return basename;
}

std::string shown_name_below(const std::string &folder, const std::string &path)
{
    g_autofree char *top = g_path_get_basename(folder.c_str());
    g_autofree char *shown = g_build_filename(top, path.c_str() + folder.size(), nullptr);
    return shown;
}

// The folders of the shown name, the folder named first.
std::vector<std::string> folder_titles(const std::string &shown)
{
    g_autofree char *folders = g_path_get_dirname(shown.c_str());
    g_auto(GStrv) titles = g_strsplit(folders, G_DIR_SEPARATOR_S, -1);
    std::vector<std::string> found;
    for (char **title = titles; *title != nullptr; title++)
        if (**title != '\0')
            found.emplace_back(*title);
    return found;
}

}  // namespace

// Whether the file can be uploaded, as far as its kind and name tell; the
// reason is reported when not.
bool fit_for_upload(const std::string &path)
{
    if (!g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR)) {
        // A link found in a folder whose target is gone.
        if (g_file_test(path.c_str(), G_FILE_TEST_IS_SYMLINK) &&
            !g_file_test(path.c_str(), G_FILE_TEST_EXISTS))
            report_error(_("'%s' is a symbolic link that points nowhere"),
                         one_line_text(path.c_str()).c_str());
        else
            report_error(_("Given file path '%s' is not a regular file."),
                         one_line_text(path.c_str()).c_str());
        return false;
    }
    g_autofree char *mime_type = guess_mime_type(path.c_str());
    if (upnp_class_for_mime_type(mime_type) == nullptr) {
        report_error(_("Failed to guess UPnP class for file '%s'"),
                     one_line_text(path.c_str()).c_str());
        return false;
    }
    return true;
}

// Everything named is looked at before the server is searched, so that
// what cannot be uploaded is said first, and a run with nothing left asks
// nobody.
void FileQueue::fill(const std::vector<std::string> &named, bool recursive)
{
    for (const std::string &name : named) {
        if (!g_file_test(name.c_str(), G_FILE_TEST_EXISTS)) {
            report_error(_("File %s does not exist"), one_line_text(name.c_str()).c_str());
            not_uploaded_++;
            missing_++;
            continue;
        }
        if (g_file_test(name.c_str(), G_FILE_TEST_IS_DIR)) {
            add_folder(name, recursive);
            continue;
        }
        add_file(queued_path(name), nullptr);
    }
    // What is refused is counted as not uploaded already.
    planned_ = not_uploaded_ + files_.size();
}

void FileQueue::add_file(const std::string &path, const std::string *folder, std::size_t tree)
{
    if (!fit_for_upload(path)) {
        not_uploaded_++;
        return;
    }
    if (folder == nullptr) {
        files_.push_back({path, shown_name_of(path)});
        return;
    }
    std::string shown = shown_name_below(*folder, path);
    std::vector<std::string> folders = folder_titles(shown);
    files_.push_back({path, std::move(shown), std::move(folders), tree});
}

void FileQueue::add_folder(const std::string &named, bool recursive)
{
    if (!recursive) {
        report_error(_("'%s' is a folder; -r uploads the media files inside it"),
                     one_line_text(named.c_str()).c_str());
        not_uploaded_++;
        return;
    }
    // Without a trailing separator, the paths found start with it and a
    // separator.
    g_autofree char *canonical = g_canonicalize_filename(named.c_str(), nullptr);
    const std::string folder = canonical;
    FolderWalk walk = walk_folder(folder);
    const std::size_t tree = trees_++;
    for (const std::string &path : walk.files)
        add_file(path, &folder, tree);
    unread_folders_ += walk.unreadable_folders;
}

void FileQueue::file_over(bool uploaded)
{
    if (!uploaded)
        not_uploaded_++;
    current_++;
}

void FileQueue::give_up_left()
{
    not_uploaded_ += static_cast<guint>(files_.size() - current_);
    current_ = files_.size();
}
