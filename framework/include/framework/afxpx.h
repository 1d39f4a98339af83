// Property exchange: one DoPropExchange function of a control serves saving, loading and resetting its
// persistent state. In a stream the state is the version, then each property exchanged, in order.
#pragma once

#include <platform/com.h>
#include <platform/objidl.h>

class CPropExchange {
  public:
    virtual ~CPropExchange() = default;

    BOOL IsLoading() const { return m_bLoading; }
    // The version of the data being loaded (after ExchangeVersion), or of the data being saved.
    DWORD GetVersion() const { return m_dwVersion; }

    // Saving writes dwVersionDefault; loading reads the stored version into dwVersionLoaded and accepts it
    // when it is the current one, or an older one with bConvert; resetting takes the default.
    virtual BOOL ExchangeVersion(DWORD& dwVersionLoaded, DWORD dwVersionDefault, BOOL bConvert) = 0;
    // One property of `size` bytes: saved from `value`, loaded into it, or reset from `defaultValue`.
    virtual BOOL ExchangeProp(LPCSTR name, VARTYPE vt, void* value, size_t size,
                              const void* defaultValue) = 0;

  protected:
    BOOL m_bLoading = FALSE;
    DWORD m_dwVersion = 0;
};

BOOL PX_Long(CPropExchange* pPX, LPCSTR name, LONG& value, LONG defaultValue);
BOOL PX_ULong(CPropExchange* pPX, LPCSTR name, ULONG& value, ULONG defaultValue);

// Exchanges with a stream; a failed read or write makes every later exchange fail.
class CStreamPropExchange : public CPropExchange {
  public:
    CStreamPropExchange(IStream* stream, BOOL bLoading);
    BOOL ExchangeVersion(DWORD& dwVersionLoaded, DWORD dwVersionDefault, BOOL bConvert) override;
    BOOL ExchangeProp(LPCSTR name, VARTYPE vt, void* value, size_t size, const void* defaultValue) override;
    BOOL Succeeded() const { return m_bOk; }

  private:
    IStream* m_pStream;
    BOOL m_bOk = TRUE;
};

// Resets every property to its default (a new control, IPersistStreamInit::InitNew).
class CResetPropExchange : public CPropExchange {
  public:
    CResetPropExchange() { m_bLoading = TRUE; }
    BOOL ExchangeVersion(DWORD& dwVersionLoaded, DWORD dwVersionDefault, BOOL bConvert) override;
    BOOL ExchangeProp(LPCSTR name, VARTYPE vt, void* value, size_t size, const void* defaultValue) override;
};
