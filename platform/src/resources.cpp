// Resources of a module: its resource section's directory, and the loaders of strings, icons, bitmaps and
// version information over the binary forms described in resource_format.h.
#include <platform/com.h>
#include <platform/resource.h>
#include <platform/resource_format.h>

#include "byte_reader.h"
#include "gdi_internal.h"
#include "module_internal.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Finds entries in a module's resource section and turns their bytes into strings, icons, bitmaps
// and version values. Each lookup parses the directory afresh through ReadDirectory into a vector
// of the caller's, whose entries point into the section instead of copying it. An HRSRC is the
// address of a directory record, which LoadResource and SizeofResource find again by a new parse,
// so the section must stay in place while handles or data pointers are in use. The version
// functions work differently: they copy a block out of a named file, and VerQueryValueA then walks
// that copy.
struct ResourceEntry {
    DWORD typeId;
    DWORD nameId;
    // Both texts are empty, not null, when the record has no text offset. An id of 0 is what makes
    // Matches compare the text.
    const char* typeText;
    const char* nameText;
    WORD language;
    const BYTE* data;
    DWORD size;
    const BYTE* record;  // where the entry sits in the section: the resource's handle
};

// Checks every offset and size before an entry is stored, so later code can follow the pointers
// without checking them again. One bad record rejects the whole directory, and entries may then
// hold the records parsed before it.
bool ReadDirectory(const std::vector<BYTE>& section, std::vector<ResourceEntry>& entries) {
    entries.clear();
    CByteReader in(section.data(), section.size());
    if (!in.Magic(LUMARO_RESOURCE_MAGIC))
        return false;
    uint32_t count = in.Read<uint32_t>();
    // Bounding the count by what the section could hold stops an absurd count before the loop
    // starts.
    if (!in.Ok() || count > section.size() / LUMARO_RESOURCE_ENTRY_SIZE)
        return false;
    auto textAt = [&](uint32_t offset, const char*& text) {
        if (offset == 0)
            return true;
        // The terminator must lie inside the section, otherwise the string comparisons in Matches
        // would run past its end.
        if (offset >= section.size() || !memchr(section.data() + offset, 0, section.size() - offset))
            return false;
        text = reinterpret_cast<const char*>(section.data() + offset);
        return true;
    };
    for (uint32_t i = 0; i < count; ++i) {
        ResourceEntry e{};
        e.record = in.Here();
        e.typeId = in.Read<uint32_t>();
        e.nameId = in.Read<uint32_t>();
        uint32_t typeOffset = in.Read<uint32_t>(), nameOffset = in.Read<uint32_t>();
        e.language = in.Read<uint16_t>();
        in.Read<uint16_t>();
        uint32_t dataOffset = in.Read<uint32_t>();
        e.size = in.Read<uint32_t>();
        // Subtracting avoids a 32-bit wrap. With a section of 1000 bytes, offset 900 and size
        // 0xFFFFFFF0, the sum would wrap to 884 and pass, while the remaining 100 bytes refuse it.
        if (!in.Ok() || dataOffset > section.size() || e.size > section.size() - dataOffset)
            return false;
        // Set first, because textAt leaves the pointer untouched for offset 0.
        e.typeText = e.nameText = "";
        if (!textAt(typeOffset, e.typeText) || !textAt(nameOffset, e.nameText))
            return false;
        e.data = section.data() + dataOffset;
        entries.push_back(e);
    }
    return true;
}

// An integer key, or a text one; "#12" is the integer 12.
bool Matches(DWORD id, const char* text, LPCSTR key) {
    // This test must come before key[0], since an integer key is a small number in a pointer's
    // place and cannot be read through. Id 0 marks a text key, so an integer key of 0 matches
    // nothing.
    if (IS_INTRESOURCE(key))
        return id != 0 && id == LOWORD(ULONG_PTR(key));
    if (key[0] == '#')
        return id != 0 && id == DWORD(strtoul(key + 1, nullptr, 10));
    return id == 0 && strcasecmp(text, key) == 0;
}

// Lies outside the range of a WORD, so it cannot collide with a real language.
const int kAnyLanguage = -1;

