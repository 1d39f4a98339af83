// Code pages: 8-bit text to and from UTF-16 through iconv, and the process's ANSI code page.
#include <platform/com.h>
#include <platform/kernel.h>

#include "out_of_memory.h"

#include <iconv.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {
// Converts text between 8-bit code pages and UTF-16. A number or name is looked up in a fixed
// table, a pair of iconv descriptors is taken from the calling thread's cache, and RunIconv does
// the work while a callback decides what replaces each unit that cannot be converted. Plain 7-bit
// text skips iconv and is copied directly. The process's ANSI code page is one atomic pointer into
// the table, settled at first use unless it was set before. Results are built in a temporary
// string first, so a caller's buffer is written only when the whole result fits.
struct CodePage {
    UINT number;
    const char* iconvName;
    const char* aliases[4];  // further names, upper case
};

// The code pages the platform converts, with the names a process may give them.
const CodePage kCodePages[] = {
    {65001, "UTF-8", {"UTF8"}},
    {936, "CP936", {"GBK", "GB2312"}},
    {54936, "GB18030", {}},
    {950, "CP950", {"BIG5", "BIG-5"}},
    {932, "CP932", {"SHIFT_JIS", "SHIFT-JIS", "SJIS"}},
    {949, "CP949", {"UHC", "KS_C_5601-1987"}},
    {51949, "EUC-KR", {}},
    {51932, "EUC-JP", {}},
    {874, "CP874", {}},
    {1250, "CP1250", {}},
    {1251, "CP1251", {}},
    {1252, "CP1252", {}},
    {1253, "CP1253", {}},
    {1254, "CP1254", {}},
    {1255, "CP1255", {}},
    {1256, "CP1256", {}},
    {1257, "CP1257", {}},
    {1258, "CP1258", {}},
    {437, "CP437", {"IBM437"}},
    {850, "CP850", {"IBM850"}},
    {866, "CP866", {"IBM866"}},
    {20127, "ANSI_X3.4-1968", {"US-ASCII", "ASCII"}},
    {20866, "KOI8-R", {}},
    {21866, "KOI8-U", {}},
    {28591, "ISO-8859-1", {"LATIN1"}},
    {28592, "ISO-8859-2", {}},
    {28593, "ISO-8859-3", {}},
    {28594, "ISO-8859-4", {}},
    {28595, "ISO-8859-5", {}},
    {28596, "ISO-8859-6", {}},
    {28597, "ISO-8859-7", {}},
    {28598, "ISO-8859-8", {}},
    {28599, "ISO-8859-9", {}},
    {28603, "ISO-8859-13", {}},
    {28605, "ISO-8859-15", {}},
};

// Relies on the UTF-8 row staying first in the table.
const CodePage& Utf8CodePage() {
    return kCodePages[0];
}

// The byte order is spelled out because plain "UTF-16" lets iconv add a byte order mark to its
// output. Native order also lets the bytes be copied straight to and from OLECHAR arrays.
const char* WideName() {
    return std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
}

const CodePage* FindByNumber(UINT number) {
    for (const CodePage& cp : kCodePages)
        if (cp.number == number)
            return &cp;
    return nullptr;
}

