// SPDX-License-Identifier: GPL-2.0-or-later
// The files of an upload, in the order they go, and their counts: those
// named, those found in the folders named, and those not uploaded.
#pragma once

#include <glib.h>

#include <cstddef>
#include <string>
#include <vector>

constexpr std::size_t NO_TREE = static_cast<std::size_t>(-1);

// A file to upload, and how its lines name it.
struct QueuedFile {
    std::string path;
    std::string shown;
    // For a file found in a folder named with -r: the titles of the folders
    // from that one down to the file's own, and which of the folders named
    // it is in (0 for the first).
    std::vector<std::string> folders{};
    std::size_t tree = NO_TREE;
};

class FileQueue {
public:
    // The files named, as absolute paths, with the media files of the
    // folders named when recursive; what does not exist or cannot be
    // uploaded is reported and counted as not uploaded.
    void fill(const std::vector<std::string> &named, bool recursive);

    const std::vector<QueuedFile> &files() const { return files_; }
    bool empty() const { return files_.empty(); }
    // None of the files named exists.
    bool all_missing(std::size_t named) const { return missing_ == named; }

    // Every file has been handled.
    bool over() const { return current_ >= files_.size(); }
    // The file in hand, or the next to start; only while not over.
    const QueuedFile &in_hand() const { return files_[current_]; }
    std::size_t in_hand_index() const { return current_; }
    // The file in hand is over, counted as not uploaded unless it was.
    void file_over(bool uploaded);
    // The file in hand and those after it count as not uploaded, once.
    void give_up_left();
    // Nothing of the run reached the server: every file planned counts as
    // not uploaded.
    void none_uploaded() { not_uploaded_ = static_cast<guint>(planned_); }

    // The files the run set out to upload: those named, and the media
    // files found in the folders named.
    std::size_t planned() const { return planned_; }
    guint not_uploaded() const { return not_uploaded_; }
    // Folders of the walk that could not be read.
    guint unread_folders() const { return unread_folders_; }

private:
    void add_file(const std::string &path, const std::string *folder, std::size_t tree = NO_TREE);
    void add_folder(const std::string &named, bool recursive);

    std::vector<QueuedFile> files_;
    std::size_t planned_ = 0;
    // The files named that do not exist.
    std::size_t missing_ = 0;
    // Folders named and walked.
    std::size_t trees_ = 0;
    guint unread_folders_ = 0;
    std::size_t current_ = 0;
    guint not_uploaded_ = 0;
};

// Whether the file can be uploaded, as far as its kind and name tell; the
// reason is reported when not.
bool fit_for_upload(const std::string &path);
