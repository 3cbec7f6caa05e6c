// The platform module over the C library's locale (the process locale as set
// from the environment by the program).
#include <array>
#include <cctype>
#include <chrono>
#include <clocale>

#include <cstring>
#include <initializer_list>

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

// The C++ runtime's unwinder (libgcc's: backtrace(), exceptions, the
// sanitizers) takes a table as a program's .eh_frame holds it: a CIE, then an
// FDE, then a zero length. It searches the tables registered with it before
// any loaded module's, one after another, for every frame of every unwind in
// the process: so one table a mapping, not one a program.
#if defined(__x86_64__)
}  // namespace quillet::platform

extern "C" void __register_frame(void* table);
extern "C" void __deregister_frame(void* table);

namespace quillet::platform {

namespace {

struct TTableWriter {
    TUnwindRecord& record;
    size_t size = 0;
    bool failed = false;

    void Put(const void* p, size_t n) {
        if (failed || size + n > sizeof record.bytes) {
            failed = true;
            return;
        }
        std::memcpy(record.bytes + size, p, n);
        size += n;
    }
    void Bytes(std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) Put(&b, 1);
    }
    template <typename T>
    void Fixed(T v) {
        Put(&v, sizeof v);
    }
    // Pads the entry begun at `start` with DW_CFA_nop to a multiple of 8,
    // then writes its length.
    void End(size_t start) {
        while ((size - start) % 8) Bytes({0x00});
        const auto length = static_cast<uint32_t>(size - start - 4);
        if (!failed) std::memcpy(record.bytes + start, &length, 4);
    }
};

}  // namespace

bool RegisterUnwind(TUnwindRecord& record, const TCodeMapping& mapping) {
    constexpr uint8_t kRbp = 6, kRsp = 7, kReturnAddress = 16;
    constexpr uint8_t kDefCfa = 0x0C, kOffset = 0x80;
    TTableWriter w{record};
    // The CIE: a frame's address (CFA) is rsp + 8 on entry, the return
    // address just below it; FDE addresses are absolute.
    w.Fixed<uint32_t>(0);
    w.Fixed<uint32_t>(0);  // a CIE's id
    w.Bytes({1, 'z', 'R', 0, 1, 0x78 /* data alignment -8 */, kReturnAddress, 1, 0x00 /* absptr */});
    w.Bytes({kDefCfa, kRsp, 8, kOffset | kReturnAddress, 1});
    w.End(0);
    // The FDE: the whole mapping, its code past the two entry instructions,
    // whose frame's address is rbp + 16 with the caller's rbp at rbp.
    const size_t fde = w.size;
    w.Fixed<uint32_t>(0);
    w.Fixed<uint32_t>(static_cast<uint32_t>(fde + 4));  // back to the CIE
    w.Fixed(reinterpret_cast<uintptr_t>(mapping.run));
    w.Fixed<uint64_t>(mapping.size);
    w.Bytes({0 /* no augmentation data */, kDefCfa, kRbp, 16, kOffset | kRbp, 2});
    w.End(fde);
    w.Fixed<uint32_t>(0);
    if (w.failed) return false;
    __register_frame(record.bytes);
    record.registered = true;
    return true;
}

void ForgetUnwind(TUnwindRecord& record) noexcept {
    if (!record.registered) return;
    __deregister_frame(record.bytes);
    record.registered = false;
}
#else
bool RegisterUnwind(TUnwindRecord&, const TCodeMapping&) { return true; }  // no machine code here
void ForgetUnwind(TUnwindRecord&) noexcept {}
#endif

uint64_t PerformanceCounter() {
    return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

uint32_t TickCount() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<uint32_t>(ms.count());
}

}  // namespace quillet::platform
