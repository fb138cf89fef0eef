#include "platform/import_redirect.h"

#include <cstdint>
#include <cstring>

#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

namespace platform {

namespace {

struct Request {
    const char* library;
    const char* symbol;
    void* replacement;
    void* previous;
};

// The loader has already relocated the dynamic section's addresses on this
// platform; a value below the load address is still an offset.
uintptr_t Address(const dl_phdr_info* info, ElfW(Addr) value) {
    return value < info->dlpi_addr ? info->dlpi_addr + value : value;
}

void WriteSlot(const dl_phdr_info* info, uintptr_t slot, Request* request) {
    uintptr_t relroStart = 0, relroEnd = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_GNU_RELRO) continue;
        relroStart = info->dlpi_addr + header.p_vaddr;
        relroEnd = relroStart + header.p_memsz;
    }
    bool readOnly = slot >= relroStart && slot < relroEnd;
    uintptr_t page = slot & ~(uintptr_t(sysconf(_SC_PAGESIZE)) - 1);
    size_t span = slot + sizeof(void*) - page;
    if (readOnly && mprotect(reinterpret_cast<void*>(page), span, PROT_READ | PROT_WRITE) != 0) return;
    void** target = reinterpret_cast<void**>(slot);
    void* previous = __atomic_exchange_n(target, request->replacement, __ATOMIC_SEQ_CST);
    if (!request->previous) request->previous = previous;
    if (readOnly) mprotect(reinterpret_cast<void*>(page), span, PROT_READ);
}

// Looks for the symbol among the relocations of one table (PLT or data).
void RedirectIn(const dl_phdr_info* info, const ElfW(Rela)* table, size_t bytes, const ElfW(Sym)* symbols,
                const char* names, Request* request) {
    for (size_t i = 0; i < bytes / sizeof(ElfW(Rela)); ++i) {
        unsigned type = ELF64_R_TYPE(table[i].r_info);
        if (type != R_X86_64_JUMP_SLOT && type != R_X86_64_GLOB_DAT) continue;
        const ElfW(Sym)& symbol = symbols[ELF64_R_SYM(table[i].r_info)];
        if (std::strcmp(names + symbol.st_name, request->symbol) == 0)
            WriteSlot(info, info->dlpi_addr + table[i].r_offset, request);
    }
}

int VisitLibrary(dl_phdr_info* info, size_t, void* data) {
    auto* request = static_cast<Request*>(data);
    if (!info->dlpi_name || !std::strstr(info->dlpi_name, request->library)) return 0;
    const ElfW(Dyn)* dynamic = nullptr;
    for (int i = 0; i < info->dlpi_phnum; ++i)
        if (info->dlpi_phdr[i].p_type == PT_DYNAMIC)
            dynamic = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
    if (!dynamic) return 0;
    const ElfW(Sym)* symbols = nullptr;
    const char* names = nullptr;
    const ElfW(Rela)*plt = nullptr, *dataRelocations = nullptr;
    size_t pltBytes = 0, dataBytes = 0;
    for (const ElfW(Dyn)* d = dynamic; d->d_tag != DT_NULL; ++d) {
        switch (d->d_tag) {
        case DT_SYMTAB: symbols = reinterpret_cast<const ElfW(Sym)*>(Address(info, d->d_un.d_ptr)); break;
        case DT_STRTAB: names = reinterpret_cast<const char*>(Address(info, d->d_un.d_ptr)); break;
        case DT_JMPREL: plt = reinterpret_cast<const ElfW(Rela)*>(Address(info, d->d_un.d_ptr)); break;
        case DT_PLTRELSZ: pltBytes = d->d_un.d_val; break;
        case DT_RELA: dataRelocations = reinterpret_cast<const ElfW(Rela)*>(Address(info, d->d_un.d_ptr)); break;
        case DT_RELASZ: dataBytes = d->d_un.d_val; break;
        default: break;
        }
    }
    if (!symbols || !names) return 0;
    if (plt) RedirectIn(info, plt, pltBytes, symbols, names, request);
    if (dataRelocations) RedirectIn(info, dataRelocations, dataBytes, symbols, names, request);
    return 0;
}

}  // namespace

void* RedirectImport(const char* library, const char* symbol, void* replacement) {
#if defined(__x86_64__)
    Request request{library, symbol, replacement, nullptr};
    dl_iterate_phdr(VisitLibrary, &request);
    return request.previous;
#else
    return nullptr;  // the relocation types above are x86-64's
#endif
}

}  // namespace platform
