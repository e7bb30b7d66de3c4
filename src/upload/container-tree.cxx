// SPDX-License-Identifier: GPL-2.0-or-later
// The folders of a tree uploaded with -r as containers of the same titles
// on the server.
#include "container-tree.h"

#include "container-search.h"
#include "destination-choice.h"
#include "error-report.h"
#include "terminal-text.h"

#include <glib/gi18n.h>

#include <utility>

namespace {

// Finds or makes the container for a path of folder titles below a destination. settle comes
// first: it reads the destination's metadata and keeps in classes_ the class of container to make
// there. find then walks the titles, with next_level, level_read, create and created advancing
// parent_ and level_ until found hands over the result. Only one settle and one find can be in
// hand at a time, as each has a single callback slot. The classes are tried in the order of this
// array; as literals they outlive the pointers kept in classes_.
constexpr const char *CONTAINER_CLASSES[] = {"object.container.storageFolder", "object.container"};

// The id comes from the first container in Result that has one, else from ObjectID. A parse error
// is not reported here; when neither gives an id, the empty string makes created report the
// failure.
std::string container_id_from_answer(const SoapAnswer &answer)
{
    if (const char *didl = answer.value("Result")) {
        g_autoptr(GError) error = nullptr;
        for (const ContainerEntry &entry : containers_from_didl(didl, &error))
            if (entry.has_id && !entry.id.empty())
                return entry.id;
    }
    const char *object_id = answer.value("ObjectID");
    return object_id != nullptr ? object_id : "";
}

}  // namespace

const char *container_class_for(const ContainerEntry &destination)
{
    // For a destination that takes new items, a lone createClass of object.container without
    // derived classes fails the first test and passes the second; with no createClass at all, the
    // first class is chosen.
    for (const char *upnp_class : CONTAINER_CLASSES)
        if (takes_item_of_class(destination, upnp_class))
            return upnp_class;
    return nullptr;
}

// calls_ is declared last and so destroyed first, while the callbacks and the lookup state still
// exist.
ContainerTree::~ContainerTree() = default;

void ContainerTree::settle(GUPnPServiceProxy *cds, const std::string &destination, Settled done)
{
    auto known = classes_.find(destination);
    if (known != classes_.end()) {
        done(known->second);
        return;
    }
    settled_ = std::move(done);
    // The server picks a folder for each file: there is none to look into.
    if (destination == ANY_CONTAINER_ID) {
        settled(destination, nullptr);
        return;
    }
    send_action(cds, "Browse",
                {{"ObjectID", destination},
                 {"BrowseFlag", "BrowseMetadata"},
                 {"Filter", "*"},
                 {"StartingIndex", "0"},
                 {"RequestedCount", "0"},
                 {"SortCriteria", ""}},
                AnswerSubject{"", one_line_text(destination.c_str())}, calls_.cancellable(),
                [this, destination](const SoapAnswer *answer, GError **error) {
                    metadata_read(destination, answer, error);
                });
}

const char *ContainerTree::settled_class(const std::string &destination) const
{
    auto known = classes_.find(destination);
    return known != classes_.end() ? known->second : nullptr;
}

void ContainerTree::metadata_read(const std::string &destination, const SoapAnswer *answer,
                                  GError **error)
{
    const char *didl = browse_result(answer, error);
    std::vector<ContainerEntry> found;
    if (didl != nullptr)
        found = containers_from_didl(didl, error);
    if (*error == nullptr && found.empty())
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA,
                            _("the MediaServer did not describe it as a container"));
    // A failed read is settled too, as taking no containers, so the destination is not browsed
    // again.
    if (*error != nullptr) {
        report_browse_failure(destination, *error);
        settled(destination, nullptr);
        return;
    }
    settled(destination, container_class_for(found.front()));
}

