// Interface IDs of the platform's interfaces and the text form of GUIDs.
#include <platform/com.h>

#include <cstdio>

const GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
const IID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IConnectionPointContainer = {
    0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IConnectionPoint = {
    0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IEnumConnectionPoints = {
    0xB196B285, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IEnumConnections = {
    0xB196B287, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

namespace {
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" and its terminator.
constexpr int kGuidTextSize = 39;

int HexValue(OLECHAR c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return -1;
}

// Reads `digits` hexadecimal digits at `text`; false when one is missing.
bool ReadHex(const OLECHAR* text, int digits, DWORD* value) {
    // Holds eight digits at most, which is the longest group in a GUID. "1F" gives 1, then 0x1F.
    DWORD v = 0;
    for (int i = 0; i < digits; ++i) {
        int h = HexValue(text[i]);
        if (h < 0)
            return false;
        v = (v << 4) | DWORD(h);
    }
    *value = v;
    return true;
}

bool ParseGuid(const OLECHAR* text, GUID* guid) {
    // Counting stops at 39, so an overlong text is not scanned to its end. Only a length of
    // exactly 38 passes, which makes the fixed positions below valid to read.
    int length = 0;
    while (length < kGuidTextSize && text[length] != 0) ++length;
    if (length != kGuidTextSize - 1)
        return false;
    if (text[0] != u'{' || text[9] != u'-' || text[14] != u'-' || text[19] != u'-' || text[24] != u'-' ||
        text[37] != u'}')
        return false;
    // Assembled locally and copied out at the end, so a malformed text leaves the caller's GUID
    // unchanged.
    GUID g;
    DWORD v;
    if (!ReadHex(text + 1, 8, &v))
        return false;
    g.Data1 = v;
    if (!ReadHex(text + 10, 4, &v))
        return false;
    g.Data2 = WORD(v);
    if (!ReadHex(text + 15, 4, &v))
        return false;
    g.Data3 = WORD(v);
    // Positions of the last eight bytes; the step from 22 to 25 skips the dash at 24.
    static const int offsets[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!ReadHex(text + offsets[i], 2, &v))
            return false;
        g.Data4[i] = BYTE(v);
    }
    *guid = g;
    return true;
}

// On success the caller owns the text and releases it with CoTaskMemFree. When memory runs out the
// output is null.
HRESULT AllocGuidText(REFGUID guid, LPOLESTR* text) {
    if (text == nullptr)
        return E_INVALIDARG;
    *text = static_cast<LPOLESTR>(CoTaskMemAlloc(kGuidTextSize * sizeof(OLECHAR)));
    if (*text == nullptr)
        return E_OUTOFMEMORY;
    StringFromGUID2(guid, *text, kGuidTextSize);
    return S_OK;
}
}  // namespace

// Returns 39, counting the terminator, or 0 with the buffer untouched when it is too small.
// IID_IDispatch becomes {00020400-0000-0000-C000-000000000046}.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int size) {
    if (buffer == nullptr || size < kGuidTextSize)
        return 0;
    char text[kGuidTextSize + 1];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  unsigned(guid.Data1), unsigned(guid.Data2), unsigned(guid.Data3), guid.Data4[0],
                  guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6],
                  guid.Data4[7]);
    for (int i = 0; i < kGuidTextSize; ++i) buffer[i] = OLECHAR(text[i]);
    return kGuidTextSize;
}

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text) {
    return AllocGuidText(clsid, text);
}

HRESULT StringFromIID(REFIID iid, LPOLESTR* text) {
    return AllocGuidText(iid, text);
}

// A null text succeeds and gives GUID_NULL. The first character decides the route: an opening
// brace must be followed by a well-formed GUID and does not fall back to the ProgID lookup.
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
    if (clsid == nullptr)
        return E_INVALIDARG;
    if (text == nullptr) {
        *clsid = GUID_NULL;
        return S_OK;
    }
    // A text that is no braced GUID names a class by its ProgID.
    if (text[0] != '{')
        return SUCCEEDED(CLSIDFromProgID(text, clsid)) ? S_OK : CO_E_CLASSSTRING;
    return ParseGuid(text, clsid) ? S_OK : CO_E_CLASSSTRING;
}

// Unlike CLSIDFromString, this tries no ProgID and reports a malformed text as E_INVALIDARG.
HRESULT IIDFromString(LPCOLESTR text, IID* iid) {
    if (iid == nullptr)
        return E_INVALIDARG;
    if (text == nullptr) {
        *iid = IID_NULL;
        return S_OK;
    }
    return ParseGuid(text, iid) ? S_OK : E_INVALIDARG;
}
