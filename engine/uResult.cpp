/*
 * Digits are peeled off the unsigned bit pattern lowest first, zero-padded, then reversed; -1 in
 * base 16 gives sixteen F, and 0 gives "0".
 */
#include "uResult.h"

#include <algorithm>

namespace quillet {

std::string IntToRadix(int64_t value, unsigned base, int minDigits) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    uint64_t v = static_cast<uint64_t>(value);
    std::string out;
    do {
        out += kDigits[v % base];
        v /= base;
    } while (v != 0);
    while (static_cast<int>(out.size()) < minDigits) out += '0';
    std::reverse(out.begin(), out.end());
    return out;
}

}  // namespace quillet