// The result points into `all`, so the caller must keep that vector alive and unchanged while
// using it. On failure the last error tells how far the search got: type, name or language.
const ResourceEntry* Find(HMODULE module, LPCSTR type, LPCSTR name, int language,
                          std::vector<ResourceEntry>& all) {
    const std::vector<BYTE>* section = PlatformModuleResources(module);
    if (!type || !name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!section || !ReadDirectory(*section, all)) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    const ResourceEntry* best = nullptr;
    bool typeSeen = false, nameSeen = false;
    for (const ResourceEntry& e : all) {
        if (!Matches(e.typeId, e.typeText, type))
            continue;
        typeSeen = true;
        if (!Matches(e.nameId, e.nameText, name))
            continue;
        nameSeen = true;
        if (language != kAnyLanguage && e.language != language)
            continue;
        // The first match wins unless a neutral one follows. Languages 1033, 0, 1031 in that order
        // select 0; without the 0 they select 1033.
        if (!best || (e.language == LANG_NEUTRAL && best->language != LANG_NEUTRAL))
            best = &e;
    }
    if (!best)
        SetLastError(!typeSeen   ? ERROR_RESOURCE_TYPE_NOT_FOUND
                     : !nameSeen ? ERROR_RESOURCE_NAME_NOT_FOUND
                                 : ERROR_RESOURCE_LANG_NOT_FOUND);
    return best;
}

// The data pointer outlives the local vector because it leads into the module's section, not into
// the entries.
bool FindData(HMODULE module, LPCSTR type, LPCSTR name, const BYTE*& data, DWORD& size) {
    std::vector<ResourceEntry> all;
    const ResourceEntry* e = Find(module, type, name, kAnyLanguage, all);
    if (!e)
        return false;
    data = e->data;
    size = e->size;
    return true;
}

// --- device-independent bitmaps (icon images and bitmaps) ---

struct DecodedImage {
    int width = 0, height = 0;
    std::vector<COLORREF> pixels;  // top row first
    // Indexed like pixels, y * width + x. It stays true throughout for images decoded without a
    // mask.
    std::vector<bool> opaque;
};

// Decodes an uncompressed bitmap of 1, 4, 8, 24 or 32 bits into top-down pixels. With `icon` set,
// a one-bit mask is expected after the colour rows. The image may be partly filled when the result
// is false.
bool DecodeDib(const BYTE* data, DWORD size, bool icon, DecodedImage& image) {
    CByteReader in(data, size);
    uint32_t headerSize = in.Read<uint32_t>();
    int32_t width = in.Read<int32_t>(), height = in.Read<int32_t>();
    uint16_t planes = in.Read<uint16_t>(), bits = in.Read<uint16_t>();
    uint32_t compression = in.Read<uint32_t>();
    // Steps over the image size and the two resolution fields, which decoding does not need.
    in.Skip(12);
    uint32_t coloursUsed = in.Read<uint32_t>();
    if (!in.Ok() || headerSize < 40 || planes != 1 || compression != 0)
        return false;
    if (!(bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32))
        return false;
    // A negative height means the rows are stored from the top; otherwise the bottom row comes
    // first.
    bool topDown = height < 0;
    if (topDown)
        height = -height;
    // An icon's header counts the colour and mask rows together, so a 32-pixel icon states 64.
    if (icon)
        height /= 2;
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096)
        return false;
    // The palette starts after the header's stated size, which may exceed the 40 bytes read here.
    in.Seek(headerSize);
    std::vector<COLORREF> palette;
    if (bits <= 8) {
        // Zero colours used means a full palette, for example 16 entries at 4 bits.
        uint32_t n = coloursUsed ? coloursUsed : (1u << bits);
        if (n > 256)
            return false;
        for (uint32_t i = 0; i < n; ++i) {
            BYTE b = in.Read<BYTE>(), g = in.Read<BYTE>(), r = in.Read<BYTE>();
            in.Read<BYTE>();
            palette.push_back(RGB(r, g, b));
        }
    }
    // Rows are padded to four bytes: 10 pixels at 24 bits are 240 bits, giving a stride of 32
    // bytes.
    const size_t stride = ((size_t(width) * bits + 31) / 32) * 4;
    const size_t maskStride = ((size_t(width) + 31) / 32) * 4;
    const BYTE* rows = in.Here();
    size_t needed = stride * height + (icon ? maskStride * height : 0);
    // This one check covers all row and mask reads below, which use raw pointers instead of the
    // reader.
    if (!in.Ok() || needed > size - in.Position())
        return false;
    image.width = width;
    image.height = height;
    image.pixels.assign(size_t(width) * height, 0);
    image.opaque.assign(size_t(width) * height, true);
    for (int y = 0; y < height; ++y) {
        // For a bottom-up image of height 32, output row 0 comes from stored row 31.
        const BYTE* row = rows + stride * size_t(topDown ? y : height - 1 - y);
        for (int x = 0; x < width; ++x) {
            COLORREF c;
            if (bits <= 8) {
                size_t bit = size_t(x) * bits;
                // The leftmost pixel sits in the highest bits. At 4 bits, x = 3 starts at bit 12,
                // which is byte 1 with a shift of 0, so the low half is taken.
                unsigned index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                // A palette may be shorter than the bit depth allows, so an index can point past
                // it.
                if (index >= palette.size())
                    return false;
                c = palette[index];
            } else {
                // Bytes are stored blue, green, red; the fourth byte of a 32-bit pixel is ignored.
                const BYTE* p = row + size_t(x) * (bits / 8);
                c = RGB(p[2], p[1], p[0]);
            }
            image.pixels[size_t(y) * width + x] = c;
        }
        if (icon) {
            // The mask has its own stride and the same row order as the colours. A set bit means
            // transparent.
            const BYTE* mask = rows + stride * height + maskStride * size_t(topDown ? y : height - 1 - y);
            for (int x = 0; x < width; ++x)
                image.opaque[size_t(y) * width + x] = ((mask[x / 8] >> (7 - x % 8)) & 1) == 0;
        }
    }
    return true;
}

