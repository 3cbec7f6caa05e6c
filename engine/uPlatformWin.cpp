// The platform module over the Windows locale services (user default locale,
// system ANSI code page).
#include <windows.h>

#include <array>
#include <cstring>

#include "uPlatform.h"

namespace quillet::platform {

namespace detail {

char UserDecimalSeparator() {
    static const char separator = [] {
        char buf[8] = {};
        if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, buf, sizeof buf) > 0 && buf[0]) return buf[0];
        return '.';
    }();
    return separator;
}

const unsigned char* UserFoldTable() {
    static const std::array<unsigned char, 256> table = [] {
        std::array<unsigned char, 256> t{};
        char src[256], dst[256];
        for (int c = 0; c < 256; ++c) src[c] = static_cast<char>(c);
        // Byte 0 would end the text for some services: map 1..255 only.
        int n = LCMapStringA(LOCALE_USER_DEFAULT, LCMAP_LOWERCASE, src + 1, 255, dst + 1, 255);
        for (int c = 0; c < 256; ++c)
            t[c] = (c > 0 && n == 255) ? static_cast<unsigned char>(dst[c]) : static_cast<unsigned char>(c);
        return t;
    }();
    return table.data();
}

}  // namespace detail

std::string WideToAnsi(std::u16string_view text) {
    if (text.empty()) return std::string();
    // No best fit: a character the code page lacks becomes its default character, never
    // a look-alike that reads as something else ('p' for U+03C0, '3' for U+FF13). UTF-8
    // and UTF-7 take no flags.
    const UINT codePage = GetACP();
    const DWORD flags = codePage == CP_UTF8 || codePage == CP_UTF7 ? 0 : WC_NO_BEST_FIT_CHARS;
    const wchar_t* w = reinterpret_cast<const wchar_t*>(text.data());
    int n = WideCharToMultiByte(CP_ACP, flags, w, static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_ACP, flags, w, static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::u16string AnsiToWide(std::string_view text) {
    if (text.empty()) return std::u16string();
    int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::u16string out(static_cast<size_t>(n), u'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), reinterpret_cast<wchar_t*>(out.data()), n);
    return out;
}

bool MapCode(size_t size, TCodeMapping& mapping) {
    // A section backed by the paging file, viewed twice: writable, and read-and-execute.
    const auto high = static_cast<DWORD>(static_cast<unsigned long long>(size) >> 32);
    HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_EXECUTE_READWRITE, high,
                                        static_cast<DWORD>(size), nullptr);
    if (!section) return false;
    void* write = MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, size);
    void* run = write ? MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_EXECUTE, 0, 0, size) : nullptr;
    CloseHandle(section);  // the views keep it
    if (!run) {
        if (write) UnmapViewOfFile(write);
        return false;
    }
    mapping = {static_cast<unsigned char*>(write), static_cast<const unsigned char*>(run), size};
    return true;
}

bool UnmapCode(const TCodeMapping& mapping) {
    const bool run = UnmapViewOfFile(mapping.run) != 0;
    const bool write = UnmapViewOfFile(mapping.write) != 0;
    return run && write;
}

void CodeWritten(const void* run, size_t size) { FlushInstructionCache(GetCurrentProcess(), run, size); }

void OnFork(void (*)(), void (*)(), void (*)()) {}  // no fork on Windows

bool MoveCode(const TCodeMapping&) { return true; }

#if defined(_WIN64)
// A function table of one entry for the whole mapping's code, its UNWIND_INFO
// in the mapping's head: no prologue (the code's own two entry instructions
// aside), rbp the frame register, rbp pushed. The system finds the entry
// itself only for addresses outside every module, so a process's other
// unwinds never look at it.
bool RegisterUnwind(TUnwindRecord& record, const TCodeMapping& mapping) {
    constexpr unsigned char kVersion = 1, kRbp = 5, kPushNonvolatile = 0, kSetFrameRegister = 3;
    const unsigned char info[8] = {kVersion, 0, 2, kRbp, 0, kSetFrameRegister, 0, kPushNonvolatile | kRbp << 4};
    std::memcpy(mapping.write, info, sizeof info);
    static_assert(sizeof record.bytes >= sizeof(RUNTIME_FUNCTION));
    auto* table = reinterpret_cast<RUNTIME_FUNCTION*>(record.bytes);
    table->BeginAddress = static_cast<DWORD>(kUnwindHeadBytes);
    table->EndAddress = static_cast<DWORD>(mapping.size);
    table->UnwindData = 0;
    if (!RtlAddFunctionTable(table, 1, reinterpret_cast<DWORD64>(mapping.run))) return false;
    record.registered = true;
    return true;
}

void ForgetUnwind(TUnwindRecord& record) noexcept {
    if (!record.registered) return;
    RtlDeleteFunctionTable(reinterpret_cast<RUNTIME_FUNCTION*>(record.bytes));
    record.registered = false;
}
#else
// 32-bit code unwinds by the chain of handlers on the stack; no machine code runs there.
bool RegisterUnwind(TUnwindRecord&, const TCodeMapping&) { return true; }
void ForgetUnwind(TUnwindRecord&) noexcept {}
#endif

uint64_t PerformanceCounter() {
    LARGE_INTEGER v;
    QueryPerformanceCounter(&v);
    return static_cast<uint64_t>(v.QuadPart);
}

uint32_t TickCount() { return GetTickCount(); }

}  // namespace quillet::platform