void ContainerTree::settled(const std::string &destination, const char *container_class)
{
    // The class is stored before the callback runs, so that the callback can go straight on to
    // find, which needs the entry.
    classes_.emplace(destination, container_class);
    if (container_class == nullptr)
        report_error(_("Container '%s' takes no containers; the files of the folders go into it "
                       "side by side"),
                     one_line_text(destination.c_str()).c_str());
    std::exchange(settled_, nullptr)(container_class);
}

void ContainerTree::find(GUPnPServiceProxy *cds, const std::string &destination,
                         std::vector<std::string> titles, Found done)
{
    cds_.reset(GUPNP_SERVICE_PROXY(g_object_ref(cds)));
    // The destination must have been settled: at throws when it has no entry.
    class_ = classes_.at(destination);
    parent_ = destination;
    titles_.clear();
    // As the server was told them, and shows them.
    for (const std::string &title : titles)
        titles_.push_back(xml_text(title.c_str()));
    level_ = 0;
    found_ = std::move(done);
    next_level();
}

void ContainerTree::next_level()
{
    // With titles "a" and "b" below "0": "a" found as "7" makes parent_ "7" and level_ 1, "b"
    // found as "9" makes them "9" and 2. That equals the number of titles, so "9" is the result.
    // Without titles the destination itself is.
    if (level_ == titles_.size()) {
        found(&parent_);
        return;
    }
    // A parent and title that failed before end the lookup without another call or message, so the
    // many files of one folder do not repeat the failure.
    if (failed_.count({parent_, titles_[level_]}) != 0) {
        found(nullptr);
        return;
    }
    index_.read(cds_.get(), parent_, [this](ContainerContents *contents) { level_read(contents); });
}

void ContainerTree::level_read(ContainerContents *contents)
{
    if (contents == nullptr) {
        failed_.insert({parent_, titles_[level_]});
        found(nullptr);
        return;
    }
    if (const std::string *id = contents->container(titles_[level_])) {
        parent_ = *id;
        level_++;
        next_level();
        return;
    }
    create();
}

void ContainerTree::create()
{
    const std::string &title = titles_[level_];
    g_autofree char *didl = container_document(title.c_str(), parent_.c_str(), class_);
    if (didl == nullptr) {
        failed_.insert({parent_, title});
        found(nullptr);
        return;
    }
    send_action(cds_.get(), "CreateObject", {{"ContainerID", parent_}, {"Elements", didl}},
                AnswerSubject{one_line_text(title.c_str()), ""}, calls_.cancellable(),
                [this](const SoapAnswer *answer, GError **error) { created(answer, error); });
}

void ContainerTree::created(const SoapAnswer *answer, GError **error)
{
    const std::string &title = titles_[level_];
    const std::string id = answer != nullptr ? container_id_from_answer(*answer) : "";
    if (*error == nullptr && id.empty())
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA,
                            _("the MediaServer named no new container"));
    if (*error != nullptr) {
        if (!report_bound_passed(*error))
            report_error(_("CreateObject for folder '%s' in container '%s' failed: %s"),
                         one_line_text(title.c_str()).c_str(),
                         one_line_text(parent_.c_str()).c_str(),
                         one_line_text((*error)->message).c_str());
        // Only an error the service itself returned counts as a refusal; a failure to reach it
        // does not.
        if ((*error)->domain == GUPNP_CONTROL_ERROR)
            refusal_ = Refusal{parent_, (*error)->message};
        failed_.insert({parent_, title});
        found(nullptr);
        return;
    }
    // The new container is entered under its old parent before parent_ moves on to it, so that a
    // later lookup of the same title can use it instead of making a second one.
    if (ContainerContents *parent = index_.known(parent_))
        parent->add_container(title, id);
    index_.add_empty(id);
    parent_ = id;
    level_++;
    next_level();
}

// id may point at parent_, so the callback must use or copy it before it starts another find. The
// slot is emptied before the call, which leaves it free for that find.
void ContainerTree::found(const std::string *id)
{
    cds_.reset();
    std::exchange(found_, nullptr)(id);
}
