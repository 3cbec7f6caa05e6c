// The lexical level: blanks, cutting tokens, classifying them by code and
// reading numeric literals.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "uValues.h"

namespace quillet {

// A text being compiled: characters of the whole expression, and for an
// argument list one separator "," after them that the expression does not
// hold (it stands where the closing parenthesis is).
struct TSourceText {
    std::string_view whole;
    int32_t begin = 0;       // position of character 0 in the whole text
    int32_t realLength = 0;  // characters taken from the whole text
    bool trailingSeparator = false;

    int32_t Length() const noexcept { return realLength + (trailingSeparator ? 1 : 0); }
    char At(int32_t i) const noexcept {
        return i < realLength ? whole[static_cast<size_t>(begin + i)] : ',';
    }
    int32_t Absolute(int32_t i) const noexcept { return begin + i; }
    std::string Slice(int32_t from, int32_t to) const;
};

// TAB, LF, FF, CR and space; VT is not blank.
constexpr bool IsBlankChar(char c) noexcept { return c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
constexpr bool IsBlank(std::string_view text) noexcept {
    for (char c : text)
        if (!IsBlankChar(c)) return false;
    return true;
}
constexpr bool IsNameChar(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}
// A letter or "_" first, then letters, digits and "_", ASCII only.
bool IsIdentifier(std::string_view name) noexcept;

struct TToken {
    uint8_t code = 0;  // 130 for names and characters that mean nothing
    bool isNumber = false;  // a numeric literal starts here (read separately)
    int32_t start = 0;
    int32_t end = 0;  // one past the token
};

// Skips blanks from pos and cuts the next token; false at the end of the text.
bool NextToken(const TSourceText& text, int32_t pos, TToken& token);
// The code of a token text (131 to 161), or 130 when it matches none.
uint8_t ClassifyToken(std::string_view text) noexcept;

struct TLiteral {
    enum TStatus : uint8_t { Ok, BadFormat, OutOfRange } status = Ok;
    Variant value;
    int32_t end = 0;  // one past the literal (BadFormat: one past the text quoted)
};

// Reads the numeric literal starting at pos (a digit, "$" or ".").
TLiteral ReadNumericLiteral(const TSourceText& text, int32_t pos);

}  // namespace quillet
