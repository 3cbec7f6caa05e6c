// The declarations of every function an expression may call: the built-ins,
// entered from the built-in table, and the client's custom functions.
// Every engine starts with the same 102 built-in declarations: they live in
// one immutable table that collections share until one of them is changed
// (or handed out for changing), when that collection takes its own copy.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "uNameIndex.h"
#include "uPositionIterator.h"

namespace quillet {

class TFunctions;

class TFunction {
public:
    explicit TFunction(TFunctions& collection) : collection_(&collection) {}

    const std::string& Name() const noexcept { return name_; }
    void SetName(std::string name);
    int32_t Argc() const noexcept { return argc_; }
    // Ignored on a built-in; a negative count is stored as 0.
    void SetArgc(int32_t argc) noexcept;
    bool IsFixedArg() const noexcept { return isFixedArg_; }
    void SetIsFixedArg(bool v) noexcept { isFixedArg_ = v; }
    int32_t FunctionID() const noexcept { return functionID_; }
    bool IsBuildInFunction() const noexcept { return functionID_ >= 0; }
    int32_t Index() const noexcept { return index_; }

private:
    friend class TFunctions;
    TFunction() : collection_(nullptr) {}  // a row of the shared table
    void CopyFields(const TFunction& source);
    TFunctions* collection_;
    int32_t argc_ = 0;
    bool isFixedArg_ = false;
    std::string name_;
    int32_t functionID_ = -1;
    int32_t index_ = 0;
};

// Function calls nest by recursion in the compiler; deeper texts fail with
// E_R_SYSTEMERROR instead of exhausting the stack.
inline constexpr int32_t kMaxCallNesting = 256;

// What an engine hears from its declarations: it is told, never called by name.
class TFunctionsListener {
public:
    // A declaration was added or removed: positions may hold other declarations now.
    virtual void DeclarationsChanged() noexcept = 0;

protected:
    ~TFunctionsListener() = default;
};

class TFunctions {
public:
    explicit TFunctions(TFunctionsListener* listener = nullptr) : listener_(listener) {}
    TFunctions(const TFunctions&) = delete;
    TFunctions& operator=(const TFunctions&) = delete;

    TFunction& Add(const std::string& name, int32_t argc, bool isFixedArg);
    // The mutable forms hand out a declaration a client may change: they
    // take this collection's own copy of a shared table first.
    TFunction* Find(std::string_view name);
    TFunction& Function(int32_t index);
    // Read-only lookups, which never copy.
    const TFunction* Lookup(std::string_view name) const;
    const TFunction& At(int32_t index) const;
    // Range-for reads the declarations as they stand (At), so it never takes
    // a copy of the shared table; Function(i) hands one out for changing.
    using const_iterator = TPositionIterator<const TFunctions, &TFunctions::At>;
    const_iterator begin() const noexcept { return const_iterator(*this); }
    TPositionEnd end() const noexcept { return {}; }
    // Shared ownership of a member, for observers outside the engine that must
    // learn when it is deleted (through a weak_ptr) without keeping it listed.
    // Takes this collection's own copy of a shared table first.
    std::shared_ptr<TFunction> Shared(const TFunction& member) {
        const int32_t position = member.index_;
        Own();
        return items_.at(static_cast<size_t>(position));
    }
    // Enters every built-in whose name is not declared yet; returns how many.
    int32_t LoadBuildInFunction();
    int32_t Count() const noexcept;
    void Delete(int32_t index);
    void Clear();
    // Changes with every declaration added or removed: while it stays, every
    // position holds the declaration (and built-in row) it held.
    uint64_t Generation() const noexcept { return generation_; }
    // True while the declarations are still the shared built-in table.
    bool IsShared() const noexcept { return shared_ != nullptr; }

private:
    friend class TFunction;
    struct TSharedTable;
    static const TSharedTable& BuildInTable();
    void Own();
    void Changed() noexcept {
        ++generation_;
        if (listener_) listener_->DeclarationsChanged();
    }
    TFunctionsListener* listener_;
    const TSharedTable* shared_ = nullptr;
    std::vector<std::shared_ptr<TFunction>> items_;
    uint64_t generation_ = 1;
    // Lookups are read-only in meaning; the cache behind them is not.
    mutable TNameIndex index_;
};

}  // namespace quillet
