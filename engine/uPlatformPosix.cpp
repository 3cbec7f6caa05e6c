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

// The unwinder of the C++ runtime (libgcc's, which gdb's own reader does
// not consult) takes a frame description table as a program's .eh_frame holds
// it: a CIE, an FDE for each range, and a zero length after the last.
#if defined(__x86_64__)
}  // namespace quillet::platform

extern "C" void __register_frame(void* table);
extern "C" void __deregister_frame(void* table);

namespace quillet::platform {

namespace {

class TFrameTableWriter {
public:
    explicit TFrameTableWriter(TUnwindRecord& record) : record_(record) {}

    bool Failed() const { return failed_; }
    size_t Here() const { return size_; }
    void Bytes(std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) Put(&b, 1);
    }
    template <typename T>
    void Fixed(T v) {
        Put(&v, sizeof v);
    }
    void Uleb(uint64_t v) {
        do {
            const uint8_t b = (v & 0x7F) | (v >= 0x80 ? 0x80 : 0);
            Put(&b, 1);
            v >>= 7;
        } while (v);
    }
    // Pads the entry begun at `start` with DW_CFA_nop to a multiple of 8,
    // then writes its length.
    void End(size_t start) {
        while ((size_ - start) % 8) Bytes({0x00});
        const auto length = static_cast<uint32_t>(size_ - start - 4);
        if (!failed_) std::memcpy(record_.bytes + start, &length, 4);
    }
    // DW_CFA_advance_loc4 from `from` to `to`.
    void Advance(size_t from, size_t to) {
        Bytes({0x04});
        Fixed(static_cast<uint32_t>(to - from));
    }

private:
    void Put(const void* p, size_t n) {
        if (failed_ || size_ + n > sizeof record_.bytes) {
            failed_ = true;
            return;
        }
        std::memcpy(record_.bytes + size_, p, n);
        size_ += n;
    }
    TUnwindRecord& record_;
    size_t size_ = 0;
    bool failed_ = false;
};

}  // namespace

size_t UnwindBlockBytes(int) { return 0; }
void WriteUnwindBlock(unsigned char*, int) {}

bool RegisterUnwind(TUnwindRecord& record, const unsigned char* run, size_t, std::span<const TFrameRange> ranges,
                    int frame) {
    constexpr uint8_t kRsp = 7, kReturnAddress = 16;
    TFrameTableWriter w(record);
    // The CIE: on entry the return address is at rsp, the frame's address
    // (CFA) just above it; FDE addresses are absolute.
    w.Fixed<uint32_t>(0);
    w.Fixed<uint32_t>(0);  // a CIE's id
    w.Bytes({1, 'z', 'R', 0, 1, 0x78 /* data alignment -8 */, kReturnAddress, 1, 0x00 /* absptr */});
    w.Bytes({0x0C, kRsp, 8, 0x80 | kReturnAddress, 1});  // def_cfa rsp+8; return address at CFA-8
    w.End(0);
    for (const TFrameRange& range : ranges) {
        const size_t start = w.Here();
        w.Fixed<uint32_t>(0);
        w.Fixed<uint32_t>(static_cast<uint32_t>(start + 4));  // back to the CIE
        w.Fixed(reinterpret_cast<uintptr_t>(run + range.begin));
        w.Fixed<uint64_t>(range.end - range.begin);
        w.Uleb(0);  // no augmentation data
        if (frame > 0 && range.framedTo > range.framedFrom) {
            w.Advance(range.begin, range.framedFrom);
            w.Bytes({0x0E});  // def_cfa_offset
            w.Uleb(8 + static_cast<uint64_t>(frame));
            w.Advance(range.framedFrom, range.framedTo);
            w.Bytes({0x0E});
            w.Uleb(8);
        }
        w.End(start);
    }
    w.Fixed<uint32_t>(0);
    if (w.Failed()) return false;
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
size_t UnwindBlockBytes(int) { return 0; }
void WriteUnwindBlock(unsigned char*, int) {}
bool RegisterUnwind(TUnwindRecord&, const unsigned char*, size_t, std::span<const TFrameRange>, int) { return true; }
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
