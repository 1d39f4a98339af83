/*
 * Checks registry calls below HKEY_CLASSES_ROOT: creating, opening, reading, writing, enumerating
 * and deleting keys, with the exact error code each call returns. Tests build the keys they need,
 * close the handle and usually reopen the key with other rights, so what they read back does not
 * depend on the handle that wrote it. ReadText, SetText and Exists wrap the repeated calls, while
 * the rest call the API directly to see its codes. The last test starts two writer processes at
 * once and then looks for the keys of both.
 */
#include <platform/registry.h>

#include "TempRegistry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string ReadText(HKEY key, LPCSTR name) {
    char buffer[256] = {};
    // The size goes in as the buffer's capacity and comes back as the number of bytes stored.
    DWORD size = sizeof buffer, type = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS)
        return "<none>";
    return type == REG_SZ ? std::string(buffer) : "<not text>";
}

// The stored length includes the terminating zero, so "a longer text" with its 13 characters takes
// 14 bytes. The error code is returned for the caller to compare, since some tests expect the
// write to be refused.
LONG SetText(HKEY key, LPCSTR name, const std::string& text) {
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          DWORD(text.size() + 1));
}

// Any failure to open counts as absent, not just a missing key. The handle is closed again, so a
// probe leaves nothing open on a key that a test goes on to delete.
bool Exists(LPCSTR path) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

class RegistryTest : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture object for each test, so this member is constructed before a
    // test body starts and destroyed after it ends.
    CTempRegistry m_registry;
};

TEST_F(RegistryTest, KeysHoldDefaultAndNamedValuesAcrossHandles) {
    HKEY key;
    DWORD disposition = 0;
    // One call creates the whole path: the missing parents CLSID and {A} come into being along
    // with InprocServer32. The last step of this test relies on that.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{A}\\InprocServer32", 0, nullptr, 0, KEY_WRITE,
                              nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, DWORD(REG_CREATED_NEW_KEY));
    EXPECT_EQ(SetText(key, nullptr, "/opt/Lumaro.OCX"), ERROR_SUCCESS);
    EXPECT_EQ(SetText(key, "ThreadingModel", "Apartment"), ERROR_SUCCESS);
    DWORD number = 0x20191;
    EXPECT_EQ(RegSetValueExA(key, "Misc", 0, REG_DWORD, reinterpret_cast<BYTE*>(&number), sizeof number),
              ERROR_SUCCESS);
    RegCloseKey(key);

    // Names are found whatever their case, as the platform compares them.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "clsid\\{a}\\INPROCSERVER32", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    EXPECT_EQ(ReadText(key, nullptr), "/opt/Lumaro.OCX");
    // An empty name and a null name both mean the default value.
    EXPECT_EQ(ReadText(key, ""), "/opt/Lumaro.OCX");
    EXPECT_EQ(ReadText(key, "threadingmodel"), "Apartment");
    DWORD type = 0, read = 0, size = sizeof read;
    EXPECT_EQ(RegQueryValueExA(key, "Misc", nullptr, &type, reinterpret_cast<BYTE*>(&read), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_DWORD));
    EXPECT_EQ(read, 0x20191u);
    RegCloseKey(key);

    // {A} was never created by name, only as a parent of the first path, so it must now be
    // reported as already existing.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{A}", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                              &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, DWORD(REG_OPENED_EXISTING_KEY));
    RegCloseKey(key);
}

TEST_F(RegistryTest, ErrorsAreThePlatformsNumbers) {
    // Starting from null lets the check after the failed open show that no handle was handed out.
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Missing", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "Here", 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExA(key, "absent", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    SetText(key, "long", "a longer text");
    // Four bytes cannot hold the 14 stored ones, so the call fails but still replaces the size
    // with the number needed.
    char small[4];
    DWORD size = sizeof small;
    EXPECT_EQ(RegQueryValueExA(key, "long", nullptr, nullptr, reinterpret_cast<BYTE*>(small), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 14u);
    // Without a data buffer the call only asks for the size, which is a success and not
    // ERROR_MORE_DATA. Zeroing the size first proves that the 14 is written anew.
    size = 0;
    EXPECT_EQ(RegQueryValueExA(key, "long", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 14u);
    // The key is deleted while a handle to it is still open. That handle stays valid until it is
    // closed, so the first close below succeeds and only the second finds an invalid handle.
    EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "Here"), ERROR_SUCCESS);
    // A handle to a key that is gone no longer writes into it.
    EXPECT_EQ(SetText(key, "late", "x"), ERROR_KEY_DELETED);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "Here"), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(Exists("Here"));
}

