// The platform module over the C library's locale (the process locale as set
// from the environment by the program).
#include <array>
#include <cctype>
#include <chrono>
#include <clocale>

#include <cstring>

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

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

bool MapCode(size_t size, TCodeMapping& mapping) {
    // An anonymous file mapped twice, shared, so both views are the same pages.
    const int fd = memfd_create("quillet-code", MFD_CLOEXEC);
    if (fd < 0) return false;
    void* write = MAP_FAILED;
    void* run = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(size)) == 0) {
        write = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (write != MAP_FAILED) run = mmap(nullptr, size, PROT_READ | PROT_EXEC, MAP_SHARED, fd, 0);
    }
    close(fd);  // the mappings keep the pages
    if (run == MAP_FAILED) {
        if (write != MAP_FAILED) munmap(write, size);
        return false;
    }
    mapping = {static_cast<unsigned char*>(write), static_cast<const unsigned char*>(run), size};
    return true;
}

bool UnmapCode(const TCodeMapping& mapping) {
    const bool run = munmap(const_cast<unsigned char*>(mapping.run), mapping.size) == 0;
    const bool write = munmap(mapping.write, mapping.size) == 0;
    return run && write;
}

void CodeWritten(const void*, size_t) {}  // x86 fetches what the other view wrote

void OnFork(void (*prepare)(), void (*parent)(), void (*child)()) { pthread_atfork(prepare, parent, child); }

bool MoveCode(const TCodeMapping& mapping) {
    const int fd = memfd_create("quillet-code", MFD_CLOEXEC);
    if (fd < 0) return false;
    bool moved = false;
    if (ftruncate(fd, static_cast<off_t>(mapping.size)) == 0) {
        void* copy = mmap(nullptr, mapping.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (copy != MAP_FAILED) {
            std::memcpy(copy, mapping.run, mapping.size);
            // The same addresses, the same bytes: code running there goes on.
            moved = mmap(mapping.write, mapping.size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0) !=
                        MAP_FAILED &&
                    mmap(const_cast<unsigned char*>(mapping.run), mapping.size, PROT_READ | PROT_EXEC,
                         MAP_SHARED | MAP_FIXED, fd, 0) != MAP_FAILED;
            munmap(copy, mapping.size);
        }
    }
    close(fd);
    return moved;
}

uint64_t PerformanceCounter() {
    return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

uint32_t TickCount() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<uint32_t>(ms.count());
}

}  // namespace quillet::platform
