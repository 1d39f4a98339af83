// Writes the seed corpus of fuzz_protocol into the folder given: valid frames of every kind, alone, after
// junk, mixed in one stream and cut short. Each seed's first byte chooses the chunking.
#include <protocol/FrameFormat.h>
#include <protocol/QZRealtimeLogComm.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}
Bytes LE16(uint16_t v) {
    return {uint8_t(v), uint8_t(v >> 8)};
}
Bytes LE32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

Bytes Record(uint8_t type, uint16_t deviceID) {
    Bytes rec(52, 0);
    rec[0] = type;
    if (type == 6) {
        rec[2] = 42;
        rec[7] = 0x21;  // verify code 0x21000000
        rec[11] = 1;    // in/out 1
        rec[12] = 0x39;
        rec[16] = 0xDF, rec[17] = 0x37, rec[18] = 0x81, rec[19] = 0x79;
        rec[20] = uint8_t(deviceID), rec[21] = uint8_t(deviceID >> 8);
        rec[24] = 0x0B, rec[25] = 0x01, rec[26] = 0xA8, rec[27] = 0xC0;
        for (int i = 0; i < 6; ++i) rec[28 + i] = uint8_t('A' + i);
    } else {
        rec[1] = 0xC5;
        rec[2] = type == 4 ? 0x05 : 0;
        rec[3] = 42;
        rec[4] = 0x39;
        rec[8] = 0xDF, rec[9] = 0x37, rec[10] = 0x81, rec[11] = 0x79;
        rec[12] = uint8_t(deviceID), rec[13] = uint8_t(deviceID >> 8);
        rec[14] = 0x8D, rec[15] = 0x13;
        rec[16] = 0x0B, rec[17] = 0x01, rec[18] = 0xA8, rec[19] = 0xC0;
        for (int i = 0; i < 8; ++i) rec[20 + i] = uint8_t('0' + i);
    }
    return rec;
}

Bytes GLogFrame(uint16_t mode, const Bytes& body) {
    return Bytes{GLOG_SYNC_FIRST, GLOG_SYNC_SECOND, 0, 0, 0, 0, 0, 0} + LE32(uint32_t(body.size())) +
           LE16(mode) + Bytes{0, 0} + body;
}

Bytes RtLogFrame(const char* magic, const Bytes& body) {
    return Text(magic) + LE32(uint32_t(body.size())) + body;
}

Bytes TextImageBody(const std::string& text, const Bytes& image) {
    Bytes body = LE32(uint32_t(text.size())) + Text(text);
    if (!image.empty())
        body = body + LE32(uint32_t(image.size())) + image;
    return body;
}

bool Write(const std::string& folder, int index, uint8_t mode, const Bytes& stream) {
    char name[32];
    std::snprintf(name, sizeof name, "/seed-%02d", index);
    FILE* f = std::fopen((folder + name).c_str(), "wb");
    if (f == nullptr)
        return false;
    const Bytes all = Bytes{mode} + stream;
    const bool ok = std::fwrite(all.data(), 1, all.size(), f) == all.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_protocol_seeds <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];

    Bytes image;
    for (int i = 0; i < 96; ++i) image.push_back(uint8_t(i * 37));
    const Bytes glog1 = GLogFrame(1, Record(1, 3) + Record(1, 0x0107));
    const Bytes glog4 = GLogFrame(2, Record(4, 9) + Bytes(8, 0xEE));
    const Bytes glog6 = GLogFrame(3, Record(6, 12));
    const Bytes v1 =
        RtLogFrame(RTLOG_MAGIC_V1, Text(R"({"log_count":2,"log_data_type_code":"QZ_LOG_JX_003",)"
                                        R"("log_datas":[{"user":"1","n":{"x":1}},{"user":"2"}]})"));
    const Bytes v2 = RtLogFrame(RTLOG_MAGIC_V2, TextImageBody("face ok", image));
    const Bytes v3 = RtLogFrame(RTLOG_MAGIC_V3, TextImageBody(std::string("door\0", 5), {}));

    CQZRealtimeLogComm comm;
    CFrameBuffer reply;
    comm.MakeRtLogResponseV2("abc", reply);
    const Bytes response(reply.Data(), reply.Data() + reply.Size());

    const std::vector<Bytes> seeds = {
        glog1,
        glog4,
        glog6,
        v1,
        v2,
        v3,
        response,
        Text("junk\x33") + v2 + v1 + glog1 + v3,
        v2 + Text("RTLOG001") + LE32(0xFFFFFFF0) + glog6,
        Bytes(v2.begin(), v2.end() - 20) + glog1 + v1,
        GLogFrame(0, Record(1, 1)) + GLogFrame(1, Bytes(40, 1)) + glog1,
        Text("RTLOG0") + Bytes{0x33},
    };
    int index = 0;
    for (const Bytes& seed : seeds) {
        // Whole, then one byte at a time, then in chunks of up to 64 bytes.
        for (uint8_t mode : {uint8_t(12), uint8_t(0), uint8_t(6)}) {
            if (!Write(folder, index++, mode, seed)) {
                std::fprintf(stderr, "make_protocol_seeds: cannot write into %s\n", folder.c_str());
                return 1;
            }
        }
    }
    return 0;
}
