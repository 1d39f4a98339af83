// BSTR: UTF-16 text after a 32-bit prefix that holds its length in bytes, followed by a null character
// that the length does not count. A null BSTR is an empty text.
#include <platform/com.h>

#include <cstdlib>
#include <cstring>

namespace {
// The largest text a BSTR holds: its length in bytes must fit the prefix with room for the terminator.
constexpr UINT kMaxBstrBytes = 0x7FFFFFF0u;

BSTR AllocateBstr(UINT bytes) {
    if (bytes > kMaxBstrBytes)
        return nullptr;
    auto* block = static_cast<BYTE*>(std::malloc(sizeof(DWORD) + size_t(bytes) + sizeof(OLECHAR)));
    if (block == nullptr)
        return nullptr;
    DWORD prefix = bytes;
    std::memcpy(block, &prefix, sizeof prefix);
    std::memset(block + sizeof(DWORD) + bytes, 0, sizeof(OLECHAR));
    return reinterpret_cast<BSTR>(block + sizeof(DWORD));
}

BYTE* BlockOf(BSTR text) {
    return reinterpret_cast<BYTE*>(text) - sizeof(DWORD);
}

UINT TextLength(const OLECHAR* text) {
    size_t n = 0;
    while (text[n] != 0) ++n;
    return n > kMaxBstrBytes / sizeof(OLECHAR) ? UINT(-1) : UINT(n);
}
}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
    if (text == nullptr)
        return nullptr;
    UINT length = TextLength(text);
    if (length == UINT(-1))
        return nullptr;
    return SysAllocStringLen(text, length);
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
    if (length > kMaxBstrBytes / sizeof(OLECHAR))
        return nullptr;
    BSTR result = AllocateBstr(length * UINT(sizeof(OLECHAR)));
    if (result == nullptr)
        return nullptr;
    if (text != nullptr)
        std::memcpy(result, text, size_t(length) * sizeof(OLECHAR));
    else
        std::memset(result, 0, size_t(length) * sizeof(OLECHAR));
    return result;
}

BSTR SysAllocStringByteLen(LPCSTR bytes, UINT length) {
    BSTR result = AllocateBstr(length);
    if (result == nullptr)
        return nullptr;
    if (bytes != nullptr)
        std::memcpy(result, bytes, length);
    else
        std::memset(result, 0, length);
    return result;
}

INT SysReAllocString(BSTR* target, const OLECHAR* text) {
    if (target == nullptr)
        return FALSE;
    if (*target == text)
        return TRUE;
    // The new text may lie inside the old one: copy it before the old one goes.
    BSTR copy = SysAllocString(text);
    if (copy == nullptr && text != nullptr)
        return FALSE;
    SysFreeString(*target);
    *target = copy;
    return TRUE;
}

void SysFreeString(BSTR text) {
    if (text != nullptr)
        std::free(BlockOf(text));
}

UINT SysStringByteLen(BSTR text) {
    if (text == nullptr)
        return 0;
    DWORD prefix;
    std::memcpy(&prefix, BlockOf(text), sizeof prefix);
    return prefix;
}

UINT SysStringLen(BSTR text) {
    return SysStringByteLen(text) / UINT(sizeof(OLECHAR));
}

LPVOID CoTaskMemAlloc(SIZE_T size) {
    return std::malloc(size != 0 ? size : 1);
}

void CoTaskMemFree(LPVOID block) {
    std::free(block);
}
