// The declarations of every function an expression may call: the built-ins,
// entered from the built-in table, and the client's custom functions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "uNameIndex.h"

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
    TFunctions* collection_;
    int32_t argc_ = 0;
    bool isFixedArg_ = false;
    std::string name_;
    int32_t functionID_ = -1;
    int32_t index_ = 0;
};

class TFunctions {
public:
    TFunctions() = default;
    TFunctions(const TFunctions&) = delete;
    TFunctions& operator=(const TFunctions&) = delete;

    TFunction& Add(const std::string& name, int32_t argc, bool isFixedArg);
    TFunction* Find(std::string_view name);
    TFunction& Function(int32_t index);
    // Shared ownership of a member, for observers outside the engine that must
    // learn when it is deleted (through a weak_ptr) without keeping it listed.
    std::shared_ptr<TFunction> Shared(const TFunction& member) const {
        return items_.at(static_cast<size_t>(member.index_));
    }
    // Enters every built-in whose name is not declared yet; returns how many.
    int32_t LoadBuildInFunction();
    int32_t Count() const noexcept { return static_cast<int32_t>(items_.size()); }
    void Delete(int32_t index);
    void Clear();
    // Changes with every declaration added or removed: while it stays, every
    // position holds the declaration (and built-in row) it held.
    uint64_t Generation() const noexcept { return generation_; }

private:
    friend class TFunction;
    std::vector<std::shared_ptr<TFunction>> items_;
    uint64_t generation_ = 1;
    TNameIndex index_;
};

}  // namespace quillet
