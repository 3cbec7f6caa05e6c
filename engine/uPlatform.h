// What the engine asks of the operating system: the user's locale (decimal
// separator, reading numbers, case-insensitive comparison of 8-bit text),
// wide/8-bit text conversion and clocks. One portable and one Windows
// implementation; tests pin the locale so they do not depend on the machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillet::platform {

// The user's decimal separator, read once (or the pinned one).
char DecimalSeparator();

// Reads a decimal number written with the user's decimal separator:
// optional blanks, sign, digits, separator, digits, exponent, blanks.
// Returns nothing when the text is not such a number.
std::optional<double> ReadNumber(std::string_view text);

// Lower-cases 8-bit text under the user's locale; two names are equal
// without regard to case exactly when their folded forms are equal.
std::string FoldCase(std::string_view text);
bool SameText(std::string_view a, std::string_view b);

// Wide text (UTF-16 code units) to and from 8-bit text in the system code page.
std::string WideToAnsi(std::u16string_view text);
std::u16string AnsiToWide(std::string_view text);

// Memory for machine code the engine writes while it runs: the same pages
// in two views, one to write and one to run, so no page is ever writable
// and executable in one view and code is added beside code that runs.
// False where the system refuses (the engine then does without).
struct TCodeMapping {
    unsigned char* write = nullptr;
    const unsigned char* run = nullptr;
    size_t size = 0;
};
bool MapCode(size_t size, TCodeMapping& mapping);
// False where the system refused to release either view (what it kept is
// then the caller's to keep).
bool UnmapCode(const TCodeMapping& mapping);
// Makes what was written through the write view visible to the processor's
// instruction fetch at `run`.
void CodeWritten(const void* run, size_t size);
// Where processes fork, both views are pages the child shares with the
// parent: after a fork the parent moves its mappings to pages of its own, at
// the same addresses and with the same contents (under `prepare`'s lock, so
// nothing is written meanwhile), and the child keeps the old ones (writing
// no more code into them: the parent may still be copying): MoveCode moves
// one mapping.
void OnFork(void (*prepare)(), void (*parent)(), void (*child)());
bool MoveCode(const TCodeMapping& mapping);

// How the system's unwinder (exception dispatch, a backtrace) walks through
// machine code. All of it keeps one frame: `push rbp; mov rbp, rsp` on entry
// and `pop rbp` right before it returns or jumps away, whatever it does with
// the stack in between; so one description serves a whole mapping, however
// many programs it holds: the caller's return address at rbp + 8, its rbp at
// rbp. RegisterUnwind gives it to the system for a mapping (writing what the
// system reads from the mapping itself into its first kUnwindHeadBytes, which
// hold no code), ForgetUnwind takes it back once the mapping is gone. False
// where the system refuses.
inline constexpr size_t kUnwindHeadBytes = 64;
struct TUnwindRecord {
    alignas(8) unsigned char bytes[96];
    bool registered = false;
};
bool RegisterUnwind(TUnwindRecord& record, const TCodeMapping& mapping);
void ForgetUnwind(TUnwindRecord& record) noexcept;

// High-resolution counter and millisecond tick count (random seeding).
uint64_t PerformanceCounter();
uint32_t TickCount();

// Pins the locale for tests: a fixed decimal separator and ASCII case
// folding. Passing '\0' returns to the user's locale.
void PinLocale(char decimalSeparator);

// Text without the blanks that reading a number skips around it: space,
// tab, CR and LF (not the scanner's blanks: a form feed is not skipped).
constexpr std::string_view TrimNumberBlanks(std::string_view text) noexcept {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

namespace detail {
// Shared by both implementations: the number reader with a given separator.
std::optional<double> ReadNumberWith(std::string_view text, char separator);
// Supplied by each implementation: the user's own separator and the
// 256-byte lower-case table of the user's locale, both read once.
char UserDecimalSeparator();
const unsigned char* UserFoldTable();
}  // namespace detail

}  // namespace quillet::platform
