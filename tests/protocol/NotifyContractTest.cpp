/*
 * Pins down two properties of the notification interface: its record structs are values, so
 * changing a copy leaves the source as it was, and the interface itself can be neither
 * instantiated nor destroyed from outside.
 */
#include <protocol/NotifyQZRealtimeLogComm.h>

#include <gtest/gtest.h>

#include <type_traits>

namespace {

TEST(NotifyContract, RecordsAreValuesThatCopyEveryField) {
    GLogRecord a;
    EXPECT_TRUE(a.strRootIP.empty());
    EXPECT_TRUE(a.strSerialNo.empty());
    a.strRootIP = "10.0.0.1";
    a.strDeviceIP = "10.0.0.2";
    a.nDevicePort = 5005;
    a.nDeviceID = 7;
    a.nSEnrollNumber = -1;
    a.nVerifyMode = 3;
    a.nInOutMode = 1;
    a.dtLogDate = 42064.5;
    a.strSerialNo = "SN";
    GLogRecord b = a;
    // Changing a character in place and appending, rather than assigning a new string, would show
    // up in a if the two records shared their text.
    b.strRootIP[0] = '9';
    b.strSerialNo += "X";
    EXPECT_EQ(a.strRootIP, "10.0.0.1");
    EXPECT_EQ(a.strSerialNo, "SN");
    EXPECT_EQ(b.strDeviceIP, "10.0.0.2");
    EXPECT_EQ(b.nSEnrollNumber, -1);
    EXPECT_EQ(b.dtLogDate, 42064.5);

    TextImageLogRecord t;
    EXPECT_TRUE(t.strLogImage.empty());
    t.strLogImage = "00AB10";
    TextImageLogRecord u = t;
    u.strLogImage.clear();
    EXPECT_EQ(t.strLogImage, "00AB10");

    TextLogRecord x;
    x.strLogText = "{}";
    TextLogRecord y = x;
    y.strLogText = "{ }";
    EXPECT_EQ(x.strLogText, "{}");
}

TEST(NotifyContract, TheInterfaceHasNoPublicDestructor) {
    // Nobody deletes an implementation through the interface.
    EXPECT_FALSE((std::is_destructible_v<INotifyQZRealtimeLogComm>));
    EXPECT_TRUE((std::is_abstract_v<INotifyQZRealtimeLogComm>));
}

}  // namespace
