/*
 * Cuts expression text into tokens and turns numeric literals into values. NextToken skips blanks,
 * picks a token's extent from its first characters, and has ClassifyToken translate the text into
 * a code. A number is only announced there, with end left at start, so the caller must pass that
 * start to ReadNumericLiteral and continue from the literal's own end. Integer readers stop before
 * a digit that could overflow, and the digits left over are then the text that follows. Nothing is
 * kept between calls.
 */
#include "uScanner.h"

#include <charconv>
#include <cmath>

namespace quillet {

// Goes through At rather than copying from the whole text, so a range that reaches the trailing
// separator gets its ",". Needs from <= to: a negative difference would become a huge size in
// reserve.
std::string TSourceText::Slice(int32_t from, int32_t to) const {
    std::string out;
    out.reserve(static_cast<size_t>(to - from));
    for (int32_t i = from; i < to; ++i) out += At(i);
    return out;
}

bool IsIdentifier(std::string_view name) noexcept {
    if (name.empty()) return false;
    char c = name[0];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_')) return false;
    for (char ch : name)
        if (!IsNameChar(ch)) return false;
    return true;
}

namespace {

constexpr bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }
constexpr bool IsRelationChar(char c) noexcept { return c == '<' || c == '=' || c == '>'; }
constexpr bool IsBooleanDotLetter(char c) noexcept {
    switch (c) {
        case 'F': case 'N': case 'T': case 'Y': case 'f': case 'n': case 't': case 'y': return true;
        default: return false;
    }
}

// The words can only match ASCII texts, so ASCII folding is the locale's too.
bool SameAscii(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

int HexDigit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Serves hexadecimal and octal literals; the decimal branch has its own limit and keeps 2147483647
// as an Int32.
Variant IntegerLiteral(uint64_t v) {
    // 2147483647 itself is written as an Int64.
    if (v < 2147483647u) return Variant(static_cast<int32_t>(v));
    return Variant(static_cast<int64_t>(v));
}

}  // namespace

uint8_t ClassifyToken(std::string_view text) noexcept {
    // Highest code first, so the constants are found before the operators.
    for (int code = tcStartOfPeriod; code >= tcNegate; --code) {
        if (code == tcTrue || code == tcFalse) {
            for (std::string_view spelling : kBooleanTexts[static_cast<size_t>(code - tcTrue)])
                if (SameAscii(text, spelling)) return static_cast<uint8_t>(code);
            continue;
        }
        if (SameAscii(text, TokenText(static_cast<uint8_t>(code)))) return static_cast<uint8_t>(code);
    }
    // Names that match nothing share this code with literals, so a caller tells the two apart by
    // isNumber, not by the code.
    return tcNumber;
}

bool NextToken(const TSourceText& text, int32_t pos, TToken& token) {
    const int32_t n = text.Length();
    while (pos < n && IsBlankChar(text.At(pos))) ++pos;
    if (pos >= n) return false;
    token.start = pos;
    token.isNumber = false;
    char c = text.At(pos);
    int32_t end;
    // Two adjacent relation characters are taken together whatever the pair: "<==" is cut into
    // "<=" and "=".
    if (IsRelationChar(c) && pos + 1 < n && IsRelationChar(text.At(pos + 1))) {
        end = pos + 2;
    } else if (c == '.' && pos + 2 < n && IsBooleanDotLetter(text.At(pos + 1))) {
        // Tested before the number branch, which also accepts a dot: ".T." is one token of three
        // characters, while ".5" starts a literal.
        end = pos + 3;
    } else if (IsDigit(c) || c == '$' || c == '.') {
        token.isNumber = true;
        token.code = tcNumber;
        token.end = pos;
        return true;
    } else if (IsNameChar(c)) {
        end = pos + 1;
        while (end < n && IsNameChar(text.At(end))) ++end;
    } else {
        end = pos + 1;
    }
    token.end = end;
    if (end - pos == 1) {
        token.code = ClassifyToken(std::string_view(&c, 1));
    } else {
        std::string s = text.Slice(pos, end);
        token.code = ClassifyToken(s);
    }
    return true;
}

TLiteral ReadNumericLiteral(const TSourceText& text, int32_t a) {
    const int32_t n = text.Length();
    TLiteral lit;
    char d = text.At(a);
    auto hexadecimal = [&](int32_t from) {
        uint64_t v = 0;
        int32_t i = from;
        while (i < n) {
            int digit = HexDigit(text.At(i));
            if (digit < 0) break;
            v = v * 16 + static_cast<uint64_t>(digit);
            ++i;
            // Below 2^59 no further digit can overflow 63 bits.
            if (v >= (uint64_t(1) << 59)) break;
        }
        lit.end = i;
        // A prefix with no digit behind it, as in "$" or "0x", fails with end just past the
        // prefix.
        if (i == from) {
            lit.status = TLiteral::BadFormat;
            return;
        }
        lit.value = IntegerLiteral(v);
    };
    // Only a 0 that ends the text becomes a Byte. In "0+1" it reaches the decimal branch and
    // becomes an Int32, as does a final 0 before a trailing separator, which Length counts.
    if (d == '0' && a == n - 1) {
        lit.value = Variant::Byte(0);
        lit.end = a + 1;
        return lit;
    }
    char next = a + 1 < n ? text.At(a + 1) : '\0';
    if (d == '$') {
        hexadecimal(a + 1);
        return lit;
    }
    if (d == '0' && (next == '$' || next == 'X' || next == 'x')) {
        hexadecimal(a + 2);
        return lit;
    }
    if (d == '0' && IsDigit(next)) {
        // The first digit counts at face value whatever it is: 08 reads as 8.
        uint64_t v = static_cast<uint64_t>(next - '0');
        int32_t i = a + 2;
        // Any v below 2^60 times 8 plus 7 stays below 2^63. "017" gives 1 * 8 + 7 = 15; "018"
        // stops at the 8 and gives 1.
        while (v < (uint64_t(1) << 60) && i < n && text.At(i) >= '0' && text.At(i) <= '7') {
            v = v * 8 + static_cast<uint64_t>(text.At(i) - '0');
            ++i;
        }
        lit.value = IntegerLiteral(v);
        lit.end = i;
        return lit;
    }
    // Decimal.
    int32_t i = a;
    while (i < n && IsDigit(text.At(i))) ++i;
    char after = i < n ? text.At(i) : '\0';
    if (after != '.' && after != 'E' && after != 'e') {
        uint64_t v = 0;
        int32_t k = a;
        constexpr uint64_t kMax = uint64_t(INT64_MAX);
        while (k < i) {
            uint64_t digit = static_cast<uint64_t>(text.At(k) - '0');
            // Tests before multiplying, so v never passes INT64_MAX. 9223372036854775807 is read
            // whole; with a final 8 instead, the literal ends one digit earlier.
            if (v > (kMax - digit) / 10) break;  // this digit starts the next token
            v = v * 10 + digit;
            ++k;
        }
        lit.end = k;
        lit.value = v <= 2147483647u ? Variant(static_cast<int32_t>(v)) : Variant(static_cast<int64_t>(v));
        return lit;
    }
    std::string mantissa = text.Slice(a, i);
    if (i < n && text.At(i) == '.') {
        ++i;
        int32_t f = i;
        while (i < n && IsDigit(text.At(i))) ++i;
        // A dot with no digits after it is consumed but not copied: "5." leaves the mantissa "5".
        if (i > f) mantissa += '.' + text.Slice(f, i);
    }
    std::string exponent;
    if (i < n && (text.At(i) == 'E' || text.At(i) == 'e')) {
        ++i;
        if (i < n && (text.At(i) == '+' || text.At(i) == '-')) exponent += text.At(i++);
        int32_t e = i;
        while (i < n && IsDigit(text.At(i))) ++i;
        // "1E" and "1E+" are errors, not a 1 followed by a name; end takes in the sign.
        if (i == e) {
            lit.status = TLiteral::BadFormat;
            lit.end = i;
            return lit;
        }
        exponent += text.Slice(e, i);
    }
    lit.end = i;
    // ".5" becomes "0.5", and a lone "." becomes "0".
    if (mantissa.empty() || mantissa[0] == '.') mantissa.insert(0, "0");
    std::string c = mantissa + (exponent.empty() ? "" : "e" + exponent);
    double value = 0;
    // from_chars ignores the locale, so the decimal point is "." on every system.
    auto res = std::from_chars(c.data(), c.data() + c.size(), value);
    if (res.ec == std::errc::result_out_of_range) {
        // Out of range: tiny values read as 0, huge ones fail.
        size_t firstNonZero = mantissa.find_first_not_of("0.");
        size_t point = mantissa.find('.');
        if (point == std::string::npos) point = mantissa.size();
        // Only the sign of magnitude + exp10 matters, as from_chars does not tell underflow from
        // overflow. "0.001e-400" gives 1 - 4 - 400 = -403 and reads as 0; "1e400" gives 1 - 0 +
        // 400 = 401 and fails.
        long long magnitude = static_cast<long long>(point) - static_cast<long long>(firstNonZero);
        long long exp10 = 0;
        {
            std::string_view ev(exponent);
            bool neg = !ev.empty() && ev[0] == '-';
            if (!ev.empty() && (ev[0] == '-' || ev[0] == '+')) ev.remove_prefix(1);
            // Saturate: the exponent may have more digits than any count holds.
            for (char ch : ev) exp10 = exp10 > 100000000 ? exp10 : exp10 * 10 + (ch - '0');
            if (neg) exp10 = -exp10;
        }
        if (magnitude + exp10 < 0) {
            lit.value = Variant(0.0);
            return lit;
        }
        lit.status = TLiteral::OutOfRange;
        return lit;
    }
    lit.value = Variant(value);
    return lit;
}

}  // namespace quillet
