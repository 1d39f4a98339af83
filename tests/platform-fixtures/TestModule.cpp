// A module for the platform's tests: counts its attach and detach calls in a file named by
// LUMARO_TEST_MODULE_LOG, refuses to attach while LUMARO_TEST_REFUSE_ATTACH is set, and serves one class
// whose objects keep it loaded while they live.
#include "TestModule.h"

#include <platform/classobject.h>
#include <platform/environment.h>
#include <platform/module.h>

#include <atomic>
#include <cstdio>
#include <string>

namespace {

// Live CTestObject instances; together with g_locks it decides whether DllCanUnloadNow lets the
// module go.
std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};

// The process's environment as the test has set it since it started (the C library's copy, getenv,
// need not see those changes).
bool Environment(const char* name, std::string& value) {
    char buffer[4096];
    DWORD n = GetEnvironmentVariableA(name, buffer, sizeof buffer);
    // 0 means unset or empty, and a result of at least the buffer size means the value did not
    // fit. So an empty variable counts as not set, and the longest value taken is 4095 characters.
    if (n == 0 || n >= sizeof buffer)
        return false;
    value.assign(buffer, n);
    return true;
}

// Does nothing without a log path. Opens in append mode and closes each time, so lines from
// repeated loads add up.
void Log(const char* what) {
    std::string path;
    if (!Environment("LUMARO_TEST_MODULE_LOG", path))
        return;
    if (FILE* f = fopen(path.c_str(), "a")) {
        fprintf(f, "%s\n", what);
        fclose(f);
    }
}

class CTestObject final : public IUnknown {
  public:
    // Counting in constructor and destructor ties the count to the object's life, whichever
    // Release ends it.
    CTestObject() { ++g_objects; }
    ~CTestObject() { --g_objects; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown))
            return E_NOINTERFACE;
        *object = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override {
        // Kept in a local because the member is gone after delete this.
        ULONG left = --m_references;
        if (!left)
            delete this;
        return left;
    }

  private:
    // Starts at 1: the creator owns the first reference.
    std::atomic<ULONG> m_references{1};
};

class CTestFactory final : public IClassFactory {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory))
            return E_NOINTERFACE;
        *object = this;
        AddRef();
        return S_OK;
    }
    // Fixed counts that never reach 0, so nobody deletes the static factory. Holding it does not
    // keep the module loaded; LockServer does.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // a static object
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        // Born with one reference; a successful QueryInterface makes it 2 and the Release leaves
        // the caller's 1. If the interface is refused, the Release goes from 1 to 0 and deletes
        // the object.
        auto* created = new CTestObject;
        HRESULT hr = created->QueryInterface(riid, object);
        created->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        g_locks += lock ? 1 : -1;
        return S_OK;
    }
};

CTestFactory g_factory;

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        // Logged before the refusal is checked, so a refused attach leaves a line too.
        Log("attach");
        std::string refuse;
        return Environment("LUMARO_TEST_REFUSE_ATTACH", refuse) ? FALSE : TRUE;
    }
    if (reason == DLL_PROCESS_DETACH)
        Log("detach");
    return TRUE;
}

HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!IsEqualCLSID(clsid, CLSID_TestObject))
        return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, object);
}

HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    // S_FALSE while an object or a server lock remains.
    return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE;
}

long TestModuleObjectCount() {
    return g_objects;
}
}
