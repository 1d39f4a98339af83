// The registry kept in one file. Every call reads the file afresh under a lock, so that several processes
// share one registry; a call that changes it writes a whole new file beside the old one and renames it over,
// so a crash leaves either the old registry or the new one.
#include <platform/environment.h>
#include <platform/registry.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// Implements the ANSI registry calls on a tree of RegNode that lives only for the length of one
// call. A call turns its handle into a path with ResolvePath, checks the handle's rights where
// they matter, and hands WithRegistry a lambda. WithRegistry locks, parses the file into the tree,
// runs the lambda and writes the tree back if the lambda reports a change. Handles therefore carry
// just a path and rights, and their key can vanish between two calls. Key and value names compare
// without regard to case.
struct CaseLess {
    bool operator()(const std::string& a, const std::string& b) const {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    }
};

// The bytes are kept just as the caller gave them; for text that includes the terminating NUL, if
// there was one.
struct RegValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// The tree's top node has no name, and its subkeys are the root keys. A name keeps the spelling it
// was first created with, and the map's sorted order is what RegEnumKeyExA counts its index in.
struct RegNode {
    std::map<std::string, RegNode, CaseLess> subkeys;
    std::map<std::string, RegValue, CaseLess> values;
};

// The first element is the name of a root key, so a path of size 1 is a root itself.
typedef std::vector<std::string> KeyPath;

// An open key names its place by path; the key may meanwhile be deleted by another handle or process.
struct OpenKey {
    KeyPath path;
    REGSAM access;  // specific and standard rights, generic ones mapped
};

// What a predefined root key allows: everything, as the calling user's own hives do.
constexpr REGSAM kRootAccess = KEY_ALL_ACCESS;

// The rights a request names, with the generic rights mapped to the registry's own and the view flags
// (KEY_WOW64_*) left out; MAXIMUM_ALLOWED is everything a key offers.
REGSAM GrantedAccess(REGSAM wanted) {
    // GENERIC_READ alone leaves nothing after this mask and gains KEY_READ below: the handle can
    // then query and enumerate but not set values.
    REGSAM granted = wanted & (STANDARD_RIGHTS_REQUIRED | KEY_ALL_ACCESS);
    if (wanted & (MAXIMUM_ALLOWED | GENERIC_ALL))
        granted |= KEY_ALL_ACCESS;
    if (wanted & (GENERIC_READ | GENERIC_EXECUTE))
        granted |= KEY_READ;
    if (wanted & GENERIC_WRITE)
        granted |= KEY_WRITE;
    return granted;
}

// Guards g_openKeys, which owns the OpenKey objects. A handle counts as open only while its
// pointer is in the set, so a closed or made-up handle is refused without being dereferenced.
std::mutex g_handlesLock;
std::set<OpenKey*> g_openKeys;
// Serialises this process's own calls; the lock file serialises processes.
std::mutex g_fileLock;

// Parse compares the first line with this text exactly; changing it makes existing registry files
// read as corrupt.
const char* const kHeader = "lumaro-registry 1";

// Gives an empty string for a variable that is unset, empty or too long for the buffer: in the
// last case the call returns the size needed, which fails the `n < sizeof buffer` test.
std::string Environment(const char* name) {
    char buffer[4096];
    DWORD n = GetEnvironmentVariableA(name, buffer, sizeof buffer);
    return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

// Worked out afresh on each call, the first non-empty variable winning. Without any of them the
// file lies in the current directory.
std::string RegistryPath() {
    if (std::string path = Environment("LUMARO_REGISTRY"); !path.empty())
        return path;
    if (std::string data = Environment("XDG_DATA_HOME"); !data.empty())
        return data + "/lumaro/registry";
    if (std::string home = Environment("HOME"); !home.empty())
        return home + "/.local/share/lumaro/registry";
    return "lumaro-registry";
}

// The search starts at 1 to pass over a leading slash: /a/b/registry makes /a, then /a/b. Results
// are ignored because existing directories fail too; a directory that is really missing shows when
// the lock file can't be opened.
void MakeParentDirectories(const std::string& file) {
    for (size_t slash = file.find('/', 1); slash != std::string::npos; slash = file.find('/', slash + 1))
        mkdir(file.substr(0, slash).c_str(), 0700);
}

// --- file form: one line per key (its full path as quoted names), then one line per value ---

void AppendQuoted(std::string& out, const std::string& text) {
    static const char* const hex = "0123456789abcdef";
    out += '"';
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c == 0x7f) {
            // Control characters are escaped because the format is split at newlines: a newline in
            // a name becomes \x0a and stays within its line.
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += char(c);
        }
    }
    out += '"';
}

