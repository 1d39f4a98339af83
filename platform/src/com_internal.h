// What the platform's COM parts share among themselves.
#pragma once

#include <platform/com.h>

#include <atomic>

// Whether the calling thread may use COM: it has initialised COM (CoInitialize, CoInitializeEx) and not
// yet uninitialised it, or it belongs to the process's multithreaded apartment implicitly, because another
// thread holds that apartment open. Calls that need an apartment answer CO_E_NOTINITIALIZED otherwise.
bool ComIsInitializedOnThread();

// The IUnknown part of a platform object that implements one interface: it answers IUnknown and the IIDs
// given (the interface's own and those it derives from), starts with one reference, its creator's, and
// deletes itself when the last one goes.
template <class Interface, const IID*... Answered>
class CComObjectBase : public Interface {
  public:
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !(IsEqualIID(riid, *Answered) || ...))
            return E_NOINTERFACE;
        *object = static_cast<Interface*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_references; }
    ULONG Release() override {
        const ULONG left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }

  protected:
    virtual ~CComObjectBase() = default;

  private:
    std::atomic<ULONG> m_references{1};
};
