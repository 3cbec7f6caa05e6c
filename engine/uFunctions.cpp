/*
 * Keeps a collection's function declarations in one of two states: a pointer to a table shared by
 * the whole process, or a list of its own. Reads go to whichever is active, while Add, Delete,
 * Find and Function call Own() first, which copies the table into the list and drops the pointer.
 * Names resolve through the table's map while sharing and through index_ afterwards. Adding,
 * deleting, clearing or taking the table calls Changed(), which raises the generation and tells
 * the listener; copying and renaming do not.
 */
#include "uFunctions.h"

#include "uBuildInTable.h"
#include "uErrors.h"
#include "uPlatform.h"

namespace quillet {

// The built-in declarations every engine starts with, built once and never
// changed: their own collection pointer is null, so no setter can reach them.
struct TFunctions::TSharedTable {
    std::vector<TFunction> items;
    std::unordered_map<std::string, int32_t> first;  // folded name -> first position

    TSharedTable() {
        items.reserve(kBuildInCount);
        for (int32_t row = 0; row < kBuildInCount; ++row) {
            const TFunctionDefine& define = kBuildInFunctions[static_cast<size_t>(row)];
            std::string name(define.Name);
            // A row whose folded name is already present is skipped, so positions can fall behind
            // rows: if row 5 were a repeat, row 6 would sit at position 5 with functionID_ 6.
            if (!first.try_emplace(platform::FoldCase(name), static_cast<int32_t>(items.size())).second) continue;
            TFunction& f = items.emplace_back(TFunction());
            f.name_ = std::move(name);
            f.isFixedArg_ = define.IsFixed;
            f.argc_ = define.Argc < 0 ? 0 : define.Argc;
            f.functionID_ = row;
            f.index_ = static_cast<int32_t>(items.size()) - 1;
        }
    }
};

const TFunctions::TSharedTable& TFunctions::BuildInTable() {
    // Built on first use and kept until the program ends, so collections can hold a plain pointer
    // to it.
    static const TSharedTable table;
    return table;
}

// Leaves collection_ alone: the copy belongs to the collection it was constructed for, while a
// table row has none.
void TFunction::CopyFields(const TFunction& source) {
    argc_ = source.argc_;
    isFixedArg_ = source.isFixedArg_;
    name_ = source.name_;
    functionID_ = source.functionID_;
    index_ = source.index_;
}

// Positions, rows and names stay what they were: the generation too.
void TFunctions::Own() {
    if (!shared_) return;
    const TSharedTable& table = *shared_;
    std::vector<std::shared_ptr<TFunction>> items;
    items.reserve(table.items.size());
    for (const TFunction& f : table.items) {
        items.push_back(std::make_shared<TFunction>(*this));
        items.back()->CopyFields(f);
    }
    // The list is completed aside first, so an allocation that throws leaves the collection still
    // sharing.
    items_ = std::move(items);
    shared_ = nullptr;
    index_.Invalidate();
}

int32_t TFunctions::Count() const noexcept {
    return static_cast<int32_t>(shared_ ? shared_->items.size() : items_.size());
}

void TFunction::SetName(std::string name) {
    name_ = std::move(name);
    collection_->index_.Invalidate();
}

void TFunction::SetArgc(int32_t argc) noexcept {
    if (IsBuildInFunction()) return;
    argc_ = argc < 0 ? 0 : argc;
}

TFunction& TFunctions::Add(const std::string& name, int32_t argc, bool isFixedArg) {
    Own();
    auto item = std::make_shared<TFunction>(*this);
    item->name_ = name;
    item->isFixedArg_ = isFixedArg;
    // Takes effect because functionID_ is still -1 here; on a built-in the call would be ignored.
    item->SetArgc(argc);
    item->index_ = Count();
    TFunction& added = *item;
    items_.push_back(std::move(item));
    Changed();
    index_.Appended(name, added.index_);
    return added;
}

const TFunction* TFunctions::Lookup(std::string_view name) const {
    if (shared_) {
        auto it = shared_->first.find(platform::FoldCase(name));
        return it == shared_->first.end() ? nullptr : &shared_->items[static_cast<size_t>(it->second)];
    }
    int32_t i = index_.Find(name, Count(), [this](int32_t k) -> std::string_view { return items_[static_cast<size_t>(k)]->name_; });
    return i < 0 ? nullptr : items_[static_cast<size_t>(i)].get();
}

TFunction* TFunctions::Find(std::string_view name) {
    const TFunction* found = Lookup(name);
    if (!found) return nullptr;
    // The row found may lie in the shared table; its position is the same in the copy, where the
    // changeable declaration is fetched.
    const int32_t position = found->index_;
    Own();
    return items_[static_cast<size_t>(position)].get();
}

const TFunction& TFunctions::At(int32_t index) const {
    if (index < 0 || index >= Count()) ThrowListIndexError(index);
    return shared_ ? shared_->items[static_cast<size_t>(index)] : *items_[static_cast<size_t>(index)];
}

TFunction& TFunctions::Function(int32_t index) {
    if (index < 0 || index >= Count()) ThrowListIndexError(index);
    Own();
    return *items_[static_cast<size_t>(index)];
}

int32_t TFunctions::LoadBuildInFunction() {
    // An empty collection takes the shared table as it is: the same
    // declarations, in the same order, that entering them one by one gives.
    if (!shared_ && items_.empty()) {
        shared_ = &BuildInTable();
        Changed();
        index_.Invalidate();
        return Count();
    }
    int32_t added = 0;
    for (int32_t row = 0; row < kBuildInCount; ++row) {
        const TFunctionDefine& define = kBuildInFunctions[static_cast<size_t>(row)];
        std::string name(define.Name);
        // A client's function of the same name is kept and the built-in left out. While the table
        // is shared every name is found, so a repeated call adds nothing, copies nothing and
        // returns 0.
        if (Lookup(name)) continue;
        // The count is stored while the declaration is still custom; from
        // the moment it carries its row, the count is fixed.
        Add(name, define.Argc, define.IsFixed).functionID_ = row;
        ++added;
    }
    return added;
}

void TFunctions::Delete(int32_t index) {
    if (index < 0 || index >= Count()) ThrowListIndexError(index);
    Own();
    items_.erase(items_.begin() + index);
    Changed();
    // Later declarations moved down one: after deleting position 1 of 4, the former 2 and 3 become
    // 1 and 2.
    for (size_t i = static_cast<size_t>(index); i < items_.size(); ++i) items_[i]->index_ = static_cast<int32_t>(i);
    index_.Invalidate();
}

void TFunctions::Clear() {
    // No copy is needed to empty the collection, and LoadBuildInFunction can then share the table
    // again.
    shared_ = nullptr;
    items_.clear();
    Changed();
    index_.Invalidate();
}

}  // namespace quillet
