// Platform calls fail instead of throwing: an allocation that fails inside one ends it with its failure
// value (and, for calls that report through the last error, ERROR_NOT_ENOUGH_MEMORY).
#pragma once

#include <platform/kernel.h>

template <class Result, class Body>
Result FailOnOutOfMemory(Result failure, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return failure;
    }
}

// The same for calls that answer an HRESULT (E_OUTOFMEMORY) and leave the last error alone.
template <class Body>
LONG FailWithOutOfMemoryResult(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return LONG(0x8007000E);  // E_OUTOFMEMORY
    }
}
