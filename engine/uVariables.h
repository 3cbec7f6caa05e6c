// The engine's variables: an ordered collection of named values, looked up
// without regard to case; several variables of one name share the first's value.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "uNameIndex.h"
#include "uPositionIterator.h"
#include "uValues.h"

namespace quillet {

class TFormion;
class TVariables;

class TVariable {
public:
    explicit TVariable(TVariables& collection) : collection_(&collection) {}

    const std::string& Name() const noexcept { return name_; }
    // A plain field: validates nothing and keeps every cached resolution.
    void SetName(std::string name);

    // A copy of the value stored in this variable's resolution.
    Variant Value() const;
    inline const Variant& ValueRef() const;
    // Assignment: converts by kind, marks the collection changed and notifies.
    void SetValue(const Variant& value);
    // This variable's own state, not its resolution's.
    bool IsNull() const noexcept { return unassigned_ || value_.IsUnassigned(); }
    // This variable's own state is an assigned Double, found at DoubleSlot()
    // (the fast lane reads it in place; the address is the variable's for life).
    bool HoldsDouble() const noexcept { return !unassigned_ && value_.VType() == varDouble; }
    const double* DoubleSlot() const noexcept { return value_.DoubleSlot(); }
    int32_t Index() const noexcept { return index_; }
    TVariables& Collection() const noexcept { return *collection_; }

    int32_t AsInteger() const;
    int64_t AsInt64() const;
    double AsFloat() const;
    int64_t AsCurrency() const;  // amount times 10,000
    bool AsBoolean() const;
    void SetAsInteger(int32_t v) { SetValue(Variant(v)); }
    void SetAsInt64(int64_t v) { SetValue(Variant(v)); }
    inline void SetAsFloat(double v);
    void SetAsCurrency(int64_t raw) { SetValue(Variant::CurrencyRaw(raw)); }
    void SetAsBoolean(bool v) { SetValue(Variant(v)); }

    // The variable whose value this one shares (itself unless an earlier
    // variable bears its name); cached until the next membership change.
    inline TVariable& Resolution();

private:
    friend class TVariables;
    TVariable& Resolve();
    TVariables* collection_;
    TVariable* resolved_ = nullptr;
    uint64_t resolvedGeneration_ = 0;
    Variant value_;
    bool unassigned_ = true;
    std::string name_;
    int32_t index_ = 0;
};

class TVariables {
public:
    explicit TVariables(TFormion* owner = nullptr) : owner_(owner) {}
    TVariables(const TVariables&) = delete;
    TVariables& operator=(const TVariables&) = delete;

    TVariable& Add(const std::string& name);
    TVariable* Find(std::string_view name);
    // The resolution of the variable at index.
    TVariable& Variable(int32_t index) { return Item(index).Resolution(); }
    // The variable at index itself.
    TVariable& Item(int32_t index) {
        if (index < 0 || index >= Count()) ThrowListIndexError(index);
        return *items_[static_cast<size_t>(index)];
    }
    const TVariable& Item(int32_t index) const { return const_cast<TVariables*>(this)->Item(index); }
    // Range-for walks the variables themselves (Item), not their resolutions.
    using iterator = TPositionIterator<TVariables, static_cast<TVariable& (TVariables::*)(int32_t)>(&TVariables::Item)>;
    using const_iterator =
        TPositionIterator<const TVariables,
                          static_cast<const TVariable& (TVariables::*)(int32_t) const>(&TVariables::Item)>;
    iterator begin() noexcept { return iterator(*this); }
    const_iterator begin() const noexcept { return const_iterator(*this); }
    TPositionEnd end() const noexcept { return {}; }
    // Shared ownership of a member, for observers outside the engine that must
    // learn when it is deleted (through a weak_ptr) without keeping it listed.
    std::shared_ptr<TVariable> Shared(const TVariable& member) const {
        return items_.at(static_cast<size_t>(member.index_));
    }
    int32_t Count() const noexcept { return static_cast<int32_t>(items_.size()); }
    void Delete(int32_t index);
    void Clear();
    void CopyFrom(const TVariables& source);

    bool ValuesChanged() const noexcept { return valuesChanged_; }
    void SetValuesChanged(bool v) noexcept { valuesChanged_ = v; }
    TFormion* Owner() const noexcept { return owner_; }
    uint64_t MembershipGeneration() const noexcept { return generation_; }
    // Bumped whenever a member may have stopped holding an assigned Double
    // (and by every membership change), so a reader of Doubles in place
    // checks the kinds again only then.
    uint64_t KindGeneration() const noexcept { return kindGeneration_; }

private:
    friend class TVariable;
    void MembershipChanged() noexcept {
        ++generation_;
        ++kindGeneration_;
    }
    inline void Notify();
    static Variant Stored(const Variant& value);

    TFormion* owner_;
    std::vector<std::shared_ptr<TVariable>> items_;
    bool valuesChanged_ = false;
    uint64_t generation_ = 1;
    uint64_t kindGeneration_ = 1;
    TNameIndex index_;
};

inline TVariable& TVariable::Resolution() {
    if (resolved_ && resolvedGeneration_ == collection_->generation_) return *resolved_;
    return Resolve();
}

// The common assignment of a Double, without building a value first.
inline void TVariable::SetAsFloat(double v) {
    TVariable& target = Resolution();
    if (target.value_.VType() != varDouble && Variant::NeedsHeap(target.value_.VType())) return SetValue(Variant(v));
    target.unassigned_ = false;
    target.value_.SetDoublePlain(v);
    target.collection_->valuesChanged_ = true;
    target.collection_->Notify();
}

inline const Variant& TVariable::ValueRef() const { return const_cast<TVariable*>(this)->Resolution().value_; }

}  // namespace quillet

// TVariables::Notify, inline for the assignment's fast path, needs the engine.
#include "uFormion.h"
