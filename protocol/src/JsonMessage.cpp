// RTLOG001 bodies: a JSON text whose header keys are checked and whose objects after "log_datas" are the
// text logs, each delivered as the device wrote it.
// This unit parses, so it takes its own copy of jsmn (non-strict mode, no parent links).
#define JSMN_STATIC
#include <jsmn.h>

#include <protocol/FieldConversions.h>
#include <protocol/FrameFormat.h>
#include <protocol/JsonTokens.h>
#include <protocol/QZRealtimeLogComm.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

constexpr int LOG_COUNT_BUFFER_SIZE = 256;
constexpr int TYPE_CODE_BUFFER_SIZE = 32;
constexpr int ENTRY_BUFFER_SIZE = 256;
constexpr int MIN_LOG_COUNT = 1;
constexpr int MAX_LOG_COUNT = 8;
constexpr char LOG_DATA_TYPE_CODE[] = "QZ_LOG_JX_003";

// The token's text length, or -1 for a token that marks no text.
int TokenLength(const jsmntok_t* pToken) {
    if (pToken->start < 0 || pToken->end < pToken->start)
        return -1;
    return pToken->end - pToken->start;
}

// A decimal integer read as atoi reads it, held within the range of int instead of overflowing.
int ReadDecimal(const char* p) {
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    const bool bNegative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    long long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (value <= INT_MAX)
            value = value * 10 + (*p - '0');
    }
    if (bNegative)
        value = -value;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return int(value);
}

}  // namespace

int JsonTokenEquals(const char* pJson, const jsmntok_t* pToken, const char* pKey) {
    if (pJson == nullptr || pToken == nullptr || pKey == nullptr)
        return 0;
    const int length = TokenLength(pToken);
    if (length < 0 || size_t(length) != std::strlen(pKey))
        return 0;
    return std::memcmp(pJson + pToken->start, pKey, size_t(length)) == 0 ? 1 : 0;
}

int JsonFindToken(const jsmntok_t* pTokens, int nCount, const char* pJson, const char* pKey) {
    if (pTokens == nullptr || pJson == nullptr || pKey == nullptr || nCount < 1)
        return -1;
    for (int i = 0; i < nCount; ++i) {
        if (JsonTokenEquals(pJson, &pTokens[i], pKey))
            return i;
    }
    return -1;
}

int JsonCopyTokenText(char* pBuffer, int nSize, const jsmntok_t* pToken, const char* pJson) {
    if (pBuffer == nullptr || pToken == nullptr || pJson == nullptr || nSize < 1)
        return 0;
    const int length = TokenLength(pToken);
    if (length < 0 || length + 1 > nSize)
        return 0;
    std::memset(pBuffer, 0, size_t(nSize));
    const char* text = pJson + pToken->start;
    for (int i = 0; i < length && text[i] != '\0'; ++i) pBuffer[i] = text[i];
    return length;
}

int JsonGetValueText(char* pBuffer, int nSize, const jsmntok_t* pTokens, int nCount, const char* pJson,
                     const char* pKey) {
    const int key = JsonFindToken(pTokens, nCount, pJson, pKey);
    if (key < 1 || key >= nCount - 1)
        return 0;
    return JsonCopyTokenText(pBuffer, nSize, &pTokens[key + 1], pJson);
}

void CQZRealtimeLogComm::DecodeRtLogMessageV1(const uint8_t* pBody, uint32_t nBodyLength,
                                              std::string strClientIP, uint16_t nClientPort) {
    if (m_pNotify == nullptr || pBody == nullptr)
        return;
    // A body that breaks the rules goes whole, with its frame's header.
    const uint64_t frameBytes = uint64_t(RTLOG_HEADER_SIZE) + nBodyLength;
    if (nBodyLength == 0)
        return ReportDrop(strClientIP, nClientPort, FrameDropReason::MalformedBody, frameBytes);
    const auto* json = reinterpret_cast<const char*>(pBody);

    // The JSON text ends after the body or at its first zero byte; jsmn stops at either.
    jsmn_parser parser;
    jsmntok_t tokens[JSON_MAX_TOKENS];
    jsmn_init(&parser);
    const int count = jsmn_parse(&parser, json, nBodyLength, tokens, JSON_MAX_TOKENS);
    if (count < 1)
        return ReportDrop(strClientIP, nClientPort, FrameDropReason::MalformedBody, frameBytes);

    char logCount[LOG_COUNT_BUFFER_SIZE];
    if (JsonGetValueText(logCount, sizeof logCount, tokens, count, json, "log_count") < 1)
        return ReportDrop(strClientIP, nClientPort, FrameDropReason::MalformedBody, frameBytes);
    const int nLogCount = ReadDecimal(logCount);
    if (nLogCount < MIN_LOG_COUNT || nLogCount > MAX_LOG_COUNT)
        return ReportDrop(strClientIP, nClientPort, FrameDropReason::MalformedBody, frameBytes);

    char typeCode[TYPE_CODE_BUFFER_SIZE];
    if (JsonGetValueText(typeCode, sizeof typeCode, tokens, count, json, "log_data_type_code") < 1 ||
        std::strcmp(typeCode, LOG_DATA_TYPE_CODE) != 0)
        return ReportDrop(strClientIP, nClientPort, FrameDropReason::MalformedBody, frameBytes);

    const int datas = JsonFindToken(tokens, count, json, "log_datas");
    if (datas < 1)
        return ReportDrop(strClientIP, nClientPort, FrameDropReason::MalformedBody, frameBytes);

    // Every object that begins after the key is one entry, nested ones included, in the order they begin.
    char entry[ENTRY_BUFFER_SIZE];
    for (int k = datas; k < count; ++k) {
        if (tokens[k].type != JSMN_OBJECT)
            continue;
        if (JsonCopyTokenText(entry, sizeof entry, &tokens[k], json) < 1) {
            // 256 characters or more
            ReportDrop(strClientIP, nClientPort, FrameDropReason::MalformedEntry,
                       uint32_t(std::max(TokenLength(&tokens[k]), 0)));
            continue;
        }
        TextLogRecord record;
        record.strClientIP = strClientIP;
        record.nClientPort = nClientPort;
        record.strLogText = BytesToText(entry, sizeof entry);
        m_pNotify->OnGLogText(std::move(record));
    }
}
