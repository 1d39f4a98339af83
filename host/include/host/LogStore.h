// The host's database: general logs and text logs in SQLite, each stored once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// A general log as it is stored. Texts are UTF-8.
struct GLogEntry {
    std::string strReceivedUtc;  // when the host received it, "2015-03-01T11:30:42.125Z"
    std::string strRootIP;       // the connection's peer
    std::string strDeviceIP;     // the address inside the record
    int64_t nDevicePort = 0;
    int64_t nDeviceID = 0;
    int64_t nEnrollNumber = 0;
    int64_t nVerifyMode = 0;
    int64_t nInOutMode = 0;
    std::string strLogDate;  // the device's own time, local, "2015-03-01T12:30:42"
    double dtLogDate = 0.0;  // the same as an OLE Automation date
    std::string strSerialNo;
};

enum TextLogKind { TEXT_LOG_TEXT, TEXT_LOG_TEXT_AND_IMAGE, TEXT_LOG_DOOR_OPEN };
const char* TextLogKindName(TextLogKind kind);

struct TextLogEntry {
    std::string strReceivedUtc;
    TextLogKind kind = TEXT_LOG_TEXT;
    std::string strClientIP;
    int64_t nClientPort = 0;
    std::string strLogText;
    bool bHasImage = false;
    std::vector<unsigned char> image;
    std::string strImageFile;  // where --images wrote the image; empty when not written
};

class CLogStore {
  public:
    CLogStore() = default;
    CLogStore(const CLogStore&) = delete;
    CLogStore& operator=(const CLogStore&) = delete;
    ~CLogStore();

    // Opens or creates the database in WAL mode with both tables. 0, or the SQLite result code.
    int Open(const std::string& path);
    void Close();
    bool IsOpen() const { return m_db != nullptr; }

    // Commits the log unless the same log is stored already; bDuplicate tells which. 0 or a SQLite code.
    int StoreGLog(const GLogEntry& log, bool& bDuplicate);

    // As StoreGLog. For a new log, makeImageFile (if given) runs first and may fill log.strImageFile, so
    // that a resend neither writes the image again nor loses the name: for a duplicate, log.strImageFile
    // receives the name stored with the first copy. A non-zero result of makeImageFile is returned and
    // nothing is stored.
    int StoreTextLog(TextLogEntry& log, bool& bDuplicate,
                     const std::function<int(TextLogEntry&)>& makeImageFile = {});

    // The last failure in words.
    const std::string& LastError() const { return m_strLastError; }

  private:
    int Fail(int result, const char* what);
    int Execute(const char* sql);
    int Prepare(const char* sql, sqlite3_stmt** statement);

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_pInsertGLog = nullptr;
    sqlite3_stmt* m_pFindTextLog = nullptr;
    sqlite3_stmt* m_pInsertTextLog = nullptr;
    std::string m_strLastError;
};

// The 64-bit FNV-1a digest of a text log's kind, text and image, which the lookup index holds.
int64_t TextLogDigest(TextLogKind kind, const std::string& text, bool hasImage,
                      const std::vector<unsigned char>& image);
