// Streams and the persistence interfaces a control saves itself through.
#pragma once

#ifdef _WIN32
#include <platform/windows_sdk.h>
#else

#include <platform/com.h>

// Both members share the same eight bytes. On a little-endian machine QuadPart 0x100000002 reads
// as LowPart 2 and HighPart 1, and the halves are reached through `u`.
union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
};

#define STREAM_SEEK_SET 0
#define STREAM_SEEK_CUR 1
#define STREAM_SEEK_END 2

// The top bit marks failure: as signed HRESULTs these values are negative, which is what FAILED
// tests.
#define STG_E_INVALIDFUNCTION ((HRESULT)0x80030001)
#define STG_E_READFAULT ((HRESULT)0x8003001E)
#define STG_E_MEDIUMFULL ((HRESULT)0x80030070)
#define STG_E_INVALIDPOINTER ((HRESULT)0x80030009)
#define STG_E_SEEKERROR ((HRESULT)0x80030019)

struct STATSTG;

// The order of the virtual methods is the binary contract between modules, so inserting or
// reordering one breaks callers compiled against the old layout.
struct ISequentialStream : IUnknown {
    virtual HRESULT Read(void* data, ULONG size, ULONG* read) = 0;
    virtual HRESULT Write(const void* data, ULONG size, ULONG* written) = 0;
};

struct IStream : ISequentialStream {
    // `move` is signed, so it can go backwards: -10 from STREAM_SEEK_END in a 100-byte stream
    // gives position 90.
    virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) = 0;
    virtual HRESULT SetSize(ULARGE_INTEGER size) = 0;
    virtual HRESULT CopyTo(IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read,
                           ULARGE_INTEGER* written) = 0;
    virtual HRESULT Commit(DWORD flags) = 0;
    virtual HRESULT Revert() = 0;
    virtual HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD type) = 0;
    virtual HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD type) = 0;
    virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;
    virtual HRESULT Clone(IStream** stream) = 0;
};

struct IPersist : IUnknown {
    virtual HRESULT GetClassID(CLSID* clsid) = 0;
};

struct IPersistStreamInit : IPersist {
    // S_OK means changed and S_FALSE unchanged. Both are success codes, so compare with S_OK
    // instead of using SUCCEEDED.
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(IStream* stream) = 0;
    // Passing FALSE for `clearDirty` writes a copy while the object still counts as changed.
    virtual HRESULT Save(IStream* stream, BOOL clearDirty) = 0;
    virtual HRESULT GetSizeMax(ULARGE_INTEGER* size) = 0;
    virtual HRESULT InitNew() = 0;
};

extern const IID IID_ISequentialStream;
extern const IID IID_IStream;
extern const IID IID_IPersist;
extern const IID IID_IPersistStreamInit;

// A stream over a growing memory block (the global-memory handle is not used: pass null). With
// deleteOnRelease the block goes with the stream.
HRESULT CreateStreamOnHGlobal(HANDLE global, BOOL deleteOnRelease, IStream** stream);

#endif  // _WIN32
