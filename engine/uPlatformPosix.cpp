// The platform module over the C library's locale (the process locale as set
// from the environment by the program).
#include <array>
#include <cctype>
#include <chrono>
#include <clocale>

#include <cstring>
#include <new>
#include <mutex>
#include <elf.h>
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

// Two readers walk through machine code. The C++ runtime's unwinder
// (libgcc's: backtrace(), exceptions, the sanitizers) takes a table as a
// program's .eh_frame holds it: a CIE, then an FDE, then a zero length; it
// searches the tables registered with it before any loaded module's, one
// after another, for every frame of every unwind in the process, so there is
// one table a mapping, not one a program. A debugger (gdb) reads none of
// them: it reads the object files a program hands it through its JIT
// interface, so the same table goes to it again inside a small ELF image that
// also names the code.
#if defined(__x86_64__)
}  // namespace quillet::platform

extern "C" void __register_frame(void* table);
extern "C" void __deregister_frame(void* table);

// The debugger's JIT interface: it sets a breakpoint in the function and
// reads the list at each call. Weak, so that another JIT in the process
// defining them too shares the one list.
extern "C" {
struct jit_code_entry {
    jit_code_entry* next_entry;
    jit_code_entry* prev_entry;
    const char* symfile_addr;
    uint64_t symfile_size;
};
struct jit_descriptor {
    uint32_t version;
    uint32_t action_flag;  // 0 none, 1 register, 2 unregister
    jit_code_entry* relevant_entry;
    jit_code_entry* first_entry;
};
__attribute__((weak, noinline)) void __jit_debug_register_code() { asm volatile("" ::: "memory"); }
__attribute__((weak)) jit_descriptor __jit_debug_descriptor = {1, 0, nullptr, nullptr};
}

namespace quillet::platform {

namespace {

// How a record's bytes are used here.
struct TPosixUnwind {
    unsigned char table[96];  // for the C++ runtime's unwinder
    jit_code_entry entry;     // in the debugger's list
    unsigned char image[880]; // the ELF image the entry names
};
static_assert(sizeof(TPosixUnwind) <= sizeof(TUnwindRecord::bytes));

std::mutex& DebuggerListLock() {
    static std::mutex lock;
    return lock;
}

// Appends to a byte buffer of fixed size; past its end it only notes failure.
struct TWriter {
    unsigned char* bytes;
    size_t capacity;
    size_t size = 0;
    bool failed = false;