// Each key gets a line of its own even without values, so empty keys survive. The key's values
// must follow directly, before any child, because Parse attaches a value line to the latest key
// line.
void WriteNode(std::string& out, const RegNode& node, KeyPath& path) {
    out += "key";
    for (const std::string& name : path) {
        out += ' ';
        AppendQuoted(out, name);
    }
    out += '\n';
    for (const auto& [name, value] : node.values) {
        out += "value ";
        AppendQuoted(out, name);
        out += ' ' + std::to_string(value.type) + ' ';
        const std::vector<BYTE>& d = value.data;
        // The quoted form fits only data with a single NUL, at its very end. The bytes 61 62 00
        // are written as "ab"; without the 00 they become hex:6162, so that reading restores the
        // same bytes in both cases.
        bool text = (value.type == REG_SZ || value.type == REG_EXPAND_SZ) && !d.empty() && d.back() == 0 &&
                    memchr(d.data(), 0, d.size() - 1) == nullptr;
        if (text) {
            AppendQuoted(out, std::string(reinterpret_cast<const char*>(d.data()), d.size() - 1));
        } else {
            static const char* const hex = "0123456789abcdef";
            out += "hex:";
            for (BYTE b : d) {
                out += hex[b >> 4];
                out += hex[b & 15];
            }
        }
        out += '\n';
    }
    for (const auto& [name, child] : node.subkeys) {
        // One path vector is shared by the whole recursion; it must be back to its old length
        // before the next sibling.
        path.push_back(name);
        WriteNode(out, child, path);
        path.pop_back();
    }
}

