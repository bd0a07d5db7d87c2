// Loads the driver library the way the VDPAU loader does (dlopen by path,
// nothing linked) and reports what its load-time enumeration found. Run it
// with the emulated kernel driver preloaded: the library then reaches the
// emulated card nodes through plain open/ioctl calls.
//
//   lib_load_probe <path to libvdpau_qv.so.1> [--expect-none]
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "video/helper/video_helper.h"

// The address of a name the library keeps to itself (it exports only its
// entry points): the name's value in the file's own symbol table, plus where
// the library was loaded.
static void* FindLocalSymbol(void* lib, const char* path, const char* name)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    void* map = MAP_FAILED;
    if (fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(sizeof(ElfW(Ehdr))))
        map = mmap(nullptr, st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (map == MAP_FAILED)
        return nullptr;
    const auto* file = static_cast<const unsigned char*>(map);
    const auto* header = reinterpret_cast<const ElfW(Ehdr)*>(file);
    const auto* sections = reinterpret_cast<const ElfW(Shdr)*>(file + header->e_shoff);
    link_map* loaded = nullptr;
    void* found = nullptr;
    if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) == 0 &&
        dlinfo(lib, RTLD_DI_LINKMAP, &loaded) == 0 && loaded) {
        for (unsigned i = 0; i < header->e_shnum && !found; ++i) {
            if (sections[i].sh_type != SHT_SYMTAB)
                continue;
            const auto* symbols = reinterpret_cast<const ElfW(Sym)*>(file + sections[i].sh_offset);
            const char* names =
                reinterpret_cast<const char*>(file + sections[sections[i].sh_link].sh_offset);
            for (size_t k = 0; k < sections[i].sh_size / sizeof(ElfW(Sym)); ++k) {
                if (symbols[k].st_shndx != SHN_UNDEF &&
                    std::strcmp(names + symbols[k].st_name, name) == 0) {
                    found = reinterpret_cast<void*>(loaded->l_addr + symbols[k].st_value);
                    break;
                }
            }
        }
    }
    munmap(map, st.st_size);
    return found;
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <library> [--expect-none]\n", argv[0]);
        return 2;
    }
    const bool expectNone = argc > 2 && std::strcmp(argv[2], "--expect-none") == 0;

    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "lib_load_probe: %s\n", dlerror());
        return 1;
    }
    auto* table = static_cast<__VideoOSDeviceRec**>(FindLocalSymbol(lib, argv[1], "__videoOSDevice"));
    if (!table) {
        std::fprintf(stderr, "lib_load_probe: no device table\n");
        return 1;
    }
    int found = 0;
    for (unsigned slot = 0; slot < VIDEO_OS_DEVICE_SLOTS; ++slot) {
        const __VideoOSDeviceRec* entry = table[slot];
        if (!entry || !entry->pDevice || !entry->pDevice->Open)
            continue;
        std::printf("card %u: busid %s\n", entry->pDevice->CardNumber, entry->pDevice->BusId);
        ++found;
    }
    // The destructor releases the kernel devices again.
    dlclose(lib);
    if (expectNone)
        return found == 0 ? 0 : 1;
    return found > 0 ? 0 : 1;
}
