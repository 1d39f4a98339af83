// Stand-in only: the registry kept in one file.
#include <platform/registry.h>

#include "TempRegistry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

// Overwrites the registry's file with text in another format, then checks that creating a key
// fails and the text survives.
class StandInRegistryTest : public ::testing::Test {
  protected:
    CTempRegistry m_registry;
};

TEST_F(StandInRegistryTest, ACorruptFileIsReportedAndLeftAlone) {
    {
        // The enclosing block closes the stream, so the text is flushed to the file before the
        // registry call.
        std::ofstream out(m_registry.Path(), std::ios::trunc);
        out << "not a registry\n";
    }
    HKEY key;
    EXPECT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "X", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_REGISTRY_CORRUPT);
    std::ifstream in(m_registry.Path());
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "not a registry");
}

}  // namespace