// The nameless top node gets no line, as Parse refuses a key line without a name.
std::string Serialise(const RegNode& roots) {
    std::string out = std::string(kHeader) + "\n";
    KeyPath path;
    for (const auto& [name, root] : roots.subkeys) {
        path.assign(1, name);
        WriteNode(out, root, path);
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A cursor over one line, which it refers to and doesn't copy. After a method has returned false
// the position may be anywhere in the line; Parse then gives up the whole text.
struct LineReader {
    const std::string& line;
    size_t at = 0;

    void SkipSpaces() {
        while (at < line.size() && line[at] == ' ') ++at;
    }
    // Undoes AppendQuoted: \x takes two hex digits, and a backslash before another character
    // yields that character. A missing closing quote is a failure.
    bool Quoted(std::string& out) {
        SkipSpaces();
        if (at >= line.size() || line[at] != '"')
            return false;
        ++at;
        out.clear();
        while (at < line.size() && line[at] != '"') {
            char c = line[at++];
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at >= line.size())
                return false;
            char e = line[at++];
            if (e == 'x') {
                if (at + 2 > line.size())
                    return false;
                int hi = HexDigit(line[at]), lo = HexDigit(line[at + 1]);
                if (hi < 0 || lo < 0)
                    return false;
                out += char(hi * 16 + lo);
                at += 2;
            } else {
                out += e;
            }
        }
        if (at >= line.size())
            return false;
        ++at;
        return true;
    }
    // Stops as soon as the number passes 32 bits, so a long run of digits can't overflow `n`:
    // 4294967295 is accepted, 4294967296 is refused.
    bool Number(DWORD& out) {
        SkipSpaces();
        size_t start = at;
        unsigned long long n = 0;
        while (at < line.size() && line[at] >= '0' && line[at] <= '9' && n <= 0xFFFFFFFFull)
            n = n * 10 + unsigned(line[at++] - '0');
        out = DWORD(n);
        return at > start && n <= 0xFFFFFFFFull;
    }
    bool AtEnd() {
        SkipSpaces();
        return at == line.size();
    }
};

// Strict on purpose of its result: one line it can't read fails the whole text, and WithRegistry
// then neither runs the change nor writes, so a damaged file isn't replaced by the part that was
// understood. Empty text is a valid, empty registry.
bool Parse(const std::string& text, RegNode& roots) {
    size_t start = 0;
    bool first = true;
    RegNode* current = nullptr;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            return false;  // a whole file always ends with a newline
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (first) {
            if (line != kHeader)
                return false;
            first = false;
            continue;
        }
        LineReader in{line};
        if (line.rfind("key ", 0) == 0) {
            // Leaves the cursor on the space after "key", which the reader skips.
            in.at = 3;
            current = &roots;
            std::string name;
            while (!in.AtEnd()) {
                if (!in.Quoted(name))
                    return false;
                // Creates whatever level is missing, so a key line doesn't depend on lines for its
                // parents.
                current = &current->subkeys[name];
            }
            if (current == &roots)
                return false;
        } else if (line.rfind("value ", 0) == 0 && current) {
            in.at = 5;
            std::string name;
            RegValue value;
            if (!in.Quoted(name) || !in.Number(value.type))
                return false;
            in.SkipSpaces();
            if (in.at < line.size() && line[in.at] == '"') {
                std::string data;
                if (!in.Quoted(data))
                    return false;
                value.data.assign(data.begin(), data.end());
                // Puts back the terminating NUL that WriteNode left out of the quoted form.
                value.data.push_back(0);
            } else {
                if (line.compare(in.at, 4, "hex:") != 0)
                    return false;
                in.at += 4;
                // Takes digits in pairs. For hex:616 it reads 61 and leaves the last 6, which the
                // AtEnd check below refuses; a bare hex: is a value without data.
                while (in.at + 1 < line.size() && line[in.at] != ' ') {
                    int hi = HexDigit(line[in.at]), lo = HexDigit(line[in.at + 1]);
                    if (hi < 0 || lo < 0)
                        return false;
                    value.data.push_back(BYTE(hi * 16 + lo));
                    in.at += 2;
                }
            }
            if (!in.AtEnd())
                return false;
            current->values[name] = std::move(value);
        } else {
            return false;
        }
    }
    return !first || text.empty();
}

// A read interrupted by a signal is repeated; after another error `out` may hold part of the file,
// so the result must be checked first.
LONG ReadAll(int fd, std::string& out) {
    out.clear();
    char buffer[8192];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return ERROR_CANTREAD;
        if (n == 0)
            return ERROR_SUCCESS;
        out.append(buffer, size_t(n));
    }
}

// The temporary file lies in the same directory because rename replaces a file atomically only
// within one file system.
LONG WriteFileAtomically(const std::string& path, const std::string& text) {
    std::string temp = path + ".new." + std::to_string(getpid());
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return ERROR_CANTWRITE;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the new name on an
    // incomplete file.
    bool ok = done == text.size() && fsync(fd) == 0;
    // close comes first in the condition so that the descriptor is closed even when writing has
    // failed.
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return ERROR_CANTWRITE;
    }
    return ERROR_SUCCESS;
}

// Runs `change` on the registry read from its file; `write` keeps the file locked against other writers
// from the read to the rename, so that no process's keys are lost to another's stale copy.
template <class Change>
LONG WithRegistry(bool write, Change change) {
    std::lock_guard<std::mutex> guard(g_fileLock);
    std::string path = RegistryPath();
    MakeParentDirectories(path);
    // The lock is on a file of its own, since each write replaces the registry file: a lock on
    // that would stay with the old file while another process locked the new one.
    int lockFd = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd < 0)
        return ERROR_CANTOPEN;
    // Readers share the lock and writers hold it alone; a wait broken off by a signal is taken up
    // again.
    while (flock(lockFd, write ? LOCK_EX : LOCK_SH) != 0) {
        if (errno != EINTR) {
            close(lockFd);
            return ERROR_CANTOPEN;
        }
    }
    RegNode roots;
    LONG result = ERROR_SUCCESS;
    // A file that doesn't exist yet is an empty registry, not an error. Other failures to open,
    // read or parse it skip the change altogether.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        std::string text;
        result = ReadAll(fd, text);
        close(fd);
        if (result == ERROR_SUCCESS && !Parse(text, roots))
            result = ERROR_REGISTRY_CORRUPT;
    } else if (errno != ENOENT) {
        result = ERROR_CANTOPEN;
    }
    bool changed = false;
    if (result == ERROR_SUCCESS)
        result = change(roots, changed);
    // A change that failed halfway costs nothing, because it touched only the tree in memory. One
    // that altered nothing leaves the file as it is.
    if (write && changed && result == ERROR_SUCCESS)
        result = WriteFileAtomically(path, Serialise(roots));
    close(lockFd);  // releases the lock
    return result;
}

