/*
 * Checks how the host's command line is turned into HostOptions, a result and, where the program
 * should end, an exit code with a message. Each test hands Parse the arguments as a user would
 * type them and inspects the Parsed it returns. A usable line gives HOST_OPTIONS_RUN; a mistake
 * gives HOST_OPTIONS_EXIT with code 2, and a request for help gives the same result with code 0.
 */
#include <host/HostOptions.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// One run of the parser with all it filled in. exitCode has no initial value, so the tests look at
// it only where they expect HOST_OPTIONS_EXIT.
struct Parsed {
    HostOptionsResult result;
    HostOptions options;
    std::string output;
    int exitCode;
};

// The program name goes in front because argv[0] is not an option. Options start fresh on each
// call, so nothing carries over from one command line to the next.
Parsed Parse(std::vector<const char*> args) {
    args.insert(args.begin(), "lumaro-host");
    Parsed parsed;
    parsed.result =
        ParseHostOptions(int(args.size()), args.data(), parsed.options, parsed.output, parsed.exitCode);
    return parsed;
}

TEST(HostOptions, Defaults) {
    Parsed parsed = Parse({});
    ASSERT_EQ(parsed.result, HOST_OPTIONS_RUN);
    EXPECT_EQ(parsed.options.ports, std::vector<int>{7005});
    EXPECT_EQ(parsed.options.strDbPath, "lumaro.sqlite");
    EXPECT_FALSE(parsed.options.bNoDb);
    EXPECT_TRUE(parsed.options.strImagesDir.empty());
    // The replies are optionals: absent is a state of its own, and an empty text on the command
    // line is refused as a mistake.
    EXPECT_FALSE(parsed.options.strReplyV1 || parsed.options.strReplyV2 || parsed.options.strReplyV3);
    EXPECT_FALSE(parsed.options.bAllEvents);
    EXPECT_EQ(parsed.options.strCodePage, "UTF-8");
    EXPECT_FALSE(parsed.options.bVersion || parsed.options.bAbout);
    EXPECT_TRUE(parsed.options.strSnapshot.empty());
    EXPECT_TRUE(parsed.options.strModule.empty());
}

TEST(HostOptions, EveryOption) {
    Parsed parsed = Parse({"--port", "8000", "--db", "x.sqlite", "--images", "img", "--reply-v1", "one",
                           "--reply-v2", "two words", "--reply-v3", "{\"ok\":1}", "--all-events",
                           "--codepage", "GBK", "--module", "/opt/Lumaro.OCX", "--snapshot", "s.png"});
    ASSERT_EQ(parsed.result, HOST_OPTIONS_RUN) << parsed.output;
    EXPECT_EQ(parsed.options.ports, std::vector<int>{8000});
    EXPECT_EQ(parsed.options.strDbPath, "x.sqlite");
    EXPECT_EQ(parsed.options.strImagesDir, "img");
    EXPECT_EQ(parsed.options.strReplyV1.value_or(""), "one");
    EXPECT_EQ(parsed.options.strReplyV2.value_or(""), "two words");
    EXPECT_EQ(parsed.options.strReplyV3.value_or(""), "{\"ok\":1}");
    EXPECT_TRUE(parsed.options.bAllEvents);
    EXPECT_EQ(parsed.options.strCodePage, "GBK");
    EXPECT_EQ(parsed.options.strModule, "/opt/Lumaro.OCX");
    EXPECT_EQ(parsed.options.strSnapshot, "s.png");
    // Parsed apart from the line above because --no-db together with --db is a mistake.
    EXPECT_TRUE(Parse({"--no-db"}).options.bNoDb);
    EXPECT_TRUE(Parse({"--version"}).options.bVersion);
    EXPECT_TRUE(Parse({"--about"}).options.bAbout);
}

// Ports keep the order in which they were given, with a range opened out in place: 7005-7008 and
// then 9000 gives five ports. Giving --port replaces the default 7005 rather than adding to it.
TEST(HostOptions, PortsGivenAgainOrAsRangesEachGetAControl) {
    EXPECT_EQ(Parse({"--port", "7005", "--port", "7100"}).options.ports, (std::vector<int>{7005, 7100}));
    EXPECT_EQ(Parse({"--port", "7005-7008", "--port", "9000"}).options.ports,
              (std::vector<int>{7005, 7006, 7007, 7008, 9000}));
    // A range may hold a single port, and 65534 is the highest one accepted; 65535 is among the
    // mistakes below.
    EXPECT_EQ(Parse({"--port", "65534-65534"}).options.ports, std::vector<int>{65534});
    EXPECT_EQ(Parse({"--port", "1-256"}).options.ports.size(), kMaxHostPorts);
}

