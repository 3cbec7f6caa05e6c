#include "uFunctions.h"

#include "uBuildInTable.h"
#include "uErrors.h"

namespace quillet {

void TFunction::SetName(std::string name) {
    name_ = std::move(name);
    collection_->index_.Invalidate();
}

void TFunction::SetArgc(int32_t argc) noexcept {
    if (IsBuildInFunction()) return;
    argc_ = argc < 0 ? 0 : argc;
}

TFunction& TFunctions::Add(const std::string& name, int32_t argc, bool isFixedArg) {
    auto item = std::make_shared<TFunction>(*this);
    item->name_ = name;
    item->isFixedArg_ = isFixedArg;
    item->SetArgc(argc);
    item->index_ = Count();
    TFunction& added = *item;
    items_.push_back(std::move(item));
    ++generation_;
    index_.Appended(name, added.index_);
    return added;
}

TFunction* TFunctions::Find(std::string_view name) {
    int32_t i = index_.Find(name, Count(), [this](int32_t k) -> std::string_view { return items_[static_cast<size_t>(k)]->name_; });
    return i < 0 ? nullptr : items_[static_cast<size_t>(i)].get();
}

TFunction& TFunctions::Function(int32_t index) {
    if (index < 0 || index >= Count()) ThrowListIndexError(index);
    return *items_[static_cast<size_t>(index)];
}

int32_t TFunctions::LoadBuildInFunction() {
    int32_t added = 0;
    for (int32_t row = 0; row < kBuildInCount; ++row) {
        const TFunctionDefine& define = kBuildInFunctions[static_cast<size_t>(row)];
        std::string name(define.Name);
        if (Find(name)) continue;
        // The count is stored while the declaration is still custom; from
        // the moment it carries its row, the count is fixed.
        Add(name, define.Argc, define.IsFixed).functionID_ = row;
        ++added;
    }
    return added;
}

void TFunctions::Delete(int32_t index) {
    if (index < 0 || index >= Count()) ThrowListIndexError(index);
    items_.erase(items_.begin() + index);
    ++generation_;
    for (size_t i = static_cast<size_t>(index); i < items_.size(); ++i) items_[i]->index_ = static_cast<int32_t>(i);
    index_.Invalidate();
}

void TFunctions::Clear() {
    items_.clear();
    ++generation_;
    index_.Invalidate();
}

}  // namespace quillet
