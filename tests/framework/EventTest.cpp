/*
 * Tests the events a control fires to its sinks through a connection point. A sink is registered
 * with Advise, the control's Fire methods call it through Invoke, and it records the dispid, types
 * and texts it was given. The tests look closely at what happens when the set of sinks changes
 * during an event, or when the control itself is let go. They also use the sinks' reference counts
 * to show that nothing is kept after Unadvise.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestControl.h"

namespace {
class Events : public testing::Test {
  protected:
    void SetUp() override {
        IConnectionPointContainer* container = nullptr;
        ASSERT_EQ(
            m_control->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)),
            S_OK);
        ASSERT_EQ(container->FindConnectionPoint(IID_DTestCtrlEvents, &m_point), S_OK);
        // The connection point was returned with its own reference, so the container is no longer
        // needed.
        container->Release();
    }
    void TearDown() override {
        // Null if SetUp failed or if a test has already given the point back.
        if (m_point != nullptr)
            m_point->Release();
    }
    // Registers the sink and returns the cookie that Unadvise needs. The control holds a reference
    // to the sink from here on.
    DWORD Advise(CTestSink& sink) {
        DWORD cookie = 0;
        EXPECT_EQ(m_point->Advise(&sink, &cookie), S_OK);
        EXPECT_NE(cookie, 0u);
        return cookie;
    }
    // The sinks outlive the control, which releases those still advised when it goes.
    CTestSink m_first, m_second;
    CControlRef m_control{new CTestCtrl};
    IConnectionPoint* m_point = nullptr;
};
}  // namespace

TEST_F(Events, FireEventCallsEverySinkEvenAfterOneFails) {
    CTestSink& failing = m_first;
    failing.m_answer = E_FAIL;
    CTestSink& working = m_second;
    working.m_answersEventIid = false;  // answers only IDispatch
    Advise(failing);
    Advise(working);
    EXPECT_EQ(m_control->GetConnectionCount(), 2u);

    const CAnsiSample sample = AnsiSample();  // the control's text is in the ANSI code page
    // S_FALSE reports that at least one sink failed; the sink after it is called nevertheless.
    EXPECT_EQ(m_control->FirePing(sample.ansi.c_str(), 42), S_FALSE);
    for (CTestSink* sink : {&failing, &working}) {
        ASSERT_EQ(sink->m_calls.size(), 1u);
        const CSinkCall& call = sink->m_calls[0];
        EXPECT_EQ(call.dispid, EVENTID_PING);
        EXPECT_EQ(call.flags, DISPATCH_METHOD);
        EXPECT_EQ(call.types, (std::vector<VARTYPE>{VT_BSTR, VT_I4}));
        EXPECT_EQ(call.texts, (std::vector<std::basic_string<OLECHAR>>{sample.wide, OLESTR("42")}));
    }

    // Day 45000 is 15 March 2023 and the half is noon, as the text below shows.
    EXPECT_EQ(m_control->FireDated(45000.5, TRUE), S_FALSE);
    ASSERT_EQ(working.m_calls.size(), 2u);
    EXPECT_EQ(working.m_calls[1].types, (std::vector<VARTYPE>{VT_DATE, VT_BOOL}));
    EXPECT_EQ(working.m_calls[1].texts,
              (std::vector<std::basic_string<OLECHAR>>{OLESTR("3/15/2023 12:00:00 PM"), OLESTR("True")}));

    failing.m_answer = S_OK;
    EXPECT_EQ(m_control->FirePing(nullptr, 0), S_OK);  // a null text is an empty one
    EXPECT_EQ(working.m_calls.back().texts[0], OLESTR(""));
}

TEST_F(Events, WithoutSinksNothingIsCalled) {
    EXPECT_EQ(m_control->GetConnectionCount(), 0u);
    EXPECT_EQ(m_control->FirePing("nobody listens", 1), S_OK);
    CTestSink sink;
    // This sink ends before the fixture's control does, so it has to be unadvised within the test.
    DWORD cookie = Advise(sink);
    EXPECT_EQ(m_point->Unadvise(cookie), S_OK);
    EXPECT_EQ(m_control->FirePing("gone", 2), S_OK);
    EXPECT_TRUE(sink.m_calls.empty());
    EXPECT_EQ(sink.m_refs, 1u);  // the control keeps no reference after Unadvise
}

TEST_F(Events, EventsThatDisagreeWithTheEventTableAreNotFired) {
    CTestSink& sink = m_first;
    Advise(sink);
    // The first event is missing from the event table, the second is fired with arguments that do
    // not fit its entry. Both are refused before a sink is called.
    EXPECT_EQ(m_control->FireUndeclared(), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(m_control->FireMismatched(), E_INVALIDARG);
    EXPECT_TRUE(sink.m_calls.empty());
}

TEST_F(Events, ASinkUnadvisedDuringAnEventNoLongerGetsIt) {
    CTestSink& first = m_first;
    CTestSink& second = m_second;
    Advise(first);
    DWORD secondCookie = Advise(second);
    // Sinks are called in the order of their Advise, so the first one removes the second while the
    // event is still on its way to it.
    first.m_onInvoke = [&] { EXPECT_EQ(m_point->Unadvise(secondCookie), S_OK); };
    EXPECT_EQ(m_control->FirePing("once", 1), S_OK);
    EXPECT_EQ(first.m_calls.size(), 1u);
    EXPECT_TRUE(second.m_calls.empty());
    // What is left is the sink's own reference; the one the control took was released although the
    // event was still running.
    EXPECT_EQ(second.m_refs, 1u);
}

// An event's arguments and sinks are kept on the stack up to a few; more of either, and long texts, take
// the same way.
TEST_F(Events, ManySinksManyArgumentsAndLongTextsArriveWhole) {
    CTestSink sinks[6];
    DWORD cookies[6];
    for (int i = 0; i < 6; ++i) cookies[i] = Advise(sinks[i]);
    // The second sink lets the fifth go: it gets nothing, the others get each event once.
    sinks[1].m_onInvoke = [&] { EXPECT_EQ(m_point->Unadvise(cookies[4]), S_OK); };
    // Fires 18 arguments, the numbers 100 to 117, which the list below spells out as texts.
    EXPECT_EQ(m_control->FireWide(100), S_OK);
    std::vector<std::basic_string<OLECHAR>> numbers;
    for (int n = 100; n < 118; ++n) {
        std::basic_string<OLECHAR> text;
        for (char c : std::to_string(n)) text.push_back(OLECHAR(c));
        numbers.push_back(text);
    }
    for (int i = 0; i < 6; ++i) {
        if (i == 4) {
            EXPECT_TRUE(sinks[i].m_calls.empty());
            continue;
        }
        EXPECT_EQ(sinks[i].m_calls.size(), 1u) << i;
        if (sinks[i].m_calls.size() != 1)
            continue;  // no ASSERT: the sinks must be let go before they go
        EXPECT_EQ(sinks[i].m_calls[0].dispid, EVENTID_WIDE);
        EXPECT_EQ(sinks[i].m_calls[0].texts, numbers) << "in parameter order, sink " << i;
    }
    // Without this the next event would unadvise the fifth sink again, and its cookie is no longer
    // known.
    sinks[1].m_onInvoke = nullptr;

    // Texts of 256 bytes and more, around where a text stops being converted on the stack.
    for (size_t length : {size_t(255), size_t(256), size_t(257), size_t(5000)}) {
        std::string text(length, 'a');
        // A different last character reveals a text that was cut off or shifted by one.
        text[length - 1] = 'z';
        EXPECT_EQ(m_control->FirePing(text.c_str(), LONG(length)), S_OK);
        // An empty list would make back() undefined, so a missing call is turned into an empty
        // text and fails the comparison instead.
        const std::basic_string<OLECHAR> got =
            sinks[0].m_calls.empty() ? std::basic_string<OLECHAR>() : sinks[0].m_calls.back().texts[0];
        EXPECT_EQ(got.size(), length);
        EXPECT_EQ(got, std::basic_string<OLECHAR>(length - 1, OLECHAR('a')) + OLECHAR('z')) << length;
    }
    for (int i = 0; i < 6; ++i) {
        if (i != 4) {
            // The fifth sink is left out because it was already removed during the first event.
            EXPECT_EQ(m_point->Unadvise(cookies[i]), S_OK);
        }
        EXPECT_EQ(sinks[i].m_refs, 1u) << "no reference kept";
    }
}

TEST_F(Events, ASinkMayReleaseTheControlDuringAnEvent) {
    // The host drops its last reference from inside its handler.
    int before = CTestCtrl::s_nAlive;
    CTestSink sink;
    Advise(sink);
    // The point and the fixture's pointer are both given up, so the reference released in the
    // handler is the last one.
    m_point->Release();
    m_point = nullptr;
    CTestCtrl* control = m_control.p;
    // Cleared so that the fixture does not release the control a second time.
    m_control.p = nullptr;
    sink.m_onInvoke = [control] { control->Release(); };
    // The control loses its last reference while it is still firing, so it must stay alive until
    // FirePing has finished and returned its result.
    EXPECT_EQ(control->FirePing("last", 1), S_OK);
    // The earlier count included the fixture's control, hence one less.
    EXPECT_EQ(CTestCtrl::s_nAlive, before - 1);
    EXPECT_EQ(sink.m_refs, 1u);
}

TEST_F(Events, ConnectionPointsFollowTheirProtocol) {
    IID iid;
    ASSERT_EQ(m_point->GetConnectionInterface(&iid), S_OK);
    EXPECT_TRUE(IsEqualIID(iid, IID_DTestCtrlEvents));
    IConnectionPointContainer* container = nullptr;
    ASSERT_EQ(m_point->GetConnectionPointContainer(&container), S_OK);
    // Starts as a non-null value to show that a failed search clears it.
    IConnectionPoint* other = reinterpret_cast<IConnectionPoint*>(1);
    EXPECT_EQ(container->FindConnectionPoint(IID_IDispatch, &other), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(other, nullptr);

    IEnumConnectionPoints* points = nullptr;
    ASSERT_EQ(container->EnumConnectionPoints(&points), S_OK);
    IConnectionPoint* found[2] = {};
    ULONG fetched = 0;
    // Two are requested and one exists, which the enumerator answers with S_FALSE and a count of
    // 1.
    EXPECT_EQ(points->Next(2, found, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 1u);
    EXPECT_EQ(found[0], m_point);
    // Next added a reference for the caller, even though this is the same pointer as m_point.
    found[0]->Release();
    points->Release();
    container->Release();

    // Offers neither the event interface nor IDispatch, so the control has no way to call it.
    CTestSink neither;
    neither.m_answersEventIid = false;
    neither.m_answersDispatch = false;
    DWORD cookie = 5;
    EXPECT_EQ(m_point->Advise(&neither, &cookie), CONNECT_E_CANNOTCONNECT);
    // A refused Advise resets the cookie, here from 5 to 0, so that it cannot be mistaken for a
    // connection.
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(m_point->Advise(nullptr, &cookie), E_POINTER);
    EXPECT_EQ(m_point->Unadvise(12345), CONNECT_E_NOCONNECTION);

    CTestSink& a = m_first;
    CTestSink& b = m_second;
    DWORD ca = Advise(a), cb = Advise(b);
    EXPECT_NE(ca, cb);
    IEnumConnections* connections = nullptr;
    ASSERT_EQ(m_point->EnumConnections(&connections), S_OK);
    CONNECTDATA data[3] = {};
    // Three are requested and two exist; they come in the order of their Advise.
    ASSERT_EQ(connections->Next(3, data, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(data[0].dwCookie, ca);
    EXPECT_EQ(data[1].dwCookie, cb);
    // Each entry carries its own reference to the sink, which the caller must release.
    for (ULONG i = 0; i < fetched; ++i) data[i].pUnk->Release();
    EXPECT_EQ(connections->Reset(), S_OK);
    // Skipping 5 of 2 connections runs past the end and is answered with S_FALSE.
    EXPECT_EQ(connections->Skip(5), S_FALSE);
    connections->Release();
    // One reference is the sink's own and one the control's; those of the enumerator and its
    // entries are gone.
    EXPECT_EQ(a.m_refs, 2u);  // the control's own reference only
}
