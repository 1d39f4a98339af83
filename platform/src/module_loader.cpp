// Modules are shared libraries opened with the dynamic loader. The table of loaded modules counts
// references per file, as LoadLibraryA and FreeLibrary do, and calls the module's DllMain on the first load
// and the last release, under one loader lock that the module's own DllMain may re-enter.
#include <platform/module.h>
#include <platform/resource.h>

#include "module_internal.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

// Loads, finds and unloads modules, and reads the resource section out of their files. An HMODULE
// is the address of one of these records, which AsModule checks against the table before it is
// used. LoadLibraryA resolves a name to a real path, reuses or adds the record and runs DllMain;
// FreeLibrary undoes this when the count reaches 0, and the record and its resources die with it.
// The program has a record of its own outside the table, which is never unloaded. The table and
// the records in it are used under the loader lock.
struct LoadedModule {
    std::string path;
    void* library = nullptr;
    int references = 0;
    // Set after the first attempt, successful or not, so that a module without resources does not
    // have its file read again.
    bool resourcesRead = false;
    std::vector<BYTE> resources;
};

namespace {

std::recursive_mutex g_loaderLock;
// Keyed by the path from realpath, so that different spellings and symbolic links to one file
// share a record and its count.
std::map<std::string, std::unique_ptr<LoadedModule>> g_modules;

std::string ProgramPath() {
    char buffer[PATH_MAX];
    // readlink writes no terminating zero, so the string is built from the returned length. On
    // failure the path is empty.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

LoadedModule& Program() {
    static LoadedModule* program = [] {
        auto* p = new LoadedModule;
        p->path = ProgramPath();
        // A null name gives a handle to the program itself, through which GetProcAddress can look
        // up symbols as in any module.
        p->library = dlopen(nullptr, RTLD_NOW);
        p->references = 1;
        return p;
    }();
    return *program;
}

// The loaded module behind a handle; a null handle is the program.
LoadedModule* AsModule(HMODULE module) {
    if (!module || module == &Program())
        return &Program();
    // The handle is only compared, never dereferenced, so one that is not in the table gives null
    // instead of a read through a bad pointer.
    for (auto& [path, loaded] : g_modules)
        if (loaded.get() == module)
            return loaded.get();
    return nullptr;
}

// stat follows symbolic links, so a link to a regular file passes; a folder does not.
bool FileExists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The file a name stands for: a name with a folder as it is, otherwise the program's folder first, then
// the current folder.
std::string LocateModule(const std::string& name) {
    if (name.find('/') != std::string::npos)
        return name;
    std::string program = Program().path;
    // For a program at /opt/app/main the last slash is at 8, so the first 9 characters, /opt/app/,
    // are kept. With an empty program path rfind gives npos, npos + 1 wraps to 0, and the bare
    // name remains.
    std::string candidate = program.substr(0, program.rfind('/') + 1) + name;
    if (FileExists(candidate))
        return candidate;
    return name;
}

// Looks only at the four magic bytes, which lets LoadLibraryA report a file of another kind as
// ERROR_BAD_EXE_FORMAT before dlopen is tried. A file shorter than four bytes fails too.
bool IsElfFile(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    unsigned char magic[4] = {};
    bool elf = read(fd, magic, 4) == 4 && memcmp(magic, ELFMAG, SELFMAG) == 0;
    close(fd);
    return elf;
}

// Null when the module has no DllMain; callers then skip the attach and detach calls.
LPDLLMAIN EntryPoint(void* library) {
    return reinterpret_cast<LPDLLMAIN>(dlsym(library, "DllMain"));
}

}  // namespace

// Each successful load of a file needs its own FreeLibrary. DllMain is told of the attach on the
// first load only.
HMODULE LoadLibraryA(LPCSTR fileName) {
    if (!fileName || !*fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string path = LocateModule(fileName);
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved) || !FileExists(resolved)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> guard(g_loaderLock);
    // The program's file gives the program's own record and is not opened a second time.
    if (resolved == Program().path)
        return &Program();
    auto found = g_modules.find(resolved);
    if (found != g_modules.end()) {
        found->second->references++;
        return found->second.get();
    }
    if (!IsElfFile(resolved)) {
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    // RTLD_NOW makes unresolved functions fail here and not at their first call; RTLD_LOCAL keeps
    // the module's symbols from resolving those of libraries loaded later.
    void* library = dlopen(resolved, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        SetLastError(ERROR_MOD_NOT_FOUND);  // a library it needs is missing or unresolved
        return nullptr;
    }
    auto record = std::make_unique<LoadedModule>();
    record->path = resolved;
    record->library = library;
    record->references = 1;
    LoadedModule* module = record.get();
    // The record enters the table before DllMain runs, so that DllMain can already use its own
    // handle, for instance with GetModuleFileNameA. The plain pointer was taken first because the
    // move empties `record`.
    g_modules.emplace(resolved, std::move(record));
    if (LPDLLMAIN entry = EntryPoint(library); entry && !entry(module, DLL_PROCESS_ATTACH, nullptr)) {
        // A refused attach is told that it is detached, and the module leaves the process again.
        entry(module, DLL_PROCESS_DETACH, nullptr);
        g_modules.erase(resolved);
        dlclose(library);
        SetLastError(ERROR_DLL_INIT_FAILED);
        return nullptr;
    }
    return module;
}

// A null handle is refused here, although AsModule would take it for the program.
BOOL FreeLibrary(HMODULE module) {
    std::lock_guard<std::recursive_mutex> guard(g_loaderLock);
    LoadedModule* loaded = module ? AsModule(module) : nullptr;
    if (!loaded) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (loaded == &Program())
        return TRUE;
    if (--loaded->references > 0)
        return TRUE;
    // Copied because the erase below destroys the record. The order matters: DllMain runs while
    // the handle is still in the table and its code still mapped, and dlclose comes last.
    void* library = loaded->library;
    if (LPDLLMAIN entry = EntryPoint(library))
        entry(module, DLL_PROCESS_DETACH, nullptr);
    g_modules.erase(loaded->path);
    dlclose(library);
    return TRUE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
    std::lock_guard<std::recursive_mutex> guard(g_loaderLock);
    LoadedModule* target = AsModule(module);
    if (!target) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // A value below 65536 is an ordinal in the Windows convention, not a pointer to a name.
    // Ordinals are not supported and must not reach dlsym, which would read them as an address.
    if (!procName || (ULONG_PTR(procName) >> 16) == 0) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    void* symbol = dlsym(target->library, procName);
    if (!symbol) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
    std::string path;
    {
        std::lock_guard<std::recursive_mutex> guard(g_loaderLock);
        LoadedModule* target = AsModule(module);
        if (!target) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        // Copied under the lock, since another thread may free the module once the lock is
        // released.
        path = target->path;
    }
    if (!fileName || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // A path that does not fit with its terminating zero is cut and `size` is returned: a path of
    // 6 characters with a size of 5 stores 4 characters and the zero, and returns 5. A size of 7
    // is the smallest that holds it whole.
    if (path.size() + 1 > size) {
        memcpy(fileName, path.data(), size - 1);
        fileName[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    memcpy(fileName, path.c_str(), path.size() + 1);
    return DWORD(path.size());
}

// Adds no reference, so the handle is valid only as long as someone else keeps the module loaded.
HMODULE GetModuleHandleA(LPCSTR moduleName) {
    if (!moduleName)
        return &Program();
    std::lock_guard<std::recursive_mutex> guard(g_loaderLock);
    std::string name = moduleName;
    bool withFolder = name.find('/') != std::string::npos;
    for (auto& [path, module] : g_modules) {
        // A name with a folder must equal the whole resolved path, apart from case; it is not
        // resolved itself, so a relative path does not match. A bare name is compared with the
        // file name only, and the first match in path order wins.
        std::string candidate = withFolder ? path : path.substr(path.rfind('/') + 1);
        if (strcasecmp(candidate.c_str(), name.c_str()) == 0)
            return module.get();
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

// --- resources: the module file's resource section, read as the loader reads the file ---

DWORD PlatformReadResourceSection(const std::string& path, std::vector<BYTE>& section) {
    section.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return ERROR_FILE_NOT_FOUND;
    struct stat info;
    Elf64_Ehdr header;
    // Only 64-bit ELF files with section headers of the expected size pass. Requiring e_shstrndx <
    // e_shnum also rules out a file with no sections, so the index into `sections` below is valid.
    bool ok = fstat(fd, &info) == 0 && pread(fd, &header, sizeof header, 0) == ssize_t(sizeof header) &&
              memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == ELFCLASS64 &&
              header.e_shentsize == sizeof(Elf64_Shdr) && header.e_shstrndx < header.e_shnum;
    const uint64_t fileSize = uint64_t(info.st_size);
    std::vector<Elf64_Shdr> sections;
    if (ok) {
        sections.resize(header.e_shnum);
        uint64_t bytes = uint64_t(header.e_shnum) * sizeof(Elf64_Shdr);
        // Subtracting from the file size avoids the overflow that offset + length could have. In a
        // file of 1000 bytes with the table at 900, two headers of 64 bytes need 128 but only 100
        // remain, so it is refused.
        ok = header.e_shoff <= fileSize && bytes <= fileSize - header.e_shoff &&
             pread(fd, sections.data(), bytes, off_t(header.e_shoff)) == ssize_t(bytes);
    }
    std::vector<char> names;
    if (ok) {
        const Elf64_Shdr& table = sections[header.e_shstrndx];
        ok = table.sh_offset <= fileSize && table.sh_size <= fileSize - table.sh_offset;
        if (ok) {
            // The extra zero at the end stops strcmp even when the file's name table is not
            // terminated.
            names.resize(table.sh_size + 1, 0);
            ok = pread(fd, names.data(), table.sh_size, off_t(table.sh_offset)) == ssize_t(table.sh_size);
        }
    }
    if (!ok) {
        close(fd);
        return ERROR_BAD_EXE_FORMAT;
    }
    DWORD result = ERROR_RESOURCE_DATA_NOT_FOUND;
    for (const Elf64_Shdr& s : sections) {
        if (s.sh_name >= names.size() || strcmp(&names[s.sh_name], LUMARO_RESOURCE_SECTION) != 0)
            continue;
        // The first section with the name decides. SHT_NOBITS sections occupy no bytes in the
        // file, so there is nothing to read; this and a range outside the file are reported as a
        // module without resources.
        if (s.sh_type == SHT_NOBITS || s.sh_offset > fileSize || s.sh_size > fileSize - s.sh_offset)
            break;
        section.resize(s.sh_size);
        if (pread(fd, section.data(), s.sh_size, off_t(s.sh_offset)) == ssize_t(s.sh_size))
            result = 0;
        break;
    }
    close(fd);
    if (result != 0)
        section.clear();
    return result;
}

const std::vector<BYTE>* PlatformModuleResources(HMODULE module) {
    std::lock_guard<std::recursive_mutex> guard(g_loaderLock);
    LoadedModule* target = AsModule(module);
    if (!target)
        return nullptr;
    // The read's result code is not kept: on every failure the vector is left empty, which the
    // return below turns into null.
    if (!target->resourcesRead) {
        PlatformReadResourceSection(target->path, target->resources);
        target->resourcesRead = true;
    }
    return target->resources.empty() ? nullptr : &target->resources;
}
