// Little-endian writing of the binary forms of platform/resource_format.h.
#pragma once

#include <rc/ResourceCompiler.h>

#include <cstring>
#include <string>

namespace lumaro_rc {

// Appends to one growing buffer, which a caller can move out through Data() when finished. The
// integer methods cut wider values to their width without reporting it.
class CByteWriter {
  public:
    Bytes& Data() { return m_data; }
    size_t Size() const { return m_data.size(); }

    template <class T>
    void Put(T value) {
        uint8_t bytes[sizeof(T)];
        memcpy(bytes, &value, sizeof(T));
        m_data.insert(m_data.end(), bytes, bytes + sizeof(T));
    }
    void U8(uint32_t v) { Put<uint8_t>(uint8_t(v)); }
    void U16(uint32_t v) { Put<uint16_t>(uint16_t(v)); }
    void U32(uint32_t v) { Put<uint32_t>(v); }
    void I16(int32_t v) { Put<int16_t>(int16_t(v)); }
    void I32(int32_t v) { Put<int32_t>(v); }
    void Raw(const void* data, size_t n) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        m_data.insert(m_data.end(), p, p + n);
    }
    void Magic(const char* magic) { Raw(magic, strlen(magic)); }
    // The length leaves out the closing zero: "abc" takes 4 + 3 + 1 = 8 bytes.
    void Text(const std::string& text) {
        U32(uint32_t(text.size()));
        Raw(text.data(), text.size());
        U8(0);
    }
    // Pads with zeros, counted from the buffer's start: size 13 with n 4 becomes 16. n must not be
    // 0.
    void Align(size_t n) {
        while (m_data.size() % n) U8(0);
    }
    // Overwrites four bytes already written, so at + 4 must not exceed Size().
    void PatchU32(size_t at, uint32_t v) { memcpy(m_data.data() + at, &v, sizeof v); }

  private:
    Bytes m_data;
};

}  // namespace lumaro_rc