    void Put(const void* p, size_t n) {
        if (failed || n > capacity - size) {
            failed = true;
            return;
        }
        std::memcpy(bytes + size, p, n);
        size += n;
    }
    void Bytes(std::initializer_list<uint8_t> list) {
        for (uint8_t b : list) Put(&b, 1);
    }
    template <typename T>
    void Fixed(T v) {
        Put(&v, sizeof v);
    }
    void Align(size_t n) {
        while (size % n) Bytes({0});
    }
    // Pads the frame table entry begun at `start` with DW_CFA_nop to a
    // multiple of 8, then writes its length.
    void End(size_t start) {
        Align(8);
        const auto length = static_cast<uint32_t>(size - start - 4);
        if (!failed) std::memcpy(bytes + start, &length, 4);
    }
};

// The frame table of a mapping: all its code keeps the rbp frame.
size_t WriteFrameTable(unsigned char* at, size_t capacity, const TCodeMapping& mapping) {
    constexpr uint8_t kRbp = 6, kRsp = 7, kReturnAddress = 16;
    constexpr uint8_t kDefCfa = 0x0C, kOffset = 0x80;
    TWriter w{at, capacity};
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
    return w.failed ? 0 : w.size;
}

// An executable's image with the code's section (no bytes: the debugger
// reads the process's memory), the frame table, and one symbol naming the
// whole mapping.
size_t WriteDebuggerImage(TPosixUnwind& u, size_t tableSize, const TCodeMapping& mapping) {
    static const char kStrings[] = "\0quillet_machine_code";
    static const char kSectionNames[] = "\0.text\0.eh_frame\0.symtab\0.strtab\0.shstrtab";
    enum : uint32_t { kText = 1, kFrames = 7, kSymbols = 17, kStringTable = 25, kSectionNameTable = 33 };
    TWriter w{u.image, sizeof u.image};
    Elf64_Ehdr header{};
    w.Put(&header, sizeof header);  // written again once the layout is known
    const size_t frames = w.size;
    w.Put(u.table, tableSize);
    w.Align(8);
    const size_t symbols = w.size;
    Elf64_Sym none{}, code{};
    code.st_name = 1;
    code.st_info = ELF64_ST_INFO(STB_GLOBAL, STT_FUNC);
    code.st_shndx = 1;
    code.st_value = reinterpret_cast<uintptr_t>(mapping.run);
    code.st_size = mapping.size;
    w.Put(&none, sizeof none);
    w.Put(&code, sizeof code);
    const size_t strings = w.size;
    w.Put(kStrings, sizeof kStrings);
    const size_t sectionNames = w.size;
    w.Put(kSectionNames, sizeof kSectionNames);
    w.Align(8);
    const size_t sections = w.size;
    auto section = [&](uint32_t name, uint32_t type, uint64_t flags, uint64_t address, size_t offset, size_t size) {
        Elf64_Shdr s{};
        s.sh_name = name;
        s.sh_type = type;
        s.sh_flags = flags;
        s.sh_addr = address;
        s.sh_offset = offset;
        s.sh_size = size;
        s.sh_addralign = type == SHT_STRTAB ? 1 : 8;
        if (type == SHT_SYMTAB) {
            s.sh_link = 4;  // .strtab
            s.sh_info = 1;  // the first global symbol
            s.sh_entsize = sizeof(Elf64_Sym);
        }
        w.Put(&s, sizeof s);
    };
    section(0, SHT_NULL, 0, 0, 0, 0);
    section(kText, SHT_NOBITS, SHF_ALLOC | SHF_EXECINSTR, reinterpret_cast<uintptr_t>(mapping.run), 0, mapping.size);
    section(kFrames, SHT_PROGBITS, SHF_ALLOC, reinterpret_cast<uintptr_t>(u.image + frames), frames, tableSize);
    section(kSymbols, SHT_SYMTAB, 0, 0, symbols, 2 * sizeof(Elf64_Sym));
    section(kStringTable, SHT_STRTAB, 0, 0, strings, sizeof kStrings);
    section(kSectionNameTable, SHT_STRTAB, 0, 0, sectionNames, sizeof kSectionNames);
    if (w.failed) return 0;
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_ident[EI_OSABI] = ELFOSABI_SYSV;
    header.e_type = ET_EXEC;
    header.e_machine = EM_X86_64;
    header.e_version = EV_CURRENT;
    header.e_shoff = sections;
    header.e_ehsize = sizeof(Elf64_Ehdr);
    header.e_shentsize = sizeof(Elf64_Shdr);
    header.e_shnum = 6;
    header.e_shstrndx = 5;
    std::memcpy(u.image, &header, sizeof header);
    return w.size;
}

}  // namespace

bool RegisterUnwind(TUnwindRecord& record, const TCodeMapping& mapping) {
    auto& u = *new (record.bytes) TPosixUnwind{};
    const size_t tableSize = WriteFrameTable(u.table, sizeof u.table, mapping);
    if (tableSize == 0) return false;
    __register_frame(u.table);
    record.registered = true;
    if (const size_t imageSize = WriteDebuggerImage(u, tableSize, mapping)) {
        u.entry.symfile_addr = reinterpret_cast<const char*>(u.image);
        u.entry.symfile_size = imageSize;
        std::lock_guard<std::mutex> hold(DebuggerListLock());
        jit_descriptor& list = __jit_debug_descriptor;
        u.entry.next_entry = list.first_entry;
        if (list.first_entry) list.first_entry->prev_entry = &u.entry;
        list.first_entry = &u.entry;
        list.relevant_entry = &u.entry;
        list.action_flag = 1;
        __jit_debug_register_code();
    }
    return true;
}

void ForgetUnwind(TUnwindRecord& record) noexcept {
    if (!record.registered) return;
    auto& u = *reinterpret_cast<TPosixUnwind*>(record.bytes);
    __deregister_frame(u.table);
    if (u.entry.symfile_addr) {
        std::lock_guard<std::mutex> hold(DebuggerListLock());
        jit_descriptor& list = __jit_debug_descriptor;
        if (u.entry.prev_entry)
            u.entry.prev_entry->next_entry = u.entry.next_entry;
        else
            list.first_entry = u.entry.next_entry;
        if (u.entry.next_entry) u.entry.next_entry->prev_entry = u.entry.prev_entry;
        list.relevant_entry = &u.entry;
        list.action_flag = 2;
        __jit_debug_register_code();
    }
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