// Works in two steps: the group resource lists the sizes with an id for each, and that id names
// the RT_ICON resource holding the pixels. Nothing is scaled, so the icon keeps its stored size
// even when cx and cy differ.
HICON LoadIconImage(HINSTANCE instance, LPCSTR name, int cx, int cy) {
    const BYTE* group;
    DWORD size;
    if (!FindData(instance, RT_GROUP_ICON, name, group, size))
        return nullptr;
    CByteReader in(group, size);
    in.Read<uint16_t>();
    uint16_t type = in.Read<uint16_t>(), count = in.Read<uint16_t>();
    if (!in.Ok() || type != 1 || count == 0) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    // The image whose size is nearest to the one asked for.
    int bestId = -1, bestDistance = 1 << 30;
    for (uint16_t i = 0; i < count; ++i) {
        int w = in.Read<BYTE>(), h = in.Read<BYTE>();
        in.Skip(10);
        int id = in.Read<uint16_t>();
        // A list that is cut short still leaves the best image found so far.
        if (!in.Ok())
            break;
        // The size is a single byte, so 256 is stored as 0.
        if (w == 0)
            w = 256;
        if (h == 0)
            h = 256;
        int distance = abs(w - cx) + abs(h - cy);
        // The strict comparison keeps the earlier image on a tie: for 32 by 32, images of 16 and
        // 48 are both at distance 32.
        if (distance < bestDistance) {
            bestDistance = distance;
            bestId = id;
        }
    }
    const BYTE* image;
    DecodedImage decoded;
    // Whichever step fails, the caller sees the same error, replacing the one set by FindData.
    if (bestId < 0 || !FindData(instance, RT_ICON, MAKEINTRESOURCE(bestId), image, size) ||
        !DecodeDib(image, size, true, decoded)) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    return PlatformCreateIcon(decoded.width, decoded.height, std::move(decoded.pixels),
                              std::move(decoded.opaque));
}

}  // namespace

// Takes the name before the type, the reverse of FindResourceExA and Find.
HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
    std::vector<ResourceEntry> all;
    const ResourceEntry* e = Find(module, type, name, kAnyLanguage, all);
    return e ? reinterpret_cast<HRSRC>(const_cast<BYTE*>(e->record)) : nullptr;
}

// The language must match exactly; there is no fall back to a neutral entry.
HRSRC FindResourceExA(HMODULE module, LPCSTR type, LPCSTR name, WORD language) {
    std::vector<ResourceEntry> all;
    const ResourceEntry* e = Find(module, type, name, language, all);
    return e ? reinterpret_cast<HRSRC>(const_cast<BYTE*>(e->record)) : nullptr;
}

namespace {

// Accepts a handle only if it equals the address of a record in this module's section, so one from
// another module yields null without being dereferenced.
const ResourceEntry* EntryOf(HMODULE module, HRSRC resource, std::vector<ResourceEntry>& all) {
    const std::vector<BYTE>* section = PlatformModuleResources(module);
    if (!section || !resource || !ReadDirectory(*section, all))
        return nullptr;
    for (const ResourceEntry& e : all)
        if (e.record == reinterpret_cast<const BYTE*>(resource))
            return &e;
    return nullptr;
}

}  // namespace