// Null means an ordinary handle. A predefined root not listed here also ends up there and is then
// refused as not open.
const char* RootName(HKEY key) {
    if (key == HKEY_CLASSES_ROOT)
        return "HKEY_CLASSES_ROOT";
    if (key == HKEY_CURRENT_USER)
        return "HKEY_CURRENT_USER";
    if (key == HKEY_LOCAL_MACHINE)
        return "HKEY_LOCAL_MACHINE";
    return nullptr;
}

// The full path of `key` followed by `subKey`, and what the handle may do; false for a handle that is
// not open.
bool ResolvePath(HKEY key, LPCSTR subKey, KeyPath& path, REGSAM* access = nullptr) {
    if (const char* root = RootName(key)) {
        path.assign(1, root);
        if (access)
            *access = kRootAccess;
    } else {
        // The path is copied under the lock, as RegCloseKey on another thread could otherwise
        // delete the object during the copy.
        std::lock_guard<std::mutex> guard(g_handlesLock);
        auto* open = reinterpret_cast<OpenKey*>(key);
        if (!g_openKeys.count(open))
            return false;
        path = open->path;
        if (access)
            *access = open->access;
    }
    if (subKey) {
        std::string name;
        for (const char* p = subKey;; ++p) {
            if (*p == '\\' || *p == 0) {
                if (!name.empty())
                    path.push_back(name);
                name.clear();
                if (*p == 0)
                    break;
            } else {
                name += *p;
            }
        }
    }
    return true;
}

// Never creates anything; an empty path gives the top node itself.
RegNode* FindNode(RegNode& roots, const KeyPath& path) {
    RegNode* node = &roots;
    for (const std::string& name : path) {
        auto it = node->subkeys.find(name);
        if (it == node->subkeys.end())
            return nullptr;
        node = &it->second;
    }
    return node;
}

// The pointer itself serves as the handle. It belongs to g_openKeys until RegCloseKey removes and
// deletes it.
HKEY NewHandle(const KeyPath& path, REGSAM access) {
    auto* open = new OpenKey{path, GrantedAccess(access)};
    std::lock_guard<std::mutex> guard(g_handlesLock);
    g_openKeys.insert(open);
    return reinterpret_cast<HKEY>(open);
}

// A null name and an empty one both mean the key's default value.
std::string ValueName(LPCSTR name) {
    return name ? name : "";
}

}  // namespace

LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM access, LPSECURITY_ATTRIBUTES,
                     PHKEY result, LPDWORD disposition) {
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    // A subkey is reached through the parent's handle whatever that handle was opened for: the rights that
    // count are the key's own, and the file's owner has them all.
    KeyPath path;
    if (!ResolvePath(key, subKey, path))
        return ERROR_INVALID_HANDLE;
    KeyPath base;
    // The path of the handle alone, to tell a parent that has been deleted from a subkey that is
    // yet to be made.
    ResolvePath(key, nullptr, base);
    DWORD how = REG_OPENED_EXISTING_KEY;
    LONG error = WithRegistry(true, [&](RegNode& roots, bool& changed) -> LONG {
        // Without this check the loop below would bring a deleted parent back to life. Root keys
        // are exempt because they have no node until something is stored under them.
        if (base.size() > 1 && !FindNode(roots, base))
            return ERROR_KEY_DELETED;
        RegNode* node = &roots;
        for (const std::string& name : path) {
            // Walks down and adds each missing level: for A\B with only A present, B alone is
            // added and the result is REG_CREATED_NEW_KEY.
            auto it = node->subkeys.find(name);
            if (it == node->subkeys.end()) {
                it = node->subkeys.emplace(name, RegNode()).first;
                how = REG_CREATED_NEW_KEY;
                changed = true;
            }
            node = &it->second;
        }
        return ERROR_SUCCESS;
    });
    // The handle is made only once the file has been written, so a failed write leaves `result`
    // null.
    if (error != ERROR_SUCCESS)
        return error;
    *result = NewHandle(path, access);
    if (disposition)
        *disposition = how;
    return ERROR_SUCCESS;
}

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM access, PHKEY result) {
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    KeyPath path;
    if (!ResolvePath(key, subKey, path))
        return ERROR_INVALID_HANDLE;
    LONG error = WithRegistry(false, [&](RegNode& roots, bool&) -> LONG {
        // A root key opens even when the file has no node for it.
        return path.size() == 1 || FindNode(roots, path) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
    if (error != ERROR_SUCCESS)
        return error;
    *result = NewHandle(path, access);
    return ERROR_SUCCESS;
}

// Closing a root key does nothing and succeeds. For other handles, erasing from the set decides
// which caller deletes the object, so two threads closing the same handle can't both do it.
LONG RegCloseKey(HKEY key) {
    if (RootName(key))
        return ERROR_SUCCESS;
    auto* open = reinterpret_cast<OpenKey*>(key);
    {
        std::lock_guard<std::mutex> guard(g_handlesLock);
        if (!g_openKeys.erase(open))
            return ERROR_INVALID_HANDLE;
    }
    delete open;
    return ERROR_SUCCESS;
}

LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD size) {
    if (!data && size)
        return ERROR_INVALID_PARAMETER;
    // A REG_DWORD has to be exactly 4 bytes; the data of other types isn't checked against its
    // type.
    if (type == REG_DWORD && size != sizeof(DWORD))
        return ERROR_INVALID_PARAMETER;
    KeyPath path;
    REGSAM access = 0;
    if (!ResolvePath(key, nullptr, path, &access))
        return ERROR_INVALID_HANDLE;
    if (!(access & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    return WithRegistry(true, [&](RegNode& roots, bool& changed) -> LONG {
        // The first value set on a root makes its node; any other key must still exist.
        RegNode* node = path.size() == 1 ? &roots.subkeys[path[0]] : FindNode(roots, path);
        if (!node)
            return ERROR_KEY_DELETED;
        RegValue& value = node->values[ValueName(valueName)];
        value.type = type;
        value.data.assign(data, data + size);
        changed = true;
        return ERROR_SUCCESS;
    });
}

// Without `data` only type and size are answered. A buffer of 4 bytes for a value of 10 sets
// `size` to 10, copies nothing and returns ERROR_MORE_DATA, with the type already filled in.
LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
    if (data && !size)
        return ERROR_INVALID_PARAMETER;
    KeyPath path;
    REGSAM access = 0;
    if (!ResolvePath(key, nullptr, path, &access))
        return ERROR_INVALID_HANDLE;
    if (!(access & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    return WithRegistry(false, [&](RegNode& roots, bool&) -> LONG {
        RegNode* node = FindNode(roots, path);
        // A root without a node simply has no values, whereas another key that isn't found was
        // deleted after its handle was opened.
        if (!node)
            return path.size() == 1 ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
        auto it = node->values.find(ValueName(valueName));
        if (it == node->values.end())
            return ERROR_FILE_NOT_FOUND;
        const RegValue& value = it->second;
        if (type)
            *type = value.type;
        DWORD needed = DWORD(value.data.size());
        if (!size)
            return ERROR_SUCCESS;
        if (data && *size < needed) {
            *size = needed;
            return ERROR_MORE_DATA;
        }
        if (data && needed)
            memcpy(data, value.data.data(), needed);
        *size = needed;
        return ERROR_SUCCESS;
    });
}

// Deleting a value that isn't there returns ERROR_FILE_NOT_FOUND and leaves the file unwritten.
LONG RegDeleteValueA(HKEY key, LPCSTR valueName) {
    KeyPath path;
    REGSAM access = 0;
    if (!ResolvePath(key, nullptr, path, &access))
        return ERROR_INVALID_HANDLE;
    if (!(access & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    return WithRegistry(true, [&](RegNode& roots, bool& changed) -> LONG {
        RegNode* node = FindNode(roots, path);
        if (!node)
            return path.size() == 1 ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
        if (!node->values.erase(ValueName(valueName)))
            return ERROR_FILE_NOT_FOUND;
        changed = true;
        return ERROR_SUCCESS;
    });
}

namespace {

// Serves both deletions: with `tree` a key goes together with all below it, without it a key that
// still has subkeys is refused.
LONG DeleteKey(HKEY key, LPCSTR subKey, bool tree) {
    KeyPath path;
    REGSAM access = 0;
    if (!ResolvePath(key, subKey, path, &access))
        return ERROR_INVALID_HANDLE;
    return WithRegistry(true, [&](RegNode& roots, bool& changed) -> LONG {
        RegNode* node = FindNode(roots, path);
        if (!node)
            return ERROR_FILE_NOT_FOUND;
        if (tree && (!subKey || !*subKey)) {
            // Empties the key itself, which stays: through a handle that lists its subkeys and reads its
            // values, and sets them when there are values to delete. A named subkey is opened afresh for
            // its deletion and asks nothing of this handle.
            const REGSAM needed =
                KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | (node->values.empty() ? 0 : KEY_SET_VALUE);
            if ((access & needed) != needed)
                return ERROR_ACCESS_DENIED;
            // Emptying a key that is already empty succeeds without writing the file.
            changed = !node->subkeys.empty() || !node->values.empty();
            node->subkeys.clear();
            node->values.clear();
            return ERROR_SUCCESS;
        }
        if (path.size() == 1)
            return ERROR_ACCESS_DENIED;  // a root key is never deleted
        if (!tree && !node->subkeys.empty())
            return ERROR_ACCESS_DENIED;
        // The parent surely exists, as the key was just found beneath it. Erasing destroys `node`,
        // which must not be used afterwards.
        KeyPath parentPath(path.begin(), path.end() - 1);
        FindNode(roots, parentPath)->subkeys.erase(path.back());
        changed = true;
        return ERROR_SUCCESS;
    });
}

}  // namespace

// A null subkey is refused here, while RegDeleteTreeA takes it as the request to empty the
// handle's own key.
LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) {
    if (!subKey)
        return ERROR_INVALID_PARAMETER;
    return DeleteKey(key, subKey, false);
}

LONG RegDeleteTreeA(HKEY key, LPCSTR subKey) {
    return DeleteKey(key, subKey, true);
}

// The index counts in the sorted order of the registry as it is at this call. After deleting
// subkey 0 the next one moves to index 0, so a loop that deletes as it goes has to ask for 0
// again.
LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD, LPSTR, LPDWORD, void*) {
    if (!name || !nameLength)
        return ERROR_INVALID_PARAMETER;
    KeyPath path;
    REGSAM access = 0;
    if (!ResolvePath(key, nullptr, path, &access))
        return ERROR_INVALID_HANDLE;
    if (!(access & KEY_ENUMERATE_SUB_KEYS))
        return ERROR_ACCESS_DENIED;
    return WithRegistry(false, [&](RegNode& roots, bool&) -> LONG {
        RegNode* node = FindNode(roots, path);
        if (!node)
            return path.size() == 1 ? ERROR_NO_MORE_ITEMS : ERROR_KEY_DELETED;
        if (index >= node->subkeys.size())
            return ERROR_NO_MORE_ITEMS;
        auto it = node->subkeys.begin();
        std::advance(it, index);
        // The buffer needs room for the NUL, but the length returned leaves it out: Software needs
        // 9 and reports 8. When the buffer is too small, `nameLength` stays unchanged.
        if (it->first.size() + 1 > *nameLength)
            return ERROR_MORE_DATA;
        memcpy(name, it->first.c_str(), it->first.size() + 1);
        *nameLength = DWORD(it->first.size());
        return ERROR_SUCCESS;
    });
}
