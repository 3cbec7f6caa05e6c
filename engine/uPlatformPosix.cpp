// The platform module over the C library's locale (the process locale as set
// from the environment by the program).
#include <array>
#include <cctype>
#include <chrono>
#include <clocale>

#include <sys/mman.h>

#include "uPlatform.h"

namespace quillet::platform {

namespace detail {

char UserDecimalSeparator() {
    static const char separator = [] {
        const lconv* conv = std::localeconv();
        return conv && conv->decimal_point && conv->decimal_point[0] ? conv->decimal_point[0] : '.';
    }();
    return separator;
}

const unsigned char* UserFoldTable() {
    static const std::array<unsigned char, 256> table = [] {
        std::array<unsigned char, 256> t{};
        for (int c = 0; c < 256; ++c) t[c] = static_cast<unsigned char>(std::tolower(c));
        return t;
    }();
    return table.data();
}

}  // namespace detail

// The system code page here is Latin-1: one byte is one code point.
std::string WideToAnsi(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char16_t c : text) out += c < 256 ? static_cast<char>(c) : '?';
    return out;
}

std::u16string AnsiToWide(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (char c : text) out += static_cast<char16_t>(static_cast<unsigned char>(c));
    return out;
}

void* AllocateCode(size_t size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

bool SealCode(void* code, size_t size) { return mprotect(code, size, PROT_READ | PROT_EXEC) == 0; }

void FreeCode(void* code, size_t size) { munmap(code, size); }

uint64_t PerformanceCounter() {
    return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

uint32_t TickCount() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<uint32_t>(ms.count());
}

}  // namespace quillet::platform