TEST(HostOptions, MistakesEndWithUsageErrorAndAMessage) {
    // The less obvious rows: 7005 lies inside 7001-7009 and so would be given twice; 1-300 asks
    // for more than kMaxHostPorts, which 1-256 just reaches; 7006 after a complete --port 7005 is
    // a stray word; --reply-v2 lacks its value; and png has no .png ending.
    const std::vector<std::vector<const char*>> mistakes = {
        {"--port", "0"},
        {"--port", "65535"},
        {"--port", "-1"},
        {"--port", "seven"},
        {"--port", "7005-"},
        {"--port", "-7005"},
        {"--port", "7012-7005"},
        {"--port", "7005-65535"},
        {"--port", "7005", "--port", "7001-7009"},
        {"--port", "1-300"},
        {"--port", "7005", "7006"},
        {"--db", "x", "--no-db"},
        {"--db", ""},
        {"--images", ""},
        {"--module", ""},
        {"--reply-v1", ""},
        {"--reply-v2"},
        {"--snapshot", "x.jpg"},
        {"--snapshot", "png"},
        {"--unknown"},
        {"stray"},
    };
    for (const auto& args : mistakes) {
        Parsed parsed = Parse(args);
        EXPECT_EQ(parsed.result, HOST_OPTIONS_EXIT) << args[0];
        EXPECT_EQ(parsed.exitCode, 2) << args[0];
        // Said as the host's other messages are, whichever check found the mistake.
        EXPECT_EQ(parsed.output.rfind("lumaro-host: ", 0), 0u) << args[0] << ": " << parsed.output;
        // At least two characters must follow the prefix, so a lone line break does not pass for a
        // message.
        EXPECT_GT(parsed.output.size(), std::strlen("lumaro-host: ") + 1) << args[0];
    }
}

// Help also ends the program, but as a success, hence code 0. The space or equals sign closing
// each value name below makes the whole name match, so DIR would not be met by a longer word.
TEST(HostOptions, HelpListsTheOptions) {
    Parsed parsed = Parse({"--help"});
    ASSERT_EQ(parsed.result, HOST_OPTIONS_EXIT);
    EXPECT_EQ(parsed.exitCode, 0);
    for (const char* option :
         {"--port", "--db", "--no-db", "--images", "--reply-v1", "--reply-v2", "--reply-v3", "--all-events",
          "--codepage", "--version", "--about", "--snapshot", "--module"})
        EXPECT_NE(parsed.output.find(option), std::string::npos) << option;
    // Each value is named once, as the synopsis names it.
    for (const char* value : {"--http ADDR:PORT ", "--reply-v1 TEXT ", "--snapshot FILE.png ",
                              "--images DIR ", "--module PATH ", "--db PATH="})
        EXPECT_NE(parsed.output.find(value), std::string::npos) << value << " in\n" << parsed.output;
}

}  // namespace

namespace {

// Options on how records are stored. --images-in-db is accepted here because --images comes with
// it; alone it is a mistake.
TEST(HostOptions, StoreOptions) {
    Parsed parsed = Parse({"--db", "postgresql://h/db", "--sync", "normal", "--keep-days", "90", "--images",
                           "img", "--images-in-db"});
    ASSERT_EQ(parsed.result, HOST_OPTIONS_RUN) << parsed.output;
    EXPECT_EQ(parsed.options.strDbPath, "postgresql://h/db");
    EXPECT_EQ(parsed.options.strSync, "normal");
    EXPECT_EQ(parsed.options.nKeepDays, 90);
    EXPECT_TRUE(parsed.options.bImagesInDb);
    Parsed defaults = Parse({});
    EXPECT_EQ(defaults.options.strSync, "full");
    // Zero stands for an option not given, since --keep-days 0 is itself refused.
    EXPECT_EQ(defaults.options.nKeepDays, 0);
    EXPECT_FALSE(defaults.options.bImagesInDb);
    // Each is a wrong command line: exit 2.
    const std::vector<std::vector<const char*>> wrong = {
        {"--sync", "fast"}, {"--keep-days", "0"},          {"--keep-days", "x"},
        {"--images-in-db"}, {"--no-db", "--sync", "full"}, {"--no-db", "--keep-days", "3"},
    };
    // With --no-db even --sync full is refused, although full is the default: giving the option is
    // what conflicts, not its value.
    for (const auto& args : wrong) {
        Parsed mistake = Parse(args);
        EXPECT_EQ(mistake.result, HOST_OPTIONS_EXIT) << args[0];
        EXPECT_EQ(mistake.exitCode, 2) << args[0] << ": " << mistake.output;
    }
}

}  // namespace
