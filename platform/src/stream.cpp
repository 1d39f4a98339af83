// A stream over a memory block that grows as it is written.
#include <platform/objidl.h>

#include "com_internal.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

extern const IID IID_ISequentialStream = {
    0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
extern const IID IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
extern const IID IID_IPersist = {0x0000010C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
extern const IID IID_IPersistStreamInit = {
    0x7FD52380, 0x4E07, 0x101B, {0xAE, 0x2D, 0x08, 0x00, 0x2B, 0x2E, 0xC7, 0x13}};

namespace {

class CMemoryStream final : public CComObjectBase<IStream, &IID_ISequentialStream, &IID_IStream> {
  public:
    HRESULT Read(void* data, ULONG size, ULONG* read) override {
        if (!data && size)
            return STG_E_INVALIDPOINTER;
        size_t n = m_position < m_data.size() ? std::min<size_t>(size, m_data.size() - m_position) : 0;
        if (n)
            memcpy(data, m_data.data() + m_position, n);
        m_position += n;
        if (read)
            *read = ULONG(n);
        return n == size ? S_OK : S_FALSE;
    }
    HRESULT Write(const void* data, ULONG size, ULONG* written) override {
        if (!data && size)
            return STG_E_INVALIDPOINTER;
        if (written)
            *written = 0;
        try {
            if (m_position + size > m_data.size())
                m_data.resize(m_position + size);
        } catch (const std::bad_alloc&) {
            return STG_E_MEDIUMFULL;
        }
        if (size)
            memcpy(m_data.data() + m_position, data, size);
        m_position += size;
        if (written)
            *written = size;
        return S_OK;
    }
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
        long long base = origin == STREAM_SEEK_SET   ? 0
                         : origin == STREAM_SEEK_CUR ? (long long)m_position
                         : origin == STREAM_SEEK_END ? (long long)m_data.size()
                                                     : -1;
        if (base < 0)
            return STG_E_INVALIDFUNCTION;
        long long target = base + move.QuadPart;
        if (target < 0)
            return STG_E_INVALIDFUNCTION;
        m_position = size_t(target);
        if (position)
            position->QuadPart = ULONGLONG(target);
        return S_OK;
    }
    HRESULT SetSize(ULARGE_INTEGER size) override {
        try {
            m_data.resize(size_t(size.QuadPart));
        } catch (const std::exception&) {
            return STG_E_MEDIUMFULL;
        }
        return S_OK;
    }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    HRESULT Clone(IStream** stream) override {
        if (stream)
            *stream = nullptr;
        return E_NOTIMPL;
    }

  private:
    std::vector<BYTE> m_data;
    size_t m_position = 0;
};

}  // namespace

HRESULT CreateStreamOnHGlobal(HANDLE global, BOOL, IStream** stream) {
    if (!stream)
        return E_INVALIDARG;
    *stream = nullptr;
    if (global)
        return E_INVALIDARG;  // only a block of its own
    *stream = new (std::nothrow) CMemoryStream;
    return *stream ? S_OK : E_OUTOFMEMORY;
}
