// Writes the seed corpus of fuzz_protocol into the folder given: valid frames of every kind, alone, after
// junk, mixed in one stream and cut short. Each seed's first byte chooses the chunking.
#include <frames/FrameEncoder.h>
#include <protocol/FrameFormat.h>
#include <protocol/QZRealtimeLogComm.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes Text(std::string_view s) {
    return Bytes(s.begin(), s.end());
}
// A record with every field set: 2015-03-01 12:30:42, enrolment 57, 192.168.1.11; verify mode 5 and
// in/out mode 3 (23 for type 4), or for type 6 the verify code 0x21000000 and in/out field 0x01000000.
Bytes Record(uint8_t type, uint16_t deviceID) {
    GLogRecordFields f;
    f.nType = type;
    f.nVerify = type == 6 ? 0x21000000 : 5;
    f.nInOut = type == 6 ? 0x01000000 : type == 4 ? 23 : 3;
    f.nEnrollNumber = 0x39;
    f.nDeviceID = deviceID;
    f.nDevicePort = type == 6 ? 0 : 5005;
    f.nDeviceAddress = 0xC0A8010B;
    f.strSerialNo = type == 6 ? "ABCDEF" : "01234567";
    const auto bytes = GLogRecordBytes(f);
    return Bytes(bytes.begin(), bytes.end());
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
        v2 + RtLogHeader(RTLOG_MAGIC_V1, 0xFFFFFFF0) + glog6,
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
