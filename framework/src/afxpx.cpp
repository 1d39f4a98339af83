// Property exchange with streams and resets.
#include <framework/afxpx.h>

#include <cstring>

// Passes properties as an address, a type and a size to an exchange that either moves them through
// a stream or resets them to defaults. The stream holds bare bytes without names or types, so
// loading must ask for the same properties in the same order and sizes as saving did. The first
// failure on a stream makes all later exchanges on it fail.
BOOL PX_Long(CPropExchange* pPX, LPCSTR name, LONG& value, LONG defaultValue) {
    return pPX && pPX->ExchangeProp(name, VT_I4, &value, sizeof value, &defaultValue);
}

BOOL PX_ULong(CPropExchange* pPX, LPCSTR name, ULONG& value, ULONG defaultValue) {
    return pPX && pPX->ExchangeProp(name, VT_UI4, &value, sizeof value, &defaultValue);
}

// Without a stream m_bOk starts out false, and ExchangeProp then returns before it uses the
// pointer.
CStreamPropExchange::CStreamPropExchange(IStream* stream, BOOL bLoading) : m_pStream(stream) {
    m_bLoading = bLoading;
    m_bOk = stream != nullptr;
}

// With a current version of 3, a stored 3 is accepted, a 2 only with bConvert, and a 4 never. On
// refusal dwVersionLoaded keeps its value.
BOOL CStreamPropExchange::ExchangeVersion(DWORD& dwVersionLoaded, DWORD dwVersionDefault, BOOL bConvert) {
    if (!m_bLoading) {
        m_dwVersion = dwVersionDefault;
        dwVersionLoaded = dwVersionDefault;
        return ExchangeProp("_Version", VT_UI4, &m_dwVersion, sizeof m_dwVersion, &dwVersionDefault);
    }
    DWORD stored = 0;
    if (!ExchangeProp("_Version", VT_UI4, &stored, sizeof stored, &dwVersionDefault))
        return FALSE;
    // Data of a newer version, or of an older one without conversion, is not this control's to read.
    if (stored > dwVersionDefault || (stored < dwVersionDefault && !bConvert)) {
        m_bOk = FALSE;
        return FALSE;
    }
    m_dwVersion = stored;
    dwVersionLoaded = stored;
    return TRUE;
}

BOOL CStreamPropExchange::ExchangeProp(LPCSTR, VARTYPE, void* value, size_t size, const void*) {
    if (!m_bOk || !value || size > 0xFFFFFFFFu)
        return m_bOk = FALSE;
    ULONG done = 0;
    HRESULT hr =
        m_bLoading ? m_pStream->Read(value, ULONG(size), &done) : m_pStream->Write(value, ULONG(size), &done);
    // Read may report success with fewer bytes at the end of a stream, so the count is checked
    // too. The value may then be partly overwritten; the default is not put in.
    if (hr != S_OK || done != size)
        m_bOk = FALSE;
    return m_bOk;
}

BOOL CResetPropExchange::ExchangeVersion(DWORD& dwVersionLoaded, DWORD dwVersionDefault, BOOL) {
    m_dwVersion = dwVersionDefault;
    dwVersionLoaded = dwVersionDefault;
    return TRUE;
}

BOOL CResetPropExchange::ExchangeProp(LPCSTR, VARTYPE, void* value, size_t size, const void* defaultValue) {
    if (!value)
        return FALSE;
    // The default must be at least size bytes long. Without one the value becomes all zero bytes.
    if (defaultValue)
        memcpy(value, defaultValue, size);
    else
        memset(value, 0, size);
    return TRUE;
}
