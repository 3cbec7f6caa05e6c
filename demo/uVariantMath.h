// Add, subtract and multiply on automation values with the rules of the engine's value
// model, so that the demo's own function computes exactly as an expression would.
#pragma once

#include <windows.h>
#include <oleauto.h>

namespace quillet::demo {

enum class TArithOp { Add, Subtract, Multiply };

// result receives the outcome (it is cleared first); by-reference operands are read
// through. Throws EDemoError on an operand that the operation cannot use.
void VariantArith(TArithOp op, const VARIANT& left, const VARIANT& right, VARIANT* result);

// A value about to cross to the server, in the form the server hands values out: a 64-bit
// integer becomes VT_I4 when it fits, otherwise the nearest VT_R8.
void ToHandedOutValue(VARIANT* value);

}  // namespace quillet::demo
