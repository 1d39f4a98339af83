// The process's handle table: HANDLE and SOCKET values name kernel objects through it.
#include "kernel_internal.h"

#include <shared_mutex>
#include <unordered_map>

namespace platform {
namespace {

// Maps handle values to shared objects. The table owns one reference for each handle, and lookups
// hand out further ones, so an object in use outlives the closing of its handle. Lookups share the
// lock; insertion and removal take it alone.
class CHandleTable {
  public:
    // The first value is 4, so a null handle is never issued and can stand for failure.
    HANDLE Insert(std::shared_ptr<CKernelObject> object) {
        std::unique_lock<std::shared_mutex> hold(m_lock);
        // Multiples of 4 as on Windows; a 64-bit counter is never exhausted, so values are never reused.
        m_lastValue += 4;
        try {
            m_objects.emplace(m_lastValue, std::move(object));
        } catch (...) {
            // A value whose insertion failed is simply skipped.
            return nullptr;
        }
        return reinterpret_cast<HANDLE>(m_lastValue);
    }

    std::shared_ptr<CKernelObject> Reference(HANDLE handle) {
        std::shared_lock<std::shared_mutex> hold(m_lock);
        auto found = m_objects.find(reinterpret_cast<uintptr_t>(handle));
        return found == m_objects.end() ? nullptr : found->second;
    }

    std::shared_ptr<CKernelObject> Remove(HANDLE handle) {
        std::unique_lock<std::shared_mutex> hold(m_lock);
        auto found = m_objects.find(reinterpret_cast<uintptr_t>(handle));
        if (found == m_objects.end())
            return nullptr;
        // Moved out so that the last reference is not dropped under the lock.
        std::shared_ptr<CKernelObject> object = std::move(found->second);
        m_objects.erase(found);
        return object;
    }

    // A snapshot in no particular order; a handle in it may be closed before the caller uses it.
    std::vector<HANDLE> OfType(EObjectType type) {
        std::shared_lock<std::shared_mutex> hold(m_lock);
        std::vector<HANDLE> handles;
        try {
            for (const auto& [value, object] : m_objects) {
                if (object->Type() == type)
                    handles.push_back(reinterpret_cast<HANDLE>(value));
            }
        } catch (...) {
            // Out of memory: those found so far.
        }
        return handles;
    }

  private:
    std::shared_mutex m_lock;
    uintptr_t m_lastValue = 0;
    std::unordered_map<uintptr_t, std::shared_ptr<CKernelObject>> m_objects;
};

// Never destroyed: threads that outlive main may still close handles.
CHandleTable& Table() {
    static CHandleTable* table = new CHandleTable;
    return *table;
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<CKernelObject> object) {
    if (object == nullptr)
        return nullptr;
    return Table().Insert(std::move(object));
}

std::shared_ptr<CKernelObject> ReferenceHandle(HANDLE handle) {
    if (handle == nullptr)
        return nullptr;
    return Table().Reference(handle);
}

bool RemoveHandle(HANDLE handle) {
    if (handle == nullptr)
        return false;
    // Lookup and removal are one step under the lock, so when two threads close the same handle
    // only one gets the object.
    std::shared_ptr<CKernelObject> object = Table().Remove(handle);
    if (object == nullptr)
        return false;
    // Runs after the table's lock is released, so the object may use the table again without
    // deadlock.
    object->OnHandleClosed();
    return true;
}

std::vector<HANDLE> HandlesOfType(EObjectType type) {
    return Table().OfType(type);
}

}  // namespace platform
