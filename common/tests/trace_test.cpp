/*
 * Drives the trace functions and macros through the global tracer and checks the lines that reach
 * a fake log: their class, method, zone, level and message. The fixture publishes a fresh tracer
 * before a test and afterwards withdraws it and zeroes the three group masks, since this
 * process-wide state would otherwise leak into the next test. Direct calls such as Trace and
 * TraceHResult are expected to write with no mask bit set, while the macros and scopes obey the
 * masks. Later tests cover a sink that fails, throws or is absent, and the two checks around SDK
 * calls.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "common/trace.h"
#include "platform/base/diagnostics.h"
#include "platform/base/loglevel.h"
#include "tarnix/log.h"
#include "testsupport/fakelog.h"

namespace {

using vt::testing::FakeLog;

class TraceTest : public ::testing::Test {
protected:
    void SetUp() override { Attach(); }
    void TearDown() override
    {
        // The pointer is withdrawn before the tracer is destroyed, so a trace call in between
        // finds no tracer rather than a dead one. The reference count is checked last because the
        // tracer gives up its reference to the log only when it goes.
        g_pTracer.store(nullptr);
        tracer.reset();
        g_traceFlags = 0;
        g_traceFlagsSystem = 0;
        g_traceFlagsTimeline = 0;
        EXPECT_EQ(log.refs, 0u) << "the tracer keeps exactly one reference";
    }
    void Attach()
    {
        tracer = std::make_unique<CTracer>(QStringLiteral("Vantrel"), QStringLiteral("/logs"), &log);
        g_pTracer.store(tracer.get());
    }
    void Detach()
    {
        g_pTracer.store(nullptr);
        tracer.reset();
    }

    // Declared before the tracer so that it is destroyed after it; the tracer is handed a pointer
    // to this log.
    FakeLog log;
    std::unique_ptr<CTracer> tracer;
};

// Counts how often it is formatted.
int g_evaluations = 0;
int Counted()
{
    ++g_evaluations;
    return 7;
}

TEST_F(TraceTest, WithoutTracerNothingIsWrittenOrFormatted)
{
    Detach();
    // Bits are set so that a zero mask cannot be the reason why the scope below stays silent.
    g_traceFlags = 0xF;
    Trace(TRACE_ERROR, u"C::M", u"%d", 1);
    TraceZone(u"Zone", u"C::M", u"x");
    TraceHResult(u"C::M HRESULT(x())", MakeHr(0x80040003));
    {
        CTraceScope scope(u"C::M");
    }
    EXPECT_TRUE(log.lines.empty());
    EXPECT_TRUE(GetTraceLogName().isEmpty());
}

TEST_F(TraceTest, CallSitesTestTheMaskBeforeTheArgumentsAreEvaluated)
{
    // The counter is a global that outlives a test, so it starts again from 0 here.
    g_evaluations = 0;
    VT_TRACE(TRACE_INFO, u"C::M", u"%d", Counted());
    EXPECT_EQ(g_evaluations, 0);
    EXPECT_TRUE(log.lines.empty());
    // With the bit set the argument is evaluated once: the counter goes from 0 to 1, and the
    // returned 7 becomes the message.
    g_traceFlags = TRACE_BIT_INFO;
    VT_TRACE(TRACE_INFO, u"C::M", u"%d", Counted());
    EXPECT_EQ(g_evaluations, 1);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].message, u"7");
    EXPECT_EQ(log.lines[0].zone, u"Info");
    EXPECT_EQ(log.lines[0].level, 1);
}

TEST_F(TraceTest, PlaceSplitsAtTheFirstColon)
{
    struct Case {
        const char16_t* place;
        const char16_t* cls;
        const char16_t* method;
    };
    // The text before the first colon is appended to the application name, and the method starts
    // after the separator. Later colons stay in the method, as in the second case. Without a colon
    // the whole text is the method and the class is the application name alone.
    const Case cases[] = {
        {u"CTimeUtils::Local2Gmt", u"Vantrel::CTimeUtils", u"Local2Gmt"},
        {u"Hesk::CHeskProxy::CreateMediaDB HRESULT(x)", u"Vantrel::Hesk", u"CHeskProxy::CreateMediaDB HRESULT(x)"},
        {u"NoColonHere", u"Vantrel", u"NoColonHere"},
        {u"Trailing:", u"Vantrel::Trailing", u""},
        {u"", u"Vantrel", u""},
    };
    for (const Case& c : cases) {
        log.lines.clear();
        // No mask bit is set here, yet a line is expected: the mask is tested by VT_TRACE, not by
        // Trace itself.
        Trace(TRACE_ERROR, c.place, u"m");
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0].cls, QString::fromUtf16(c.cls));
        EXPECT_EQ(log.lines[0].method, QString::fromUtf16(c.method));
    }
}

TEST_F(TraceTest, ResultCodesGetTheSdkTextOrTheUnknownFormat)
{
    TraceHResult(u"CX::Y HRESULT(p->Call())", MakeHr(0x80040003));
    // E_ACCESSDENIED is 0x80070005 and has no SDK text, so the line shows the code in eight hex
    // digits.
    TraceHResult(u"CX::Y HRESULT(p->Call())", E_ACCESSDENIED);
    TraceHResult(u"CX::Y HRESULT(p->Call())", MakeHr(0x80040006));
    ASSERT_EQ(log.lines.size(), 3u);
    EXPECT_EQ(log.lines[0].zone, u"HRESULT");
    EXPECT_EQ(log.lines[0].method, u"Y HRESULT(p->Call())");
    EXPECT_EQ(log.lines[0].message, u"Device is not compatible with Tarnix.");
    EXPECT_EQ(log.lines[1].message, u"Unknown result 0x80070005");
    EXPECT_EQ(log.lines[2].message, u"An error occured while communicating to device");
}

TEST_F(TraceTest, LongMessagesAreCutTo511Characters)
{
    const QString text(600, u'x');
    Trace(TRACE_INFO, u"C::M", u"%s", text);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].message, QString(511, u'x'));
}

TEST_F(TraceTest, ScopeEndIsWrittenOnlyWhenTheBitIsStillSet)
{
    g_traceFlags = TRACE_BIT_METHOD;
    {
        CTraceScope scope(u"C::M");
        // Clearing the mask inside the scope leaves only the begin line. The second scope below
        // keeps its bit and adds two lines, which makes three, with the end line at index 2.
        g_traceFlags = 0;
    }
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].message, u"+Begin");
    EXPECT_EQ(log.lines[0].zone, u"Method");
    g_traceFlags = TRACE_BIT_METHOD;
    {
        CTraceScope scope(u"C::M");
    }
    ASSERT_EQ(log.lines.size(), 3u);
    EXPECT_EQ(log.lines[2].message, u"-End");
}

TEST_F(TraceTest, SystemGroupNeedsTheZoneAndTheCategoryBit)
{
    struct Case {
        DWORD mask;
        DWORD category;
        int zone;
        bool written;
    };
    // A line needs both its zone bit and its category bit. Mask 0x04 has the detail zone but no
    // category, so nothing is written; 0x24 adds the setup bit 0x20 and the line appears. Mask
    // 0x21 passes a setup error but not a device error, which needs 0x10. The last case has the
    // category without the zone.
    const Case cases[] = {
        {0x04, TRACE_CATEGORY_SETUP, TRACE_DETAIL, false}, {0x24, TRACE_CATEGORY_SETUP, TRACE_DETAIL, true},
        {0x21, TRACE_CATEGORY_SETUP, TRACE_ERROR, true},   {0x21, TRACE_CATEGORY_DEVICE, TRACE_ERROR, false},
        {0x11, TRACE_CATEGORY_DEVICE, TRACE_ERROR, true},  {0x18, TRACE_CATEGORY_DEVICE, TRACE_METHOD, true},
        {0x20, TRACE_CATEGORY_SETUP, TRACE_INFO, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.mask << " " << c.category << " " << c.zone);
        log.lines.clear();
        g_traceFlagsSystem = c.mask;
        VT_TRACE_SYSTEM(c.category, c.zone, u"CSystemSetup::Save", u"line");
        EXPECT_EQ(log.lines.size(), c.written ? 1u : 0u);
    }
    // 0x18 is the device bit 0x10 plus the method bit 0x08. The count of two below relies on the
    // last table case having written nothing, since the log is not cleared after the loop.
    g_traceFlagsSystem = 0x18;
    {
        CTraceScope scope(TraceGroup::System, u"CDevice::Open", TRACE_CATEGORY_DEVICE);
    }
    EXPECT_EQ(log.lines.size(), 2u);
    log.lines.clear();
    {
        CTraceScope scope(TraceGroup::System, u"CSystemSetup::Save", TRACE_CATEGORY_SETUP);
    }
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(TraceTest, GroupsHaveTheirOwnZoneNamesAndMasks)
{
    g_traceFlags = 0;
    g_traceFlagsTimeline = TRACE_BIT_ERROR;
    VT_TRACE(TRACE_ERROR, u"A::B", u"player");
    VT_TRACE_TIMELINE(TRACE_ERROR, u"A::B", u"timeline");
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].message, u"timeline");
    // Zone number 5 exists in the system group but not in the player group, so only the first of
    // these two calls adds a line.
    TraceSystem(5, u"A::B", u"setup");
    Trace(5, u"A::B", u"no such zone in this group");
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[1].zone, u"Setup");
}

TEST_F(TraceTest, AFailingSinkIsReportedOnceAndDoesNotRecurse)
{
    log.mode = FakeLog::Mode::Fail;
    Trace(TRACE_ERROR, u"C::M", u"first");
    // The fake log records a line even when it fails the call. The first line is the message and
    // the second is the tracer's report of the failure; that report fails too, and a third line
    // would mean it had been reported in turn.
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[1].zone, u"HRESULT");
    EXPECT_EQ(log.lines[1].cls, u"Vantrel::CTracer");
    EXPECT_TRUE(log.lines[1].method.startsWith(u"Write HRESULT(m_pLog->LogMessage("));
    EXPECT_EQ(log.lines[1].message, u"Unknown result 0x80070005");
    // The next message is again tried and reported once.
    Trace(TRACE_ERROR, u"C::M", u"second");
    EXPECT_EQ(log.lines.size(), 4u);
}

TEST_F(TraceTest, SinkExceptionsAreContained)
{
    log.mode = FakeLog::Mode::ThrowCom;
    Trace(TRACE_ERROR, u"C::M", u"x");
    ASSERT_EQ(log.lines.size(), 2u);
    // The COM exception is turned into its result code and reported like a failed call.
    EXPECT_EQ(log.lines[1].message, u"Unknown result 0x8007000E");

    log.lines.clear();
    log.mode = FakeLog::Mode::ThrowOther;
    Trace(TRACE_ERROR, u"C::M", u"x");
    EXPECT_EQ(log.lines.size(), 1u); // swallowed, nothing reports it
}

TEST_F(TraceTest, ATracerWithoutSinkFailsQuietly)
{
    CTracer noSink(QStringLiteral("V"), QString(), nullptr);
    g_pTracer.store(&noSink);
    Trace(TRACE_ERROR, u"C::M", u"x");
    // The fixture's tracer is put back before noSink leaves its scope, or the global pointer would
    // dangle.
    g_pTracer.store(tracer.get());
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(TraceTest, SdkCallCheckKeepsTheCallTextAndContainsExceptions)
{
    struct Device {
        HRESULT result = S_OK;
        HRESULT GetState(LONG* state)
        {
            *state = 3;
            return result;
        }
        [[noreturn]] HRESULT Throws() { throw _com_error(MakeHr(0x80040101)); }
        [[noreturn]] HRESULT ThrowsOther() { throw 42; }
    } device;
    LONG state = 0;
    // A successful call writes nothing, and its result and output argument reach the caller
    // unchanged.
    EXPECT_EQ(VT_SDK_CALL(u"CTNXInput::GetState", device.GetState(&state)), S_OK);
    EXPECT_EQ(state, 3);
    EXPECT_TRUE(log.lines.empty());

    device.result = MakeHr(0x80040008);
    EXPECT_EQ(VT_SDK_CALL(u"CTNXInput::GetState", device.GetState(&state)), MakeHr(0x80040008));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].cls, u"Vantrel::CTNXInput");
    // The method part carries the source text of the call, so renaming device or state here
    // changes the expected string.
    EXPECT_EQ(log.lines[0].method, u"GetState HRESULT(device.GetState(&state))");
    EXPECT_EQ(log.lines[0].message, u"Camera not controllable");

    // A _com_error comes back as the result code it carries, and any other exception, here an int,
    // as E_UNEXPECTED. Both leave a line, which brings the count from one to three.
    EXPECT_EQ(VT_SDK_CALL(u"CTNXInput::Search", device.Throws()), MakeHr(0x80040101));
    EXPECT_EQ(VT_SDK_CALL(u"CTNXInput::Other", device.ThrowsOther()), E_UNEXPECTED);
    ASSERT_EQ(log.lines.size(), 3u);
    EXPECT_EQ(log.lines[1].message, u"No track was found for given time range.");
    EXPECT_EQ(log.lines[2].method, u"Other HRESULT(device.ThrowsOther())");
}

// The check for calls that were unchecked before: the same text and trace as VT_SDK_CALL, but the
// call's exceptions stay the caller's.
TEST_F(TraceTest, SdkResultCheckTracesFailuresAndLetsExceptionsThrough)
{
    struct Device {
        HRESULT result = S_OK;
        HRESULT Stop() { return result; }
        [[noreturn]] HRESULT Throws() { throw _com_error(MakeHr(0x80040101)); }
    } device;
    EXPECT_TRUE(VT_SDK_OK(u"CTrackWriter::StopRecording", device.Stop()));
    // S_FALSE is a success code, so the check must accept it and stay silent; comparing with S_OK
    // would fail here.
    device.result = S_FALSE;
    EXPECT_TRUE(VT_SDK_OK(u"CTrackWriter::StopRecording", device.Stop()));
    EXPECT_TRUE(log.lines.empty());

    device.result = MakeHr(0x80040008);
    EXPECT_FALSE(VT_SDK_OK(u"CTrackWriter::StopRecording", device.Stop()));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].cls, u"Vantrel::CTrackWriter");
    EXPECT_EQ(log.lines[0].method, u"StopRecording HRESULT(device.Stop())");
    EXPECT_EQ(log.lines[0].zone, u"HRESULT");
    EXPECT_EQ(log.lines[0].message, u"Camera not controllable");
    EXPECT_EQ(log.lines[0].level, vt::LogLevel::Error);

    // The exception leaves before there is a result to trace, so the count stays at one.
    EXPECT_THROW(VT_SDK_OK(u"CTrackWriter::StopRecording", device.Throws()), _com_error);
    EXPECT_EQ(log.lines.size(), 1u);
}

TEST_F(TraceTest, LogNameComesFromTheTracer)
{
    EXPECT_EQ(GetTraceLogName(), u"/logs");
}

TEST_F(TraceTest, PlatformDiagnosticsBecomeErrorLinesOfTheTrace)
{
    // Unlike a direct Trace call, a diagnostic obeys the error bit of the player mask.
    vt::Diagnostic("Registry::Load", QStringLiteral("not written while the error zone is off"));
    EXPECT_TRUE(log.lines.empty());
    g_traceFlags = TRACE_BIT_ERROR;
    vt::Diagnostic("Registry::Load", QStringLiteral("a.hive is not a valid hive"));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].method, QStringLiteral("Load"));
    EXPECT_TRUE(log.lines[0].message.contains(QStringLiteral("a.hive is not a valid hive")));
}

} // namespace