TEST_F(RegistryTest, AHandleDoesWhatItWasOpenedForAndNoMore) {
    // The subkey Sub and the value "v" are set up so that permitted calls have something to find.
    // Without them, enumeration would report no more items and the query a missing value, even
    // with sufficient rights.
    HKEY key;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_CLASSES_ROOT, "Rights\\Sub", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Rights", 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    ASSERT_EQ(SetText(key, "v", "1"), ERROR_SUCCESS);
    RegCloseKey(key);

    const LONG ok = ERROR_SUCCESS, denied = ERROR_ACCESS_DENIED;
    // Each row gives the rights a handle is opened with and the result expected from four
    // operations. KEY_READ includes querying and enumerating, KEY_WRITE includes setting values
    // but no reading, and the single rights show which operation each one governs.
    struct Case {
        REGSAM access;
        LONG query, set, deleteValue, enumerate;
    } cases[] = {
        {KEY_READ, ok, denied, denied, ok},
        {KEY_WRITE, denied, ok, ok, denied},
        {KEY_QUERY_VALUE, ok, denied, denied, denied},
        {KEY_ENUMERATE_SUB_KEYS, denied, denied, denied, ok},
        {KEY_SET_VALUE, denied, ok, ok, denied},
        {KEY_ALL_ACCESS, ok, ok, ok, ok},
    };
    for (const Case& c : cases) {
        // Adds the row's access mask to failure messages, since the checks below are the same for
        // every row.
        SCOPED_TRACE(c.access);
        ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Rights", 0, c.access, &key), ERROR_SUCCESS);
        char text[8];
        DWORD size = sizeof text;
        EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size),
                  c.query);
        // Writing and deleting use "w", so "v" survives for the next row. Where the write is
        // refused, "w" does not exist, yet the deletion must report denied access and not a
        // missing value: rights are checked before the name is looked up.
        EXPECT_EQ(SetText(key, "w", "2"), c.set);
        EXPECT_EQ(RegDeleteValueA(key, "w"), c.deleteValue);
        char name[16];
        DWORD length = sizeof name;
        EXPECT_EQ(RegEnumKeyExA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), c.enumerate);
        RegCloseKey(key);
    }
    // Emptying a key with values through a handle that cannot set them is refused.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Rights", 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteTreeA(key, nullptr), denied);
    EXPECT_EQ(ReadText(key, "v"), "1");
    RegCloseKey(key);
}

TEST_F(RegistryTest, DeleteKeyRefusesSubkeysAndDeleteTreeRemovesThem) {
    HKEY key;
    // Creates Tree, A and B together. The handle belongs to B, so the value below gives the tree
    // deletion a nested key that also holds data.
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_CLASSES_ROOT, "Tree\\A\\B", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    SetText(key, "v", "1");
    RegCloseKey(key);
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "Tree\\C", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // A still contains B, so the plain deletion is refused, while the tree deletion of the same
    // path succeeds. Tree\C is a sibling that must be left alone.
    EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "Tree\\A"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, "Tree\\A"), ERROR_SUCCESS);
    EXPECT_FALSE(Exists("Tree\\A\\B"));
    EXPECT_FALSE(Exists("Tree\\A"));
    EXPECT_TRUE(Exists("Tree\\C"));
    // Without a subkey the tree call empties the key itself.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Tree", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteTreeA(key, nullptr), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_TRUE(Exists("Tree"));
    EXPECT_FALSE(Exists("Tree\\C"));
}

TEST_F(RegistryTest, EnumeratesSubkeys) {
    for (const char* name : {"E\\one", "E\\two", "E\\three"}) {
        HKEY key;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, name, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    HKEY key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "E", 0, KEY_READ, &key), ERROR_SUCCESS);
    std::vector<std::string> names;
    // The loop has no upper bound and ends on ERROR_NO_MORE_ITEMS. Any other error leaves the test
    // through the assertion, so a failing call cannot keep it running.
    for (DWORD i = 0;; ++i) {
        char name[32];
        // The length must be reset on each pass: it goes in as the buffer's capacity and comes
        // back as the name's length without the terminator, so an earlier short name would leave
        // too little room.
        DWORD length = sizeof name;
        LONG error = RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (error == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(error, ERROR_SUCCESS);
        names.emplace_back(name, length);
    }
    RegCloseKey(key);
    // The keys were created as one, two, three but are expected in alphabetical order.
    EXPECT_EQ(names, (std::vector<std::string>{"one", "three", "two"}));
}

TEST_F(RegistryTest, TextsWithQuotesBackslashesAndLineBreaksSurviveTheFile) {
    HKEY key;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_CLASSES_ROOT, "Odd \"name\"", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    // Combines a backslash, quotes, a line break, a tab and a control character; the key name has
    // quotes and the value name a line break, so names are covered as well as data.
    const std::string text = "C:\\path \"quoted\"\nsecond line\t\x01";
    SetText(key, "odd\nname", text);
    // The leading zero byte would cut the data to nothing if it were handled as text.
    BYTE binary[] = {0, 1, 2, 255};
    RegSetValueExA(key, "bin", 0, REG_BINARY, binary, sizeof binary);
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Odd \"name\"", 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(ReadText(key, "odd\nname"), text);
    BYTE read[8];
    DWORD size = sizeof read, type = 0;
    EXPECT_EQ(RegQueryValueExA(key, "bin", nullptr, &type, read, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_BINARY));
    EXPECT_EQ(std::vector<BYTE>(read, read + size), std::vector<BYTE>(binary, binary + 4));
    RegCloseKey(key);
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNeithersKeys) {
    const int count = 40;
    std::string writer = ProgramFolder() + "registry_writer";
    // std::system waits for its command to end, so each writer gets its own thread to let them
    // overlap. Each thread stores into its own element, and the results are read only after both
    // joins, so no lock is needed. Starting at -1 keeps an unset result from passing as success.
    int results[2] = {-1, -1};
    std::thread first(
        [&] { results[0] = std::system((writer + " first " + std::to_string(count)).c_str()); });
    std::thread second(
        [&] { results[1] = std::system((writer + " second " + std::to_string(count)).c_str()); });
    first.join();
    second.join();
    ASSERT_EQ(results[0], 0);
    ASSERT_EQ(results[1], 0);
    for (const char* prefix : {"first", "second"})
        for (int i = 0; i < count; ++i) {
            // Looks for 80 keys, from LumaroTest\first\0 to LumaroTest\second\39, each with its
            // own number as default value.
            std::string path = std::string("LumaroTest\\") + prefix + "\\" + std::to_string(i);
            HKEY key;
            ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS)
                << path;
            EXPECT_EQ(ReadText(key, nullptr), std::to_string(i));
            RegCloseKey(key);
        }
}

}  // namespace
