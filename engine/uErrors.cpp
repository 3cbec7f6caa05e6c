/*
 * Builds the texts of the engine's errors and throws them as exceptions. For a parser error,
 * RaiseParserError picks the argument that suits the code, FormatParserError fills the code's
 * template from a constant table, and an EExpressionError carries code, position and text.
 * Arithmetic faults and bad list indexes have shorter paths of their own that do not read the
 * table.
 */
#include "uErrors.h"

#include <array>

namespace quillet {

namespace {

struct TErrorMessage {
    int32_t code;
    std::string_view format;
};

// One row per code; the formats are the system's fixed English texts,
// misspellings included, because clients compare them.
constexpr std::array<TErrorMessage, 20> kMessages{{
    {E_S_MISSINGLEFT, "Unmatched (), missing '%s'.\r\nPos: %d"},
    {E_S_MISSINGRIGHT, "Unmatched (), missing '%s'.\r\nPos: %d"},
    {E_S_NUMERICFORMAT, "'%s' is not an valid numeric const.\r\nPos: %d"},
    {E_S_INVALIDCHAR, "Invalid character '%s'.\r\nPos: %d"},
    {E_S_NOTENOUGHARGUMENTS, "Not enough arguments for function '%s'.\r\nPos: %d"},
    {E_S_UNWANTEDARGUMENTS, "Unwanted arguments for function '%s'.\r\nPos: %d"},
    {E_S_INVALIDIDENTIFIER, "Invalid identifier name '%s'.\r\nPos: %d"},
    {E_S_FUNCTIONNOTDEFINED, "Function '%s' was not defined.\r\nPos: %d"},
    {E_S_EXPRESSIONISNULL, "Expression is empty."},
    {E_C_ARGUMENTNOTASSIGNED, "Variable '%s' was not assigned."},
    {E_C_FUNCTIONNOTIMPLEMENTED, "Function '%s' was not implemented."},
    {E_C_DIVBYZERO, "Division by zero"},
    {E_C_INTOVERFLOW, "Integer overflow"},
    {E_C_RANGEERROR, "Range check error"},
    {E_C_INVALIDOP, "Invalid floating point operation"},
    {E_C_ZERODIVIDE, "Floating point division by zero"},
    {E_C_OVERFLOW, "Floating point overflow"},
    {E_C_UNDERFLOW, "Floating point underflow"},
    {E_C_FUNCTIONERROR, "Execute funtion '%s' error."},
    {E_R_SYSTEMERROR, "%s"},
}};

// A code without a row gets the fallback text, which has no placeholders, so position and argument
// are dropped.
std::string_view FormatOf(int32_t code) {
    for (const auto& row : kMessages)
        if (row.code == code) return row.format;
    return "Unknow error.";
}

}  // namespace

std::string FormatParserError(int32_t code, int32_t pos, std::string_view text) {
    // A system error's text is the message itself, percent signs included.
    if (code == E_R_SYSTEMERROR) return std::string(text);
    std::string_view format = FormatOf(code);
    // Only %s and %d are replaced, in a single pass over the format, so a percent sign inside the
    // argument is copied as it is. E_S_INVALIDCHAR with position 1 and "+" gives "Invalid
    // character '+'.", a line break and "Pos: 1".
    std::string out;
    // The 12 spare characters cover the longest position, 11 characters for -2147483648.
    out.reserve(format.size() + text.size() + 12);
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            if (format[i + 1] == 's') {
                out += text;
                ++i;
                continue;
            }
            if (format[i + 1] == 'd') {
                out += std::to_string(pos);
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

namespace {
// The wording equals that of the matching rows in kMessages, so a fault reads the same by either
// path; a change to one needs the other changed too.
const char* MathFaultMessage(TMathFault fault) {
    switch (fault) {
        case TMathFault::IntDivZero: return "Division by zero";
        case TMathFault::ZeroDivide: return "Floating point division by zero";
        case TMathFault::Overflow: return "Floating point overflow";
        case TMathFault::Underflow: return "Floating point underflow";
        case TMathFault::InvalidOp: return "Invalid floating point operation";
        case TMathFault::IntOverflow: return "Integer overflow";
        case TMathFault::RangeError: return "Range check error";
    }
    // Reached only by a value outside the cases above.
    return "Invalid floating point operation";
}
}  // namespace

// Keeps the fault itself beside its text.
EMathError::EMathError(TMathFault fault) : std::runtime_error(MathFaultMessage(fault)), fault_(fault) {}

void ThrowMathError(TMathFault fault) { throw EMathError(fault); }

void ThrowListIndexError(int32_t index) {
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

void RaiseParserError(std::string_view expression, int32_t code, int32_t position, std::string_view text) {
    std::string argument;
    // For the two parenthesis codes and the invalid character the caller's text is ignored; the
    // argument is fixed or read from the expression.
    switch (code) {
        case E_S_MISSINGLEFT: argument = "("; break;
        case E_S_MISSINGRIGHT: argument = ")"; break;
        case E_S_INVALIDCHAR:
            // A position can fall outside the expression, such as -1 for an empty one. The
            // argument then stays empty and the message shows ''.
            if (position >= 0 && static_cast<size_t>(position) < expression.size())
                argument = std::string(1, expression[static_cast<size_t>(position)]);
            break;
        default: argument = std::string(text); break;
    }
    // The position is zero-based, both in the exception and in the message.
    throw EExpressionError(code, position, FormatParserError(code, position, argument));
}

}  // namespace quillet
