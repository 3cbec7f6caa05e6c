// The parts of the platform module that both implementations share.
#include <array>
#include <atomic>
#include <cctype>
#include <charconv>

#include "uPlatform.h"

namespace quillet::platform::detail {

// Copies the text into `c` piece by piece in a fixed C form, so from_chars never sees the user's
// separator. With ',' as separator, " +1,5e3 " becomes "1.5e3" and gives 1500, while "1.5" stops
// at the '.' and is refused by the end check.
std::optional<double> ReadNumberWith(std::string_view text, char separator) {
    text = TrimNumberBlanks(text);
    size_t i = 0, n = text.size();
    // Rebuild the number in the C form that from_chars reads, checking its shape.
    std::string c;
    c.reserve(n - i);
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        // Only a minus is copied: from_chars takes no leading plus.
        if (text[i] == '-') c += '-';
        ++i;
    }
    size_t digits = 0;
    while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) c += text[i++], ++digits;
    if (i < n && text[i] == separator) {
        c += '.';
        ++i;
        while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) c += text[i++], ++digits;
    }
    // The count covers both sides of the separator, so ".5" and "5." pass, but a lone sign or
    // separator, or blank text, does not.
    if (digits == 0) return std::nullopt;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        c += 'e';
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) c += text[i++];
        size_t expDigits = 0;
        while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) c += text[i++], ++expDigits;
        if (expDigits == 0) return std::nullopt;
    }
    if (i != n) return std::nullopt;
    double value = 0;
    auto res = std::from_chars(c.data(), c.data() + c.size(), value);
    if (res.ec == std::errc::result_out_of_range) {
        // Too large: the text is not a Double; too small reads as zero.
        bool tiny = false;
        size_t e = c.find('e');
        if (e != std::string::npos && e + 1 < c.size() && c[e + 1] == '-') tiny = true;
        if (!tiny) return std::nullopt;
        // The sign survives underflow: "-1e-400" gives -0.0.
        return c[0] == '-' ? -0.0 : 0.0;
    }
    if (res.ec != std::errc() || res.ptr != c.data() + c.size()) return std::nullopt;
    return value;
}

}  // namespace quillet::platform::detail

namespace quillet::platform {

namespace {
// '\0' means no pin, so the user's locale applies.
std::atomic<char> gPinnedSeparator{'\0'};

std::array<unsigned char, 256> AsciiFold() {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return t;
}
}  // namespace

void PinLocale(char decimalSeparator) { gPinnedSeparator = decimalSeparator; }

char DecimalSeparator() {
    // Read once into a local, so the test and the result agree even if another thread changes the
    // pin between them.
    char pinned = gPinnedSeparator;
    return pinned ? pinned : detail::UserDecimalSeparator();
}

std::optional<double> ReadNumber(std::string_view text) {
    return detail::ReadNumberWith(text, DecimalSeparator());
}

// Both tables are static, so the pointer stays valid after the call.
static const unsigned char* FoldTable() {
    static const std::array<unsigned char, 256> ascii = AsciiFold();
    return gPinnedSeparator ? ascii.data() : detail::UserFoldTable();
}

std::string FoldCase(std::string_view text) {
    const unsigned char* fold = FoldTable();
    std::string out(text);
    // The cast to unsigned char keeps bytes above 127 from becoming negative indexes where char is
    // signed.
    for (auto& c : out) c = static_cast<char>(fold[static_cast<unsigned char>(c)]);
    return out;
}

bool SameText(std::string_view a, std::string_view b) {
    // Folding maps byte to byte and never changes a length, so texts of different sizes cannot
    // match.
    if (a.size() != b.size()) return false;
    const unsigned char* fold = FoldTable();
    for (size_t i = 0; i < a.size(); ++i)
        if (fold[static_cast<unsigned char>(a[i])] != fold[static_cast<unsigned char>(b[i])]) return false;
    return true;
}

}  // namespace quillet::platform
