// The engine's failures: the one exception type clients see
// (EExpressionError, with code, position and fixed English message) and the
// lower-level faults that the evaluator translates into codes.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quillet {

enum EnumParserError : int32_t {
    E_S_OK = 0,
    E_S_MISSINGLEFT = 1,
    E_S_MISSINGRIGHT = 2,
    E_S_NUMERICFORMAT = 3,
    E_S_INVALIDCHAR = 4,
    E_S_NOTENOUGHARGUMENTS = 5,
    E_S_UNWANTEDARGUMENTS = 6,
    E_S_INVALIDIDENTIFIER = 7,
    E_S_FUNCTIONNOTDEFINED = 8,
    E_S_EXPRESSIONISNULL = 9,
    E_C_ERRORMASK = 4096,
    E_C_ARGUMENTNOTASSIGNED = 4097,
    E_C_FUNCTIONNOTIMPLEMENTED = 4098,
    E_C_DIVBYZERO = 4099,
    E_C_INTOVERFLOW = 4100,
    E_C_RANGEERROR = 4101,
    E_C_INVALIDOP = 4102,
    E_C_ZERODIVIDE = 4103,
    E_C_OVERFLOW = 4104,
    E_C_UNDERFLOW = 4105,
    E_C_FUNCTIONERROR = 4106,
    E_R_SYSTEMERROR = 16384,
};

class EExpressionError : public std::runtime_error {
public:
    EExpressionError(int32_t code, int32_t pos, const std::string& message)
        : std::runtime_error(message), code_(code), pos_(pos), message_(std::make_shared<const std::string>(message)) {}
    int32_t Code() const noexcept { return code_; }
    int32_t Pos() const noexcept { return pos_; }
    // The whole message: what() ends at a NUL byte that an echoed character may be.
    std::string Message() const { return *message_; }

private:
    int32_t code_;
    int32_t pos_;
    std::shared_ptr<const std::string> message_;  // shared, so copies of the exception cannot throw
};

// The message of a code, formatted: "%s" gets the text argument and "%d" the
// position. The caller chooses the text argument (RaiseError in the engine
// supplies "(" / ")" and the quoted character).
std::string FormatParserError(int32_t code, int32_t pos, std::string_view text);
// Raises the engine's error for `code` at `position` of `expression`: an
// invalid character's message names the character there, a missing
// parenthesis its parenthesis, every other message `text`.
[[noreturn]] void RaiseParserError(std::string_view expression, int32_t code, int32_t position, std::string_view text);

// Arithmetic faults, kept apart so that the evaluator can map each to its code.
enum class TMathFault : uint8_t {
    IntDivZero,   // integer DIV or MOD by zero
    ZeroDivide,   // floating-point division by zero
    Overflow,     // floating-point overflow
    Underflow,    // floating-point underflow
    InvalidOp,    // floating-point invalid operation
    IntOverflow,  // integer overflow
    RangeError,   // range check
};

class EMathError : public std::runtime_error {
public:
    explicit EMathError(TMathFault fault);
    TMathFault Fault() const noexcept { return fault_; }

private:
    TMathFault fault_;
};

// Value-type failures: "Invalid variant operation", the conversion errors.
class EVariantError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Collections: "List index out of bounds (%d)"; the queue's "Overfollow".
class EListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A built-in's argument outside its domain (financial requirements,
// failed iterations). Clients only ever see E_C_FUNCTIONERROR for it.
class EArgumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void ThrowMathError(TMathFault fault);
[[noreturn]] void ThrowListIndexError(int32_t index);

}  // namespace quillet
