/*
 * Feeds small IDL texts and resource scripts to the resource compiler in this process and checks
 * both its results and its error messages. A compiled library is handed to the platform's own
 * loader, while a compiled script is checked by reading the directory of the section as 32-bit
 * numbers. The rejection tests run through tables and look for a fragment of each message, so the
 * wording around it may change. Inputs that must be read by path are written by TempFile, and the
 * test that asked for one removes it.
 */
#include <rc/ResourceCompiler.h>

#include <platform/environment.h>
#include <platform/typelib.h>

#include "ModuleTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>

namespace {

using lumaro_rc::Bytes;

// The text defines neither STDOLE_TLB nor DISPID_ABOUTBOX, so the compiler has to accept both
// names by itself. The version 3.1 and the id 9 are read back from the loaded library.
const char* const kIdl = R"(
[ uuid(11111111-2222-3333-4444-555555555555), version(3.1), helpstring("Lib"), control ]
library Small
{
    importlib(STDOLE_TLB);
    [ uuid(11111111-2222-3333-4444-555555555556), hidden ]
    dispinterface _DSmall
    {
        properties:
        methods:
            [id(9)] long Twice(long value);
            [id(DISPID_ABOUTBOX)] void AboutBox();
    };
    [ uuid(11111111-2222-3333-4444-555555555557), control ]
    coclass Small { [default] dispinterface _DSmall; };
};
)";

