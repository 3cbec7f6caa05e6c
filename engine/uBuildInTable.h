// The table of the 102 built-in functions: the row number is the FunctionID.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "uValues.h"

namespace quillet {

// Computes one built-in from its arguments (source order, count >= the
// declared count) into result; every failure is an exception.
using TBuildInCompute = void (*)(const Variant* args, int32_t count, Variant& result);

// The same computation on Double arguments giving a Double, for the
// evaluator's Double lane: where Compute would fail it gives a NaN (the
// lane then hands over to Compute), and it never throws, so machine code may
// call it.
using TBuildInDirect = double (*)(const double* args, int32_t count) noexcept;
// The same for a one-argument row, the argument passed in a register.
using TBuildInUnary = double (*)(double x) noexcept;

struct TFunctionDefine {
    std::string_view Name;
    bool IsFixed;     // a call passes exactly Argc arguments
    int32_t Argc;     // with IsFixed the exact count, else the least
    TBuildInCompute Compute;
    TBuildInDirect Direct = nullptr;  // only where it is cheaper than Compute
    // Pure (no random draw) and Double-valued for numeric arguments: the
    // Double lane may call it.
    bool PureDouble = true;
    TBuildInUnary Unary = nullptr;  // one-argument rows: Direct's cheaper twin
};

constexpr int32_t kBuildInCount = 102;
// Rows 90 to 101 are the long-name twins of rows 78 to 89.
constexpr int32_t kFirstLongNameTwin = 90;
constexpr int32_t kTwinDistance = 12;

extern const std::array<TFunctionDefine, kBuildInCount> kBuildInFunctions;

// The row that computes built-in `id` (0..101; twins map to their short-name row).
const TFunctionDefine& BuildInRow(int32_t id);
// Computes built-in `id`.
void ComputeBuildIn(int32_t id, const Variant* args, int32_t count, Variant& result);

}  // namespace quillet
