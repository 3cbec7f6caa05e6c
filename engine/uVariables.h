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
    // This variable's own state is a Double (found at DoubleSlot()) or an
    // Integer (at IntegerSlot()); either is always assigned. The lanes
    // read them in place: the addresses are the variable's for life.
    bool HoldsDouble() const noexcept { return value_.VType() == varDouble; }
    bool HoldsInteger() const noexcept { return value_.VType() == varInteger; }
    const double* DoubleSlot() const noexcept { return value_.DoubleSlot(); }
    const int32_t* IntegerSlot() const noexcept { return value_.IntegerSlot(); }
    int32_t Index() const noexcept { return index_; }
    TVariables& Collection() const noexcept { return *collection_; }

    int32_t AsInteger() const;
    int64_t AsInt64() const;
    double AsFloat() const;
    int64_t AsCurrency() const;  // amount times 10,000
    bool AsBoolean() const;
    inline void SetAsInteger(int32_t v);
    void SetAsInt64(int64_t v) { SetValue(Variant(v)); }
    inline void SetAsFloat(double v);
    // SetAsFloat's common case alone: stores v and answers true when it is a
    // Double over a Double with nobody listening, which computes nothing and
    // runs no handler; false (nothing done) when the full assignment is needed.
    inline bool SetAsFloatInPlace(double v) noexcept;
    void SetAsCurrency(int64_t raw) { SetValue(Variant::CurrencyRaw(raw)); }
    void SetAsBoolean(bool v) { SetValue(Variant(v)); }

    // The variable whose value this one shares (itself unless an earlier
    // variable bears its name); cached until the next membership change.
    TVariable& Resolution() { return __builtin_expect(resolved_ != nullptr, 1) ? *resolved_ : Resolve(); }

private:
    friend class TVariables;
    TVariable& Resolve();
    inline void UpdateInPlace() noexcept;
    TVariables* collection_;
    // Kept while the variable is listed: a membership change drops every
    // cached resolution that it could change (see MembershipChanged).
    TVariable* resolved_ = nullptr;
    bool listed_ = true;
    // The kind (Double or Integer) that an assignment of that kind may store
    // in place, payload only: this variable's own while it is its own
    // resolution and nobody listens to assignments; varEmpty otherwise.
    uint16_t inPlace_ = varEmpty;
    Variant value_;
    bool unassigned_ = true;
    std::string name_;
    int32_t index_ = 0;
};

// What an engine hears from its variables: it is told, never called by name.
class TVariablesListener {
public:
    // After every assignment while notifying (see SetNotifying).
    virtual void VariableChanged() = 0;
    // A member's kind or assigned state, or the membership, may have changed.
    virtual void KindsChanged() noexcept = 0;

protected:
    ~TVariablesListener() = default;
};

class TVariables {
public:
    explicit TVariables(TVariablesListener* listener = nullptr) : listener_(listener) {}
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
    bool* ValuesChangedSlot() noexcept { return &valuesChanged_; }  // for machine code that clears it
    uint64_t MembershipGeneration() const noexcept { return generation_; }
    // Bumped whenever a member's kind or assigned state may have changed (and
    // by every membership change), so a reader of values in place checks the
    // kinds again only then.
    uint64_t KindGeneration() const noexcept { return kindGeneration_; }
    // Whether an assignment tells the listener (kept by the engine, while its OnVariableChanged is set).
    void SetNotifying(bool v) noexcept {
        notifying_ = v;
        for (const auto& item : items_) item->UpdateInPlace();
    }

private:
    friend class TVariable;
    // Every membership change drops the cached resolutions, as far as it
    // shows: a variable appended after the others is nobody's first match,
    // so an append without a rename since the last drop changes none.
    void MembershipChanged(bool appended) noexcept {
        ++generation_;
        KindsChanged();
        if (appended && !renamed_) return;
        renamed_ = false;
        for (const auto& item : items_) {
            item->resolved_ = nullptr;
            item->inPlace_ = varEmpty;
        }
    }
    // A member leaves the list: nothing of it is cached any more.
    static void Unlist(TVariable& item) noexcept {
        item.listed_ = false;
        item.resolved_ = nullptr;
        item.inPlace_ = varEmpty;
    }
    // A member's kind or assigned state may have changed.
    void KindsChanged() noexcept {
        ++kindGeneration_;
        if (listener_) listener_->KindsChanged();
    }
    void Notify() {
        if (listener_) listener_->VariableChanged();
    }
    // The end of every assignment.
    void Assigned() {
        valuesChanged_ = true;
        if (__builtin_expect(notifying_, 0)) Notify();
    }
    static Variant Stored(const Variant& value);

    TVariablesListener* listener_;
    std::vector<std::shared_ptr<TVariable>> items_;
    bool valuesChanged_ = false;
    bool notifying_ = false;
    bool renamed_ = false;  // a member was renamed since the cached resolutions were last dropped
    uint64_t generation_ = 1;
    uint64_t kindGeneration_ = 1;
    TNameIndex index_;
};

inline void TVariable::UpdateInPlace() noexcept {
    const uint16_t kind = value_.VType();
    const bool eligible = resolved_ == this && !collection_->notifying_ && (kind == varDouble || kind == varInteger);
    inPlace_ = eligible ? kind : static_cast<uint16_t>(varEmpty);
}

// The common assignments: a Double over a Double, an Integer over an
// Integer, to a variable that is its own resolution, with nobody listening.
// The kind stays and so does the assigned state: only the payload is stored.
inline void TVariable::SetAsFloat(double v) {
    if (__builtin_expect(!SetAsFloatInPlace(v), 0)) SetValue(Variant(v));
}

inline bool TVariable::SetAsFloatInPlace(double v) noexcept {
    if (__builtin_expect(inPlace_ != varDouble, 0)) return false;
    value_.SetDoublePayload(v);
    collection_->valuesChanged_ = true;
    return true;
}

inline void TVariable::SetAsInteger(int32_t v) {
    if (__builtin_expect(inPlace_ != varInteger, 0)) return SetValue(Variant(v));
    value_.SetIntegerPayload(v);
    collection_->valuesChanged_ = true;
}

inline const Variant& TVariable::ValueRef() const { return const_cast<TVariable*>(this)->Resolution().value_; }

}  // namespace quillet