// GetTempPathA ends the folder with a separator, so the name is appended directly. Binary mode
// keeps the bytes of a library unchanged, and the temporary stream closes at the end of its
// statement, so the file is complete on return. The caller deletes it.
std::string TempFile(const std::string& name, const std::string& content) {
    char folder[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    std::string path =
        std::string(folder) + "lumaro-rc-" + std::to_string(std::random_device()()) + "-" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

TEST(ResourceCompiler, CompilesAnIdlIntoALibraryThePlatformLoads) {
    Bytes library;
    std::string error;
    ASSERT_TRUE(lumaro_rc::CompileIdl(kIdl, library, error)) << error;
    // Building the string from iterators keeps zero bytes inside the library, where a C string
    // would stop at the first.
    std::string path = TempFile("small.tlb", std::string(library.begin(), library.end()));
    std::u16string wide = Wide(path);
    ITypeLib* lib = nullptr;
    ASSERT_EQ(LoadTypeLib(wide.c_str(), &lib), S_OK);
    TLIBATTR* attributes;
    lib->GetLibAttr(&attributes);
    EXPECT_EQ(attributes->wMajorVerNum, 3);
    EXPECT_EQ(attributes->wMinorVerNum, 1);
    EXPECT_EQ(attributes->wLibFlags, LIBFLAG_FCONTROL);
    lib->ReleaseTLibAttr(attributes);
    ITypeInfo* info;
    // Index 0 is the dispinterface, the first type declared in the library.
    ASSERT_EQ(lib->GetTypeInfo(0, &info), S_OK);
    // Written in lower case on purpose: type library names are matched without regard to case, so
    // this has to find Twice and its id 9.
    std::u16string name = u"twice";
    LPOLESTR names[] = {name.data()};
    DISPID id;
    EXPECT_EQ(info->GetIDsOfNames(names, 1, &id), S_OK);
    EXPECT_EQ(id, 9);
    info->Release();
    lib->Release();
    std::remove(path.c_str());
}

// From the third case on, the library's uuid is well formed, so that parsing gets as far as the
// fault the case is about.
TEST(ResourceCompiler, RejectsMalformedIdlNamingTheLine) {
    struct Case {
        const char* idl;
        const char* message;
    } cases[] = {
        {"library X {};", "uuid"},
        {"[uuid(1-2)] library X {};", "uuid"},
        {"[uuid(11111111-2222-3333-4444-555555555555)] library X { "
         "[uuid(11111111-2222-3333-4444-555555555556)] "
         "dispinterface D { methods: long F(); }; };",
         "id(...)"},
        {"[uuid(11111111-2222-3333-4444-555555555555)] library X { "
         "[uuid(11111111-2222-3333-4444-555555555556)] "
         "dispinterface D { methods: [id(1)] quaternion F(); }; };",
         "unknown type"},
        {"[uuid(11111111-2222-3333-4444-555555555555)] library X { "
         "[uuid(11111111-2222-3333-4444-555555555556)] "
         "dispinterface D { methods: [id(1)] long F(); [id(1)] long G(); }; };",
         "used twice"},
        {"[uuid(11111111-2222-3333-4444-555555555555)] library X { "
         "[uuid(11111111-2222-3333-4444-555555555557)] "
         "coclass C { [default] dispinterface Missing; }; };",
         "not declared"},
        {"[uuid(11111111-2222-3333-4444-555555555555)] library X {", "'}' expected"},
        {"[uuid(11111111-2222-3333-4444-555555555555)] library X { \"open };", "unterminated string"},
    };
    for (const Case& c : cases) {
        Bytes library;
        std::string error;
        EXPECT_FALSE(lumaro_rc::CompileIdl(c.idl, library, error)) << c.idl;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.idl << " -> " << error;
        // Searching backwards from position 0 can match only at the start, so this requires the
        // message to begin with "line ".
        EXPECT_EQ(error.rfind("line ", 0), 0u) << error;
    }
}

// Copies the bytes because an offset need not be aligned for a 32-bit read. There is no bounds
// check: at + 4 must not exceed the size of b.
uint32_t U32(const Bytes& b, size_t at) {
    uint32_t v;
    memcpy(&v, b.data() + at, sizeof v);
    return v;
}

TEST(ResourceCompiler, CompilesAScriptIntoASectionDirectory) {
    std::string header = TempFile("ids.h", "#define IDS_A 1\n#define IDS_B 17\n#define IDD_X 5\n");
    // The header is included by its bare name, as it lies in the same folder as the script. If the
    // path holds no '/', npos + 1 wraps to 0 and the whole path is used.
    std::string base = header.substr(header.rfind('/') + 1);
    // The line "broken" must be skipped because NOT_DEFINED is not defined. The ids 1 and 17 are
    // chosen to fall into different blocks of sixteen strings.
    std::string script = TempFile("x.rc", "#include \"" + base +
                                              "\"\n#ifdef NOT_DEFINED\nbroken\n#endif\n"
                                              "LANGUAGE LANG_ENGLISH, SUBLANG_ENGLISH_US\n"
                                              "STRINGTABLE BEGIN IDS_A \"one\" IDS_B \"two\" END\n"
                                              "IDD_X DIALOGEX 0, 0, 10, 10\nSTYLE WS_CHILD\nBEGIN\n"
                                              "LTEXT \"t\",IDC_STATIC,1,2,3,4\nEND\n"
                                              "1 TYPELIB \"small.tlb\"\n");
    // Three arbitrary bytes are enough, since the script's "small.tlb" is taken from the map
    // passed in and no such file is written.
    Bytes library = {1, 2, 3};
    Bytes section;
    std::string error;
    ASSERT_TRUE(lumaro_rc::CompileRc(script, {{"small.tlb", library}}, section, error)) << error;
    ASSERT_GE(section.size(), 12u);
    EXPECT_EQ(std::string(section.begin(), section.begin() + 8), "LRSRC001");
    // Two string blocks (0-15, 16-31), the dialog and the type library.
    ASSERT_EQ(U32(section, 8), 4u);
    bool typeLibrary = false;
    for (uint32_t i = 0; i < 4; ++i) {
        // The eight-byte signature and the count take 12 bytes, then come entries of 28 bytes,
        // here at 12, 40, 68 and 96. A zero first field marks a type given by name, whose text
        // lies at the section offset stored at + 8; the data size is at + 24.
        size_t entry = 12 + i * 28;
        if (U32(section, entry) == 0) {
            EXPECT_STREQ(reinterpret_cast<const char*>(section.data() + U32(section, entry + 8)), "TYPELIB");
            EXPECT_EQ(U32(section, entry + 24), 3u);
            typeLibrary = true;
        }
    }
    EXPECT_TRUE(typeLibrary);
    std::string source = lumaro_rc::SectionSource(section, "x.rc");
    EXPECT_NE(source.find("section(\".lumaro_rsrc\")"), std::string::npos);
    // The generated source declares an array whose length has to equal the size of the section.
    EXPECT_NE(source.find("[" + std::to_string(section.size()) + "]"), std::string::npos);
    std::remove(header.c_str());
    std::remove(script.c_str());
}

TEST(ResourceCompiler, RejectsMalformedScripts) {
    struct Case {
        const char* script;
        const char* message;
    } cases[] = {
        {"1 ICON \"missing.ico\"\n", "cannot read"},
        {"STRINGTABLE BEGIN 1 \"a\" 1 \"b\" END\n", "defined twice"},
        {"#ifdef X\n", "#if without #endif"},
        {"1 DIALOGEX 0, 0, 10, 10\nSTYLE WS_NOSUCH\nBEGIN\nEND\n", "unknown symbol"},
        {"1 DIALOGEX 0, 0, 10, 10\nBEGIN\nSLIDER \"x\",1,0,0,1,1\nEND\n", "unknown dialog control"},
        {"STRINGTABLE BEGIN 1 \"open\nEND\n", "unterminated string"},
    };
    for (const Case& c : cases) {
        std::string script = TempFile("bad.rc", c.script);
        Bytes section;
        std::string error;
        // The map of libraries is empty, as none of these scripts refers to one.
        EXPECT_FALSE(lumaro_rc::CompileRc(script, {}, section, error)) << c.script;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.script << " -> " << error;
        std::remove(script.c_str());
    }
}

}  // namespace
