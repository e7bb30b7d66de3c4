// SPDX-License-Identifier: GPL-2.0-or-later
// What the server's containers hold, read once per run.
#include "container-index.h"

#include "container-search.h"
#include "didl.h"
#include "error-report.h"
#include "terminal-text.h"

#include <glib/gi18n.h>

#include <algorithm>
#include <utility>

// Browses a container page by page and caches the wanted children under the container's id. read
// answers from the cache or starts browse_page; page_answered collects each page into partial_ and
// either asks for the next one or ends in read_over, which stores the result and calls the reader.
// The members describing the current read are shared by these steps, so a second read must not
// start before the first has ended.
const std::string *ContainerContents::container(const std::string &title) const
{
    auto found = containers_.find(title);
    return found != containers_.end() ? &found->second : nullptr;
}

bool ContainerContents::holds_item(const std::string &title, guint64 size) const
{
    // Several items may share a title, so any of their sizes will do; an item that stated no size
    // never matches.
    auto found = item_sizes_.find(title);
    return found != item_sizes_.end() &&
           std::find(found->second.begin(), found->second.end(), size) != found->second.end();
}

void ContainerContents::add_container(const std::string &title, const std::string &id)
{
    // emplace leaves an existing entry alone, which is why the first container of a title wins.
    containers_.emplace(title, id);
}

void ContainerContents::add_item(const std::string &title, std::vector<guint64> sizes)
{
    std::vector<guint64> &known = item_sizes_[title];
    known.insert(known.end(), sizes.begin(), sizes.end());
}

// calls_ is the last member and so is destroyed first, while the members that page_answered uses
// still exist.
ContainerIndex::~ContainerIndex() = default;

void ContainerIndex::read(GUPnPServiceProxy *cds, const std::string &id, Done done)
{
    // A failed read is cached too: it gives nullptr again without a new Browse. On a hit done runs
    // before read returns.
    auto found = read_.find(id);
    if (found != read_.end()) {
        done(found->second ? &*found->second : nullptr);
        return;
    }
    reading_ = id;
    partial_ = ContainerContents{};
    children_read_ = 0;
    pages_read_ = 0;
    next_index_ = 0;
    done_ = std::move(done);
    // The reference keeps the proxy alive between pages; read_over drops it.
    cds_.reset(GUPNP_SERVICE_PROXY(g_object_ref(cds)));
    browse_page();
}

ContainerContents &ContainerIndex::add_empty(const std::string &id)
{
    // Whatever was cached for this id, a failure included, is replaced, so a later read finds the
    // empty contents and sends no Browse.
    made_.insert(id);
    std::optional<ContainerContents> &contents = read_[id];
    contents.emplace();
    return *contents;
}

ContainerContents *ContainerIndex::known(const std::string &id)
{
    // Gives nullptr both for a container not yet read and for one whose reading failed.
    auto found = read_.find(id);
    return found != read_.end() && found->second ? &*found->second : nullptr;
}

void ContainerIndex::browse_page()
{
    send_action(cds_.get(), "Browse", browse_arguments(reading_, next_index_, BROWSE_PAGE_SIZE),
                AnswerSubject{"", one_line_text(reading_.c_str())}, calls_.cancellable(),
                [this](const SoapAnswer *answer, GError **error) { page_answered(answer, error); });
}

void ContainerIndex::page_answered(const SoapAnswer *answer, GError **error)
{
    const char *didl = browse_result(answer, error);
    if (didl == nullptr) {
        report_browse_failure(reading_, *error);
        read_over(false);
        return;
    }
    g_autoptr(GError) parse_error = nullptr;
    ChildrenPage page = children_page_from_didl(didl, &parse_error);
    if (parse_error != nullptr) {
        report_error(_("Failed to parse result DIDL from MediaServer: %s"),
                     one_line_text(parse_error->message).c_str());
        read_over(false);
        return;
    }
    // Children that are skipped here still count in held below, because the next index is a
    // position among all the server's children.
    for (const ContainerEntry &container : page.containers)
        if (container.has_id && wanted_.count(container.title) != 0)
            partial_.add_container(container.title, container.id);
    for (ItemEntry &item : page.items)
        if (wanted_.count(item.title) != 0)
            partial_.add_item(item.title, std::move(item.sizes));

    // What the page held, not what it claims, moves the next page on: a
    // server may answer with fewer children than asked for, or more.
    const auto held = static_cast<guint>(page.containers.size() + page.items.size());
    children_read_ += held;
    pages_read_++;
    const guint total = browse_count(answer->value("TotalMatches"));
    next_index_ += held;
    // A total of 0 counts as unknown, and then a page shorter than 500 is the last. With a total
    // of 1200, pages of 500, 500 and 200 end at index 1200, and a short page before that does not
    // end the read. An empty page always ends it, since the index would no longer move.
    const bool all_read = held == 0 || (total != 0 && next_index_ >= total) ||
                          (total == 0 && held < BROWSE_PAGE_SIZE);
    if (all_read) {
        read_over(true);
        return;
    }
    // Checked after all_read, so a container that ends exactly at a limit gives no message. 1000
    // pages of 5 children stop at 5000, hence the message gives the count read. What was found so
    // far is kept as a successful read.
    if (children_read_ >= INDEX_MAX_CHILDREN || pages_read_ >= INDEX_MAX_PAGES) {
        report_error(_("Container '%s' holds more than %u children; only the first %u are looked "
                       "at"),
                     one_line_text(reading_.c_str()).c_str(), children_read_, children_read_);
        read_over(true);
        return;
    }
    browse_page();
}

void ContainerIndex::read_over(bool whole)
{
    // The entry is made even on failure, which is what stops read from trying again.
    std::optional<ContainerContents> &stored = read_[reading_];
    if (whole)
        stored = std::exchange(partial_, ContainerContents{});
    else
        stored.reset();
    cds_.reset();
    // done may start the next read, which sets done_ and the other members anew, so they are
    // released first and not touched afterwards. stored stays valid because adding to a std::map
    // does not move its entries.
    Done done = std::exchange(done_, nullptr);
    done(stored ? &*stored : nullptr);
}
