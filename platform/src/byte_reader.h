// Bounds-checked reading of the little-endian binary forms that modules carry.
#pragma once

#include <platform/com.h>

#include <cstring>
#include <string>

// Walks a byte block it does not own, which must outlive the reader and the pointers taken from
// it. Reads advance one shared position, and a failure sets a flag that is not cleared again.
// Callers can therefore read a run of fields and check Ok() once at the end, before using the
// values.
class CByteReader {
  public:
    CByteReader(const BYTE* data, size_t size) : m_data(data), m_size(size) {}

    bool Ok() const { return m_ok; }
    size_t Position() const { return m_at; }
    const BYTE* Here() const { return m_data + m_at; }
    bool Seek(size_t at) {
        if (at > m_size)
            return m_ok = false;
        m_at = at;
        return true;
    }
    // Compares with the bytes left, so a huge n cannot wrap the sum. With size 10 at position 4,
    // Skip(6) reaches 10, while Skip(7) asks for 11 and fails.
    bool Skip(size_t n) { return Seek(n <= m_size - m_at ? m_at + n : m_size + 1); }

    template <class T>
    T Read() {
        T value{};
        if (!m_ok || sizeof(T) > m_size - m_at) {
            m_ok = false;
            return value;
        }
        // Copied because the position may not be aligned for T.
        memcpy(&value, m_data + m_at, sizeof(T));
        m_at += sizeof(T);
        return value;
    }
    bool Magic(const char* magic) {
        size_t n = strlen(magic);
        if (!m_ok || n > m_size - m_at || memcmp(m_data + m_at, magic, n) != 0)
            return m_ok = false;
        m_at += n;
        return true;
    }
    // A u32 byte count, the bytes and a zero byte; the result points into the data.
    const char* Text(uint32_t* length = nullptr) {
        uint32_t n = Read<uint32_t>();
        // The >= keeps one byte for the terminator: "abc" needs n = 3 and at least 4 bytes left.
        if (!m_ok || n >= m_size - m_at || m_data[m_at + n] != 0) {
            m_ok = false;
            return "";
        }
        const char* text = reinterpret_cast<const char*>(m_data + m_at);
        m_at += n + 1;
        if (length)
            *length = n;
        return text;
    }
    GUID Guid() {
        GUID g{};
        g.Data1 = Read<uint32_t>();
        g.Data2 = Read<uint16_t>();
        g.Data3 = Read<uint16_t>();
        for (BYTE& b : g.Data4) b = Read<uint8_t>();
        return g;
    }

  private:
    const BYTE* m_data;
    size_t m_size;
    size_t m_at = 0;
    bool m_ok = true;
};