// Returns the address inside the section itself; no memory is allocated, so the caller has nothing
// to free.
HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
    std::vector<ResourceEntry> all;
    const ResourceEntry* e = EntryOf(module, resource, all);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return const_cast<BYTE*>(e->data);
}

LPVOID LockResource(HGLOBAL data) {
    // LoadResource already hands out the data's address, so there is nothing to convert or lock.
    return data;
}

DWORD SizeofResource(HMODULE module, HRSRC resource) {
    std::vector<ResourceEntry> all;
    const ResourceEntry* e = EntryOf(module, resource, all);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return e->size;
}

int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size) {
    if (!buffer || size <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // From here on, each failure leaves the caller an empty string.
    buffer[0] = 0;
    const BYTE* block;
    DWORD blockSize;
    // Strings are stored in blocks of 16, numbered from 1: id 37 is in block 3, at index 5.
    if (!FindData(instance, RT_STRING, MAKEINTRESOURCE(id / 16 + 1), block, blockSize))
        return 0;
    CByteReader in(block, blockSize);
    // Each string is a count of 16-bit units followed by the units. Unused slots have count 0, so
    // skipping them still moves to the next slot.
    for (UINT i = 0; i < id % 16; ++i) in.Skip(size_t(in.Read<uint16_t>()) * 2);
    uint16_t length = in.Read<uint16_t>();
    std::vector<WCHAR> wide(length);
    for (WCHAR& c : wide) c = in.Read<uint16_t>();
    // An empty slot cannot be told from an absent string, so both are reported as not found.
    if (!in.Ok() || length == 0) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    std::string text(size_t(n > 0 ? n : 0), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), length, text.data(), n, nullptr, nullptr);
    // Leaves room for the terminator: with size 4, "Hello" becomes "Hel" and 3 is returned.
    size_t copied = std::min(text.size(), size_t(size - 1));
    memcpy(buffer, text.data(), copied);
    buffer[copied] = 0;
    return int(copied);
}

HICON LoadIconA(HINSTANCE instance, LPCSTR name) {
    if (!instance) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);  // no system icons here
        return nullptr;
    }
    return LoadIconImage(instance, name, 32, 32);
}

HANDLE LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int cx, int cy, UINT) {
    // A size of 0 selects 32, the size LoadIconA asks for.
    if (type == IMAGE_ICON)
        return LoadIconImage(instance, name, cx ? cx : 32, cy ? cy : 32);
    if (type == IMAGE_BITMAP)
        return LoadBitmapA(instance, name);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
}

HBITMAP LoadBitmapA(HINSTANCE instance, LPCSTR name) {
    const BYTE* data;
    DWORD size;
    DecodedImage decoded;
    if (!FindData(instance, RT_BITMAP, name, data, size))
        return nullptr;
    // False means the header's height is taken whole and no mask is expected.
    if (!DecodeDib(data, size, false, decoded)) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    return PlatformCreateBitmap(decoded.width, decoded.height, std::move(decoded.pixels));
}

// --- version information ---

namespace {

// Reads the section from the named file and copies the block, because the local section is gone on
// return. It takes version resource 1 in directory order, whatever its language.
bool ReadVersionResource(LPCSTR fileName, std::vector<BYTE>& block) {
    std::vector<BYTE> section;
    std::vector<ResourceEntry> all;
    if (!fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    DWORD error = PlatformReadResourceSection(fileName, section);
    if (error == 0 && !ReadDirectory(section, all))
        error = ERROR_RESOURCE_DATA_NOT_FOUND;
    if (error != 0) {
        SetLastError(error);
        return false;
    }
    for (const ResourceEntry& e : all) {
        if (Matches(e.typeId, e.typeText, RT_VERSION) && Matches(e.nameId, e.nameText, MAKEINTRESOURCE(1))) {
            uint32_t total = 0;
            if (e.size >= LUMARO_MAGIC_SIZE + 4)
                memcpy(&total, e.data + LUMARO_MAGIC_SIZE, sizeof total);
            // The size written in the block must equal the entry's size, because VerQueryValueA
            // later uses that field as its reading limit.
            if (total != e.size || memcmp(e.data, LUMARO_VERSION_MAGIC, LUMARO_MAGIC_SIZE) != 0)
                break;
            block.assign(e.data, e.data + e.size);
            return true;
        }
    }
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return false;
}

}  // namespace

// Gives the buffer size that GetFileVersionInfoA requires; 0 means failure, with the last error
// set.
DWORD GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle) {
    if (handle)
        *handle = 0;
    std::vector<BYTE> block;
    return ReadVersionResource(fileName, block) ? DWORD(block.size()) : 0;
}

BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD, DWORD size, LPVOID data) {
    std::vector<BYTE> block;
    if (!data || !ReadVersionResource(fileName, block))
        return FALSE;
    // Nothing is copied into a buffer that is too small.
    if (size < block.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    memcpy(data, block.data(), block.size());
    return TRUE;
}

// Walks the block in its stored order: magic, size, fixed information, translation pairs, then
// string tables. Results point into the caller's block, so they last no longer than that buffer.
// The length is optional.
BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* value, UINT* length) {
    if (!block || !subBlock || !value)
        return FALSE;
    const BYTE* base = static_cast<const BYTE*>(block);
    // The block carries its own size, as the platform's version blocks do; nothing is read beyond it.
    uint32_t total;
    if (memcmp(base, LUMARO_VERSION_MAGIC, LUMARO_MAGIC_SIZE) != 0)
        return FALSE;
    memcpy(&total, base + LUMARO_MAGIC_SIZE, sizeof total);
    CByteReader in(base, total);
    if (!in.Magic(LUMARO_VERSION_MAGIC))
        return FALSE;
    in.Read<uint32_t>();
    const BYTE* fixed = in.Here();
    // The skip confirms that the whole structure lies within the block before its address is given
    // out.
    if (!in.Skip(sizeof(VS_FIXEDFILEINFO)))
        return FALSE;
    if (strcmp(subBlock, "\\") == 0) {
        *value = const_cast<BYTE*>(fixed);
        if (length)
            *length = sizeof(VS_FIXEDFILEINFO);
        return TRUE;
    }
    uint32_t translations = in.Read<uint32_t>();
    const BYTE* pairs = in.Here();
    if (!in.Ok() || !in.Skip(size_t(translations) * 4))
        return FALSE;
    if (strcasecmp(subBlock, "\\VarFileInfo\\Translation") == 0) {
        *value = const_cast<BYTE*>(pairs);
        // The length is in bytes, four for each pair, so two translations give 8.
        if (length)
            *length = translations * 4;
        return TRUE;
    }
    const char prefix[] = "\\StringFileInfo\\";
    // The array's size includes its terminator, which is left out so that a longer path can match.
    if (strncasecmp(subBlock, prefix, sizeof prefix - 1) != 0)
        return FALSE;
    std::string rest = subBlock + sizeof prefix - 1;
    size_t slash = rest.find('\\');
    if (slash == std::string::npos)
        return FALSE;
    // "\StringFileInfo\040904B0\ProductName" splits into the key "040904B0" and the name
    // "ProductName".
    std::string key = rest.substr(0, slash), name = rest.substr(slash + 1);
    uint32_t tables = in.Read<uint32_t>();
    for (uint32_t t = 0; t < tables && in.Ok(); ++t) {
        const char* tableKey = in.Text();
        uint32_t count = in.Read<uint32_t>();
        // Entries of tables with another key are read too, since the next table begins where they
        // end.
        for (uint32_t i = 0; i < count && in.Ok(); ++i) {
            const char* entry = in.Text();
            uint32_t textLength = 0;
            const char* text = in.Text(&textLength);
            if (in.Ok() && strcasecmp(tableKey, key.c_str()) == 0 && strcasecmp(entry, name.c_str()) == 0) {
                *value = const_cast<char*>(text);
                // One is added for the terminator, so a text of length 3 reports 4.
                if (length)
                    *length = textLength + 1;
                return TRUE;
            }
        }
    }
    return FALSE;
}

// Searches a section the caller already holds and returns pointers into it. Unlike Find, it takes
// the first match in any language without preferring a neutral one, and it sets no last error.
bool PlatformFindSectionResource(const std::vector<BYTE>& section, const char* type, const char* name,
                                 const BYTE*& data, DWORD& size) {
    std::vector<ResourceEntry> all;
    if (!ReadDirectory(section, all))
        return false;
    for (const ResourceEntry& e : all) {
        if (Matches(e.typeId, e.typeText, type) && Matches(e.nameId, e.nameText, name)) {
            data = e.data;
            size = e.size;
            return true;
        }
    }
    return false;
}
