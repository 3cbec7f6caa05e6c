/*
 * Stores named values and decides which variable holds the value that several of one name share.
 * An assignment goes to the target's resolution, is converted there by Stored, refreshes the
 * in-place state and ends by telling the listener. Adding, deleting, clearing and copying change
 * the list first and then call MembershipChanged, which drops cached resolutions as needed; the
 * next access finds them again through Find.
 */
#include "uVariables.h"

namespace quillet {

// ---- TVariable ----

void TVariable::SetName(std::string name) {
    name_ = std::move(name);
    collection_->index_.Invalidate();
    // Cached resolutions stay as they are for now; this flag makes even a following append, which
    // would otherwise keep them, drop them.
    collection_->renamed_ = true;
}

// The slow path of Resolution. An empty name is never looked up, so unnamed variables don't share
// a value.
TVariable& TVariable::Resolve() {
    TVariable* r = this;
    if (!name_.empty()) {
        if (TVariable* found = collection_->Find(name_)) r = found;
    }
    // Once off the list, a variable must cache nothing: MembershipChanged walks only the listed
    // items and could not drop its pointer later.
    if (listed_) {
        resolved_ = r;
        UpdateInPlace();
    }
    return *r;
}

Variant TVariable::Value() const { return ValueRef(); }

void TVariable::SetValue(const Variant& value) {
    TVariable& target = Resolution();
    TVariables& collection = *target.collection_;
    const uint16_t kind = value.VType();
    if (kind == target.value_.VType() && (kind == varDouble || kind == varInteger)) {
        target.value_.AssignPlain(value);  // the same kind, assigned before and after
    } else {
        // Convert first: a failed conversion changes nothing and notifies nobody.
        Variant stored = TVariables::Stored(value);
        // Read before the store below, since value may refer to the target's own value. The state
        // can change while the kind stays: a Dispatch with an empty pointer replaced by one with
        // an object.
        const bool unassigned = value.IsUnassigned();
        const bool kindChanged = stored.VType() != target.value_.VType() || unassigned != target.unassigned_;
        target.unassigned_ = unassigned;
        target.value_ = std::move(stored);
        if (kindChanged) collection.KindsChanged();
    }
    target.UpdateInPlace();
    // Last, so that a handler sees the finished assignment.
    collection.Assigned();
}

int32_t TVariable::AsInteger() const { return IsNull() ? 0 : VarToInt32(ValueRef()); }
int64_t TVariable::AsInt64() const { return IsNull() ? 0 : VarToInt64(ValueRef()); }
double TVariable::AsFloat() const { return IsNull() ? 0.0 : VarToDouble(ValueRef()); }
int64_t TVariable::AsCurrency() const { return IsNull() ? 0 : VarToCurrencyRaw(ValueRef()); }
bool TVariable::AsBoolean() const { return IsNull() ? false : VarToBoolean(ValueRef()); }

// ---- TVariables ----

Variant TVariables::Stored(const Variant& value) {
    // Kinds that fit 32 signed bits become Integer; LongWord becomes Double because 4294967295
    // would not fit.
    switch (value.VType()) {
        case varSmallint:
        case varInteger:
        case varShortInt:
        case varByte:
        case varWord: return Variant(VarToInt32(value));
        case varSingle:
        case varDouble:
        case varLongWord:
        case varOleStr:
        case varString: return Variant(VarToDouble(value));
        default: return value;  // Currency, Boolean, Int64 and the rest keep their kind
    }
}


TVariable& TVariables::Add(const std::string& name) {
    auto item = std::make_shared<TVariable>(*this);
    item->name_ = name;
    item->index_ = Count();
    TVariable& added = *item;
    items_.push_back(std::move(item));
    index_.Appended(name, added.index_);
    MembershipChanged(true);
    // Goes through the resolution: under a name already listed, the Null lands in the first
    // variable's value.
    added.SetValue(Variant::Null());
    return added;
}

TVariable* TVariables::Find(std::string_view name) {
    int32_t i = index_.Find(name, Count(), [this](int32_t k) -> std::string_view { return items_[static_cast<size_t>(k)]->name_; });
    return i < 0 ? nullptr : items_[static_cast<size_t>(i)].get();
}

void TVariables::Delete(int32_t index) {
    if (index < 0 || index >= Count()) ThrowListIndexError(index);
    Unlist(*items_[static_cast<size_t>(index)]);
    items_.erase(items_.begin() + index);
    // Members after the gap move down one, and Shared finds a member by this index.
    for (size_t i = static_cast<size_t>(index); i < items_.size(); ++i) items_[i]->index_ = static_cast<int32_t>(i);
    index_.Invalidate();
    MembershipChanged(false);
}

void TVariables::Clear() {
    for (const auto& item : items_) Unlist(*item);
    items_.clear();
    index_.Invalidate();
    MembershipChanged(false);
}

void TVariables::CopyFrom(const TVariables& source) {
    // Snapshot first: the source may be this collection, and handlers run below.
    struct TCopy {
        std::string name;
        bool isNull;
        Variant value;
    };
    std::vector<TCopy> copies;
    copies.reserve(source.items_.size());
    // Takes each variable's own state and value, not its resolution's.
    for (const auto& v : source.items_) copies.push_back({v->name_, v->IsNull(), v->value_});

    for (const auto& item : items_) Unlist(*item);
    items_.clear();
    index_.Invalidate();
    std::vector<TVariable*> assigned;
    for (auto& c : copies) {
        auto item = std::make_shared<TVariable>(*this);
        item->index_ = Count();
        if (!c.isNull) {
            // Converted as an assignment would, without notifying yet.
            item->value_ = Stored(c.value);
            item->unassigned_ = c.value.IsUnassigned();
            assigned.push_back(item.get());
        }
        item->name_ = std::move(c.name);
        items_.push_back(std::move(item));
    }
    MembershipChanged(false);
    if (!assigned.empty()) {
        // Only the count of assigned is used below, so a handler may change the list meanwhile.
        valuesChanged_ = true;
        // One notification per assigned copy, as if each had been assigned.
        for (size_t i = 0; i < assigned.size(); ++i) Notify();
    }
}

}  // namespace quillet
