// Window classes: RegisterClass, UnregisterClass, and finding a class by name or atom.
#include <platform/winuser.h>

#include <mutex>
#include <string>

#include "out_of_memory.h"
#include "window_internal.h"

namespace {
// Folds only a to z and leaves other bytes as they are, so "Edit" and "EDIT" share the key "EDIT".
// The name must not be null.
std::string UpperCase(LPCSTR name) {
    std::string s = name;
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return s;
}
}  // namespace

namespace platform {

// Null passes this test too, so callers check for it first.
bool IsAtom(LPCSTR name) {
    return reinterpret_cast<UINT_PTR>(name) <= 0xFFFF;
}

// The result points into m.classes, so use it, or copy the class, before the class lock is
// released.
CWindowClass* FindClassLocked(LPCSTR name) {
    CWindowManager& m = Manager();
    if (name == nullptr)
        return nullptr;
    if (IsAtom(name)) {
        ATOM atom = ATOM(reinterpret_cast<UINT_PTR>(name));
        // The map is ordered by name, so an atom is found by going through the classes one by one.
        for (auto& [key, c] : m.classes)
            if (c.atom == atom)
                return &c;
        return nullptr;
    }
    auto it = m.classes.find(UpperCase(name));
    return it != m.classes.end() ? &it->second : nullptr;
}

}  // namespace platform

using platform::CWindowClass;
using platform::CWindowManager;
using platform::FindClassLocked;
using platform::IsAtom;
using platform::Manager;
using platform::WaitLock;

ATOM RegisterClassA(const WNDCLASSA* windowClass) {
    return FailOnOutOfMemory<ATOM>(0, [&]() -> ATOM {
        if (windowClass == nullptr || windowClass->lpszClassName == nullptr ||
            IsAtom(windowClass->lpszClassName) || windowClass->lpfnWndProc == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        CWindowManager& m = Manager();
        // Held from the duplicate check to the insertion, so that two threads cannot both register
        // one name.
        std::lock_guard<std::mutex> hold(m.classLock);
        std::string key = UpperCase(windowClass->lpszClassName);
        if (m.classes.count(key) != 0) {
            SetLastError(ERROR_CLASS_ALREADY_EXISTS);
            return 0;
        }
        ATOM atom = m.nextAtom++;
        m.classes[key] =
            CWindowClass{atom, windowClass->lpszClassName, windowClass->lpfnWndProc, windowClass->hInstance};
        return atom;
    });
}

BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance) {
    return FailOnOutOfMemory<BOOL>(FALSE, [&]() -> BOOL {
        CWindowManager& m = Manager();
        std::lock_guard<std::mutex> hold(m.classLock);
        CWindowClass* c = FindClassLocked(className);
        if (c == nullptr) {
            SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
            return FALSE;
        }
        {
            // The wait lock is taken inside the class lock; code that needs both must keep this
            // order, or two threads can block each other.
            std::lock_guard<std::mutex> holdWindows(WaitLock());
            for (auto& [handle, w] : m.windows) {
                if (UpperCase(w.className.c_str()) == UpperCase(c->name.c_str())) {
                    SetLastError(ERROR_CLASS_HAS_WINDOWS);
                    return FALSE;
                }
            }
        }
        // The key comes from the stored name because className may be an atom. After the erase, c
        // points to nothing.
        m.classes.erase(UpperCase(c->name.c_str()));
        return TRUE;
    });
}