// Nine digits at most keep the number within 32 bits: 999999999 still fits a UINT. A prefix with
// nothing after it, such as "CP", is not a number.
bool AllDigits(const std::string& s, size_t from) {
    if (from >= s.size() || s.size() - from > 9)
        return false;
    for (size_t i = from; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

// "936", "CP936", "WINDOWS-936", "GBK", "gbk", ... to the code page.
const CodePage* FindByName(const char* name) {
    if (name == nullptr)
        return nullptr;
    std::string upper;
    for (const char* p = name; *p != 0; ++p) {
        char c = *p;
        // Upper-cased by arithmetic on ASCII letters, so the result does not depend on the
        // process's locale.
        upper.push_back(c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c);
        if (upper.size() > 64)
            return nullptr;
    }
    // "windows-936" becomes "WINDOWS-936"; the empty prefix and "CP" fail, then "WINDOWS-" leaves
    // the digits 936, which are looked up by number. A numeric name that is not in the table ends
    // here with null and never reaches the aliases.
    for (const char* prefix : {"", "CP", "WINDOWS-"}) {
        size_t n = std::strlen(prefix);
        if (upper.compare(0, n, prefix) == 0 && AllDigits(upper, n))
            return FindByNumber(UINT(std::strtoul(upper.c_str() + n, nullptr, 10)));
    }
    for (const CodePage& cp : kCodePages) {
        if (upper == cp.iconvName)
            return &cp;
        for (const char* alias : cp.aliases)
            if (alias != nullptr && upper == alias)
                return &cp;
    }
    return nullptr;
}

// A row in the table does not prove that the installed iconv has the converter, so both directions
// are opened as a trial.
bool IconvKnows(const CodePage& cp) {
    iconv_t cd = iconv_open(WideName(), cp.iconvName);
    if (cd == iconv_t(-1))
        return false;
    iconv_close(cd);
    cd = iconv_open(cp.iconvName, WideName());
    if (cd == iconv_t(-1))
        return false;
    iconv_close(cd);
    return true;
}

// Null until a code page is set or first asked for. It points into the constant table, so a reader
// can hold the pointer without any lifetime concern.
std::atomic<const CodePage*> g_ansiCodePage{nullptr};

// The ANSI code page: the one the process set, else the one LUMARO_CODEPAGE names, else UTF-8.
const CodePage& AnsiCodePage() {
    const CodePage* cp = g_ansiCodePage.load(std::memory_order_acquire);
    if (cp != nullptr)
        return *cp;
    const CodePage* chosen = &Utf8CodePage();
    // An empty variable counts as unset. An unusable name is reported and the process goes on with
    // UTF-8.
    if (const char* env = std::getenv("LUMARO_CODEPAGE"); env != nullptr && *env != 0) {
        const CodePage* named = FindByName(env);
        if (named != nullptr && IconvKnows(*named))
            chosen = named;
        else
            std::fprintf(stderr, "LUMARO_CODEPAGE: \"%s\" is no supported code page; using UTF-8\n", env);
    }
    // Another thread may have stored a choice meanwhile, perhaps through SetProcessAnsiCodePage.
    // The exchange then fails and puts that value in `expected`, so the default never overwrites
    // it and all callers agree.
    const CodePage* expected = nullptr;
    if (g_ansiCodePage.compare_exchange_strong(expected, chosen, std::memory_order_acq_rel))
        return *chosen;
    return *expected;
}

// The ANSI, OEM and thread pseudo numbers all mean the one ANSI code page here. Other numbers must
// be in the table, else the answer is null.
const CodePage* Resolve(UINT codePage) {
    if (codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_THREAD_ACP)
        return &AnsiCodePage();
    return FindByNumber(codePage);
}

// Conversion descriptors are not shared between threads: each thread keeps its own per code page.
struct Converters {
    UINT number;
    iconv_t toWide;
    iconv_t fromWide;
};
struct ThreadConverters {
    std::vector<Converters> entries;
    ~ThreadConverters() {
        for (Converters& c : entries) {
            if (c.toWide != iconv_t(-1))
                iconv_close(c.toWide);
            if (c.fromWide != iconv_t(-1))
                iconv_close(c.fromWide);
        }
    }
};
thread_local ThreadConverters t_converters;

// The pointer leads into the thread's vector. Adding another code page may move the entries, so
// use it before asking for the next one and do not store it.
Converters* ConvertersFor(const CodePage& cp) {
    for (Converters& c : t_converters.entries)
        if (c.number == cp.number)
            return &c;
    Converters c{cp.number, iconv_open(WideName(), cp.iconvName), iconv_open(cp.iconvName, WideName())};
    // Only complete pairs are cached. If one direction fails, the other is closed and the next
    // call tries afresh.
    if (c.toWide == iconv_t(-1) || c.fromWide == iconv_t(-1)) {
        if (c.toWide != iconv_t(-1))
            iconv_close(c.toWide);
        if (c.fromWide != iconv_t(-1))
            iconv_close(c.fromWide);
        return nullptr;
    }
    t_converters.entries.push_back(c);
    return &t_converters.entries.back();
}

// Runs `cd` over the input, calling `onInvalid(inputPosition)` where a unit cannot be converted; it
// answers how many input bytes to skip, or 0 to give up. Answers false when it gave up.
template <class Output, class OnInvalid>
bool RunIconv(iconv_t cd, const char* input, size_t inputBytes, Output& out, OnInvalid onInvalid) {
    // The descriptor is reused between calls, and an earlier run may have given up in mid-text, so
    // it is put back to its initial state first.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(input);
    size_t inLeft = inputBytes;
    char chunk[1024];
    while (inLeft > 0) {
        char* o = chunk;
        size_t oLeft = sizeof chunk;
        size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        // Saved before the append, which may allocate and change errno.
        int error = errno;
        // Appended even after an error: iconv has already converted what precedes the bad unit,
        // and the callback's replacement must come after it.
        out.append(chunk, size_t(o - chunk));
        if (r != size_t(-1))
            break;
        // The chunk was full. For example, 600 two-byte UTF-8 letters need 1200 bytes of UTF-16:
        // the first round delivers 1024 bytes, the second the other 176.
        if (error == E2BIG)
            continue;
        // EILSEQ marks a unit that is invalid or has no counterpart, EINVAL a sequence cut off by
        // the end of the input. Both go to the callback; other errors end the run.
        if (error != EILSEQ && error != EINVAL)
            return false;
        size_t skip = onInvalid(size_t(in - input));
        // A skip of 0 means giving up; one beyond the input would make `inLeft` wrap around.
        if (skip == 0 || skip > inLeft)
            return false;
        in += skip;
        inLeft -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    // A call without input makes iconv write whatever is still due at the end of the text, such as
    // a return to the initial shift state.
    char* o = chunk;
    size_t oLeft = sizeof chunk;
    iconv(cd, nullptr, nullptr, &o, &oLeft);
    out.append(chunk, size_t(o - chunk));
    return true;
}

// The cast matters where char is signed: byte 0xC3 would be negative there and pass for 7-bit.
bool IsAscii(const char* text, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80)
            return false;
    return true;
}

bool IsAscii(const OLECHAR* wide, size_t units) {
    for (size_t i = 0; i < units; ++i)
        if (wide[i] >= 0x80)
            return false;
    return true;
}

// 7-bit text is the same characters in every code page here: copied unit by unit. Answers as the
// conversion calls do: the count needed when `capacity` is 0, else the count written.
template <class From, class To>
int CopySevenBit(const From* source, size_t count, To* target, int capacity) {
    // The count is returned as an int, so a larger one must be refused before the cast.
    if (count > size_t(0x7FFFFFFF)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (capacity == 0)
        return int(count);
    // All or nothing: "abc" with its terminator needs 4 units, and with a capacity of 3 nothing is
    // written.
    if (count > size_t(capacity)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    for (size_t i = 0; i < count; ++i) target[i] = To(source[i]);
    return int(count);
}

// U+FFFD as its three UTF-8 bytes; kReplacement below is the same character as one UTF-16 unit.
constexpr char kUtf8Replacement[] = "\xEF\xBF\xBD";
constexpr OLECHAR kReplacement = 0xFFFD;
}  // namespace

// Asking also settles the default, so a later change of LUMARO_CODEPAGE has no effect.
UINT GetACP() {
    return FailOnOutOfMemory<UINT>(UINT(CP_UTF8), [&]() -> UINT { return AnsiCodePage().number; });
}

// Replaces a default that is already in use. A null, unknown or unconvertible name leaves the
// current code page as it was. The cached descriptors are kept by number, so they stay usable
// after a change.
BOOL SetProcessAnsiCodePage(LPCSTR name) {
    return FailOnOutOfMemory<BOOL>(FALSE, [&]() -> BOOL {
        const CodePage* cp = FindByName(name);
        if (cp == nullptr || !IconvKnows(*cp)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        g_ansiCodePage.store(cp, std::memory_order_release);
        return TRUE;
    });
}

// Looks only in the table, so pseudo numbers such as CP_ACP answer FALSE although the conversion
// calls accept them.
BOOL IsValidCodePage(UINT codePage) {
    return FailOnOutOfMemory<BOOL>(FALSE, [&]() -> BOOL {
        const CodePage* cp = FindByNumber(codePage);
        return cp != nullptr && IconvKnows(*cp) ? TRUE : FALSE;
    });
}

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR wide, int wideLength) {
    return FailOnOutOfMemory<int>(0, [&]() -> int {
        if (text == nullptr || length == 0 || wideLength < 0 || (wideLength > 0 && wide == nullptr)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        const CodePage* cp = Resolve(codePage);
        Converters* conv = cp != nullptr ? ConvertersFor(*cp) : nullptr;
        if (conv == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        DWORD allowed = cp->number == CP_UTF8 ? DWORD(MB_ERR_INVALID_CHARS)
                                              : DWORD(MB_PRECOMPOSED | MB_ERR_INVALID_CHARS);
        if ((flags & ~allowed) != 0) {
            SetLastError(ERROR_INVALID_FLAGS);
            return 0;
        }
        // A negative length means terminated text, and the terminator is converted and counted
        // too: "é" in UTF-8 is 3 bytes with it and gives 2 units. An explicit length adds no
        // terminator.
        size_t bytes = length < 0 ? std::strlen(text) + 1 : size_t(length);
        if (IsAscii(text, bytes)) {
            // Every code page here maps the 7-bit bytes to the same characters: no need for iconv.
            return CopySevenBit(text, bytes, wide, wideLength);
        }
        std::string out;  // UTF-16 code units as bytes
        bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;
        // Without MB_ERR_INVALID_CHARS a bad byte becomes U+FFFD and conversion resumes one byte
        // later: the UTF-8 bytes 41 FF 42 give 0041 FFFD 0042. With the flag the callback answers
        // 0 and the whole call fails.
        bool ok = RunIconv(conv->toWide, text, bytes, out, [&](size_t) -> size_t {
            if (strict)
                return 0;
            out.append(reinterpret_cast<const char*>(&kReplacement), sizeof kReplacement);
            return 1;
        });
        if (!ok) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
        size_t units = out.size() / sizeof(OLECHAR);
        if (units > size_t(0x7FFFFFFF)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        // A size query has done the full conversion by now, because the replacements count as
        // well.
        if (wideLength == 0)
            return int(units);
        if (units > size_t(wideLength)) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        std::memcpy(wide, out.data(), units * sizeof(OLECHAR));
        return int(units);
    });
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLength, LPSTR text, int length,
                        LPCSTR defaultChar, BOOL* usedDefaultChar) {
    return FailOnOutOfMemory<int>(0, [&]() -> int {
        if (wide == nullptr || wideLength == 0 || length < 0 || (length > 0 && text == nullptr)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        const CodePage* cp = Resolve(codePage);
        Converters* conv = cp != nullptr ? ConvertersFor(*cp) : nullptr;
        if (conv == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        bool utf8 = cp->number == CP_UTF8;
        // UTF-8 can hold every character, so there is nothing for a default character to do and
        // passing either argument is an error.
        if (utf8 && (defaultChar != nullptr || usedDefaultChar != nullptr)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        DWORD allowed = utf8 ? DWORD(WC_ERR_INVALID_CHARS) : DWORD(WC_NO_BEST_FIT_CHARS);
        if ((flags & ~allowed) != 0) {
            SetLastError(ERROR_INVALID_FLAGS);
            return 0;
        }
        size_t units = 0;
        if (wideLength < 0) {
            while (wide[units] != 0) ++units;
            ++units;
        } else {
            units = size_t(wideLength);
        }
        // The default character: one byte, or two in a double-byte code page.
        if (IsAscii(wide, units)) {
            // Written for size queries too, and before the copy can fail for lack of space.
            if (usedDefaultChar != nullptr)
                *usedDefaultChar = FALSE;
            return CopySevenBit(wide, units, text, length);
        }
        // A missing or empty default becomes '?'. strnlen stops at the terminator, so a one-byte
        // default is not read past its end.
        std::string substitute(1, '?');
        if (defaultChar != nullptr && defaultChar[0] != 0)
            substitute = std::string(defaultChar, strnlen(defaultChar, 2));
        bool strict = utf8 && (flags & WC_ERR_INVALID_CHARS) != 0;
        bool usedDefault = false;
        std::string out;
        bool ok = RunIconv(conv->fromWide, reinterpret_cast<const char*>(wide), units * sizeof(OLECHAR), out,
                           [&](size_t position) -> size_t {
                               if (strict)
                                   return 0;
                               // RunIconv reports a byte offset, while the surrogate test below
                               // needs an index in units.
                               size_t unit = position / sizeof(OLECHAR);
                               if (utf8) {
                                   out.append(kUtf8Replacement, 3);  // a lone surrogate
                                   return sizeof(OLECHAR);
                               }
                               out += substitute;
                               usedDefault = true;
                               bool pair = unit + 1 < units && wide[unit] >= 0xD800 && wide[unit] <= 0xDBFF &&
                                           wide[unit + 1] >= 0xDC00 && wide[unit + 1] <= 0xDFFF;
                               return pair ? 2 * sizeof(OLECHAR) : sizeof(OLECHAR);
                           });
        if (!ok) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
        if (usedDefaultChar != nullptr)
            *usedDefaultChar = usedDefault ? TRUE : FALSE;
        if (out.size() > size_t(0x7FFFFFFF)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        if (length == 0)
            return int(out.size());
        if (out.size() > size_t(length)) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        std::memcpy(text, out.data(), out.size());
        return int(out.size());
    });
}
