// Window classes, creation, destruction, window data and the window-object extension point.
#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include "platform/win32/tests/helpers.h"

namespace {

using vttest::Recorder;

// Follows windows from class registration to destruction and checks the messages, handles and
// error codes on the way. Recorder windows log their messages, and an answer callback lets a test
// refuse creation or note an order while DefWindowProc does the default work. Windows are created
// and destroyed on the thread that owns them, either a fresh thread or a PumpThread. CustomWindow
// covers the extension path: a factory registered with the class builds the object, and what the
// window procedure passes to DefWindowProc ends up in the object's defaultProc.
constexpr UINT kPing = WM_APP + 30;

TEST(RegisteredMessages, OneIdPerNameWhateverTheCase)
{
    const UINT a = RegisterWindowMessage(u"WM_MEDIAFILE_CONNECT_REQUEST");
    // Registered messages take ids from 0xC000 to 0xFFFF, which keeps them clear of the WM_APP
    // constants used in these tests.
    EXPECT_GE(a, 0xC000u);
    EXPECT_LE(a, 0xFFFFu);
    EXPECT_EQ(RegisterWindowMessage(u"wm_mediafile_connect_request"), a);
    UINT fromOtherThread = 0;
    // The names are shared by the whole process, so another thread and a third spelling must still
    // get the same id.
    std::thread([&] { fromOtherThread = RegisterWindowMessage(u"WM_MediaFile_Connect_Request"); }).join();
    EXPECT_EQ(fromOtherThread, a);
    const UINT b = RegisterWindowMessage(u"MSG_CAPTURE_NOTIFY");
    EXPECT_GE(b, 0xC000u);
    EXPECT_NE(b, a);
    // A null name and an empty one are refused alike, with 0 as the result.
    for (LPCWSTR bad : {static_cast<LPCWSTR>(nullptr), u""}) {
        SetLastError(0);
        EXPECT_EQ(RegisterWindowMessage(bad), 0u);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
}

TEST(Window, CreationSendsNcCreateThenCreateWithTheCreationData)
{
    vttest::OnFreshThread([] {
        Recorder recorder;
        std::vector<LPVOID> params;
        recorder.answer = [&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
            // Only for these two messages is lParam read as a CREATESTRUCT; for others it means
            // something else.
            if (m == WM_NCCREATE || m == WM_CREATE)
                params.push_back(reinterpret_cast<CREATESTRUCT*>(l)->lpCreateParams);
            // WM_NCCREATE needs a true answer for creation to go on, and DefWindowProc supplies
            // it.
            return DefWindowProc(h, m, w, l);
        };
        HWND window = vttest::RecordingWindow(recorder);
        ASSERT_TRUE(IsWindow(window));
        EXPECT_EQ(recorder.messages(), (std::vector<UINT>{WM_NCCREATE, WM_CREATE}));
        // The creation parameter is the recorder's own address, and it must arrive unchanged with
        // both messages.
        EXPECT_EQ(params, (std::vector<LPVOID>{&recorder, &recorder}));
        DWORD pid = 0;
        EXPECT_EQ(GetWindowThreadProcessId(window, &pid), GetCurrentThreadId());
        EXPECT_EQ(pid, static_cast<DWORD>(::getpid()));
        ASSERT_TRUE(DestroyWindow(window));
        EXPECT_FALSE(IsWindow(window));
        // The process id pointer may be null when only the thread is wanted. A destroyed window
        // gives 0.
        EXPECT_EQ(GetWindowThreadProcessId(window, nullptr), 0u);
    });
}

TEST(Window, ARefusedCreationLeavesNoWindow)
{
    struct Case {
        const char* what;
        UINT refuse;
        // The refusing value depends on the message: WM_NCCREATE refuses with FALSE, WM_CREATE
        // with -1. A 0 from WM_CREATE would let creation continue.
        LRESULT with;
        // How far creation got decides the teardown. Refusal at WM_NCCREATE is followed by
        // WM_NCDESTROY alone, while refusal at WM_CREATE brings WM_DESTROY and then WM_NCDESTROY.
        std::vector<UINT> expected;
    };
    const Case cases[] = {
        {"WM_NCCREATE false", WM_NCCREATE, FALSE, {WM_NCCREATE, WM_NCDESTROY}},
        {"WM_CREATE -1", WM_CREATE, -1, {WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}},
    };
    for (const Case& c : cases) {
        vttest::OnFreshThread([&] {
            Recorder recorder;
            HWND made = nullptr;
            recorder.answer = [&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                // CreateWindowEx returns null here, so the procedure is the only place where the
                // handle can be caught for the IsWindow check.
                made = h;
                return m == c.refuse ? c.with : DefWindowProc(h, m, w, l);
            };
            // The recorder goes in as the creation parameter, as RecordingWindow does it, so that
            // the procedure can find it from the first message on.
            EXPECT_EQ(CreateWindowEx(0, vttest::RecorderClass(), u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                     &recorder),
                      nullptr)
                << c.what;
            EXPECT_EQ(recorder.messages(), c.expected) << c.what;
            EXPECT_FALSE(IsWindow(made)) << c.what;
        });
    }
}

TEST(Window, DestructionTakesChildrenAlongInOrder)
{
    vttest::OnFreshThread([] {
        Recorder parentLog, childLog;
        // Each recorder sees only its own window, so the order between parent and child needs one
        // list shared by both callbacks.
        std::vector<std::string> order;
        parentLog.answer = [&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
            if (m == WM_DESTROY || m == WM_NCDESTROY)
                order.push_back(m == WM_DESTROY ? "parent destroy" : "parent ncdestroy");
            return DefWindowProc(h, m, w, l);
        };
        childLog.answer = [&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
            if (m == WM_DESTROY || m == WM_NCDESTROY)
                order.push_back(m == WM_DESTROY ? "child destroy" : "child ncdestroy");
            return DefWindowProc(h, m, w, l);
        };
        HWND parent = vttest::RecordingWindow(parentLog);
        // For a WS_CHILD window the menu argument carries the child id, which is read back below
        // as GWLP_ID.
        HWND child = vttest::RecordingWindow(childLog, parent, WS_CHILD, reinterpret_cast<HMENU>(std::uintptr_t{1021}));
        EXPECT_EQ(GetWindowLongPtr(child, GWLP_ID), 1021);
        EXPECT_EQ(GetWindowLongPtr(child, GWLP_HWNDPARENT), reinterpret_cast<LONG_PTR>(parent));
        // WM_DESTROY goes from parent to child and WM_NCDESTROY from child to parent, so the child
        // is completely gone before the parent finishes.
        ASSERT_TRUE(DestroyWindow(parent));
        EXPECT_FALSE(IsWindow(child));
        const std::vector<std::string> expected{"parent destroy", "child destroy", "child ncdestroy",
                                                "parent ncdestroy"};
        EXPECT_EQ(order, expected);
    });
}

TEST(Window, OnlyTheOwnerThreadDestroysAndCloseDestroys)
{
    Recorder recorder;
    HWND window = nullptr;
    vttest::PumpThread owner;
    owner.run([&] { window = vttest::RecordingWindow(recorder); });
    SetLastError(0);
    // Called from the test thread, while the pump thread owns the window. The refusal must also
    // leave the window intact.
    EXPECT_FALSE(DestroyWindow(window));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(IsWindow(window));
    // DefWindowProc's answer to WM_CLOSE destroys the window on its owner thread.
    EXPECT_EQ(SendMessage(window, WM_CLOSE, 0, 0), 0);
    // SendMessage returns only after the owner has handled WM_CLOSE, so the window is already gone
    // and no further wait is needed.
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(recorder.seen().back().message, WM_NCDESTROY);
    EXPECT_EQ(recorder.seen().back().thread, owner.id());
}

// SubclassProc has no context argument, so the procedure it forwards to is kept here. It must be
// set before a message reaches SubclassProc; in the test both happen on one thread, with no
// message in between.
WNDPROC g_previous = nullptr;
std::vector<std::string> g_subclassLog;

LRESULT SubclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Logged before forwarding, so for one message the subclass entry comes ahead of the original
    // one.
    if (message == kPing)
        g_subclassLog.push_back("subclass " + std::to_string(wParam));
    // Every message is passed on, so the recorder's procedure keeps working while the subclass is
    // in place.
    return CallWindowProc(g_previous, hwnd, message, wParam, lParam);
}

TEST(Window, WindowDataReadsWritesAndSubclassing)
{
    vttest::OnFreshThread([] {
        Recorder recorder;
        recorder.answer = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
            if (m == kPing)
                g_subclassLog.push_back("original " + std::to_string(w));
            return DefWindowProc(h, m, w, l);
        };
        HWND window = vttest::RecordingWindow(recorder, HWND_MESSAGE, WS_POPUP);
        EXPECT_EQ(GetWindowLongPtr(window, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&vttest::RecorderProc));
        EXPECT_EQ(GetWindowLongPtr(window, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&recorder));
        // GetWindowLong returns a signed 32-bit value and WS_POPUP sets the top bit, so the cast
        // is needed to compare the two as unsigned.
        EXPECT_EQ(static_cast<DWORD>(GetWindowLong(window, GWL_STYLE)), WS_POPUP);

        struct Case {
            int index;
            LONG_PTR value;
        };
        for (const Case c : {Case{GWLP_ID, 1430}, Case{GWL_STYLE, static_cast<LONG>(WS_CHILD | WS_VISIBLE)},
                             Case{GWL_EXSTYLE, static_cast<LONG>(WS_EX_LAYERED)}}) {
            const LONG_PTR before = GetWindowLongPtr(window, c.index);
            // The write returns the value it replaced, which is why the old one is read first.
            EXPECT_EQ(SetWindowLongPtr(window, c.index, c.value), before) << c.index;
            EXPECT_EQ(GetWindowLongPtr(window, c.index), c.value) << c.index;
        }

        g_subclassLog.clear();
        g_previous = reinterpret_cast<WNDPROC>(
            SetWindowLongPtr(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SubclassProc)));
        EXPECT_EQ(g_previous, &vttest::RecorderProc);
        SendMessage(window, kPing, 1, 0);
        // Putting the old procedure back ends the subclassing, so ping 2 logs only "original 2".
        SetWindowLongPtr(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_previous));
        SendMessage(window, kPing, 2, 0);
        EXPECT_EQ(g_subclassLog, (std::vector<std::string>{"subclass 1", "original 1", "original 2"}));

        struct Bad {
            const char* what;
            HWND hwnd;
            int index;
            DWORD error;
        };
        const HWND forged = reinterpret_cast<HWND>(std::uintptr_t{0x7770});
        // Each row fails for its own reason. Index 0 would be the start of the extra window bytes,
        // and this class has none, so it is refused like the unknown index -99.
        for (const Bad& b : {Bad{"forged window", forged, GWLP_USERDATA, ERROR_INVALID_WINDOW_HANDLE},
                             Bad{"unknown index", window, -99, ERROR_INVALID_INDEX},
                             Bad{"extra bytes", window, 0, ERROR_INVALID_INDEX}}) {
            SetLastError(0);
            EXPECT_EQ(GetWindowLongPtr(b.hwnd, b.index), 0) << b.what;
            EXPECT_EQ(GetLastError(), b.error) << b.what;
        }
        SetLastError(0);
        EXPECT_EQ(SetWindowLong(window, GWLP_WNDPROC, 0), 0); // a pointer has no 32-bit form
        EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);
        // The refused 32-bit write must not have changed the procedure.
        EXPECT_EQ(GetWindowLongPtr(window, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&vttest::RecorderProc));
        DestroyWindow(window);
        SetLastError(0);
        EXPECT_EQ(GetWindowLongPtr(window, GWLP_USERDATA), 0);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    });
}

// The plainest procedure that lets creation succeed. Since it forwards everything, it also leads
// to defaultProc when the window object is a custom one.
LRESULT PlainProc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    return DefWindowProc(h, m, w, l);
}

TEST(WindowClass, NamesAreCaseInsensitiveAndClassesWithWindowsStay)
{
    vttest::OnFreshThread([] {
        WNDCLASSEX wc;
        wc.lpfnWndProc = &PlainProc;
        wc.lpszClassName = u"KivTimerWndClassName";
        const ATOM atom = RegisterClassEx(&wc);
        ASSERT_NE(atom, 0);
        // Only the case differs from the first registration, which is enough to count as a
        // duplicate.
        wc.lpszClassName = u"KIVTIMERWNDCLASSNAME";
        SetLastError(0);
        EXPECT_EQ(RegisterClassEx(&wc), 0);
        EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);

        HWND byName =
            CreateWindowEx(0, u"kivtimerwndclassname", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        // The atom returned by registration stands in for the name; both ways must find the same
        // class and make separate windows.
        HWND byAtom = CreateWindowEx(0, MAKEINTATOM(atom), nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(byName && byAtom);
        EXPECT_NE(byName, byAtom);
        char16_t name[64] = {};
        // The result is the length without the terminator, 20 here, and the spelling is the
        // registered one, not the lower-case one used for creation.
        EXPECT_EQ(GetClassName(byAtom, name, 64), 20);
        EXPECT_EQ(std::u16string(name), u"KivTimerWndClassName");
        // A buffer of 4 holds 3 characters and the terminator, so the name is cut to "Kiv" and 3
        // is returned.
        EXPECT_EQ(GetClassName(byAtom, name, 4), 3);
        EXPECT_EQ(std::u16string(name), u"Kiv");

        SetLastError(0);
        // A class stays registered while it has windows. Both must be destroyed before the second
        // attempt can succeed.
        EXPECT_FALSE(UnregisterClass(u"KivTimerWndClassName", nullptr));
        EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
        DestroyWindow(byName);
        DestroyWindow(byAtom);
        EXPECT_TRUE(UnregisterClass(u"KivTimerWndClassName", nullptr));
        SetLastError(0);
        EXPECT_EQ(
            CreateWindowEx(0, u"KivTimerWndClassName", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr),
            nullptr);
        // Using a missing class and unregistering one give different errors, as the check after
        // this one shows.
        EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
        SetLastError(0);
        EXPECT_FALSE(UnregisterClass(u"KivTimerWndClassName", nullptr));
        EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
    });
}

TEST(WindowClass, BadRegistrationsAndParentsAreRefused)
{
    vttest::OnFreshThread([] {
        WNDCLASS noProc;
        noProc.lpszClassName = u"NoProc";
        WNDCLASS noName;
        noName.lpfnWndProc = &PlainProc;
        WNDCLASSEX badSize;
        // The procedure and name are valid, so only the wrong size can cause the refusal.
        badSize.cbSize = 4;
        badSize.lpfnWndProc = &PlainProc;
        badSize.lpszClassName = u"BadSize";
        // The casts give the list a single element type, which the loop needs because nullptr is
        // among the entries.
        for (const WNDCLASS* wc : {static_cast<const WNDCLASS*>(&noProc), static_cast<const WNDCLASS*>(&noName),
                                   static_cast<const WNDCLASS*>(nullptr)}) {
            SetLastError(0);
            EXPECT_EQ(RegisterClass(wc), 0);
            EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        }
        EXPECT_EQ(RegisterClassEx(&badSize), 0);
        const HWND forged = reinterpret_cast<HWND>(std::uintptr_t{0x8880});
        SetLastError(0);
        // The class exists, so the refusal must come from the parent handle, and the error code
        // confirms it.
        EXPECT_EQ(CreateWindowEx(0, vttest::RecorderClass(), nullptr, WS_CHILD, 0, 0, 0, 0, forged, nullptr, nullptr,
                                 nullptr),
                  nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    });
}

// A kind of window added from outside, as the toolkit adds its Qt-backed ones.
class CustomWindow final : public vt::WindowBase {
public:
    // An index that the base class does not know; only readLong below gives it a meaning.
    static constexpr int kGeometryIndex = 1000;
    // The log is borrowed, not owned. It must outlive the window, because destroyed() still writes
    // to it.
    explicit CustomWindow(std::vector<std::string>* log) : log_(log) {}
    LRESULT defaultProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        // A reply of 777 proves that the message got as far as the object. Everything else goes to
        // the base class, which does the default work.
        if (message == kPing)
            return 777;
        return WindowBase::defaultProc(message, wParam, lParam);
    }
    bool readLong(int index, LONG_PTR* value) const override
    {
        // True means that the index was answered and *value set. Other indexes are left to the
        // base class, so the standard ones keep working.
        if (index != kGeometryIndex)
            return WindowBase::readLong(index, value);
        *value = 55;
        return true;
    }
    // Records whether the handle still names a window at this moment. The test expects plain
    // "destroyed", so the handle must already be invalid when this runs.
    void destroyed() override { log_->push_back(IsWindow(handle()) ? "destroyed, still valid" : "destroyed"); }

private:
    std::vector<std::string>* log_;
};

TEST(WindowClass, AFactoryMakesTheClassesWindowObjects)
{
    vttest::OnFreshThread([] {
        std::vector<std::string> log;
        WNDCLASSEX wc;
        wc.lpfnWndProc = &PlainProc;
        wc.lpszClassName = u"VtCustomKind";
        ASSERT_NE(vt::RegisterWindowClass(wc,
                                          [](const CREATESTRUCT& cs) {
                                              // The factory gets the data of the creation in
                                              // progress and treats lpCreateParams as the log, so
                                              // every window of this class must be created with a
                                              // pointer to such a vector.
                                              return std::make_shared<CustomWindow>(
                                                  static_cast<std::vector<std::string>*>(cs.lpCreateParams));
                                          }),
                  0);
        HWND hwnd = CreateWindowEx(0, u"VtCustomKind", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, &log);
        ASSERT_NE(hwnd, nullptr);
        // Finds the object behind the handle as its concrete type; the checks below show that it
        // already knows its handle, thread and class name.
        auto object = vt::FindWindowObjectAs<CustomWindow>(hwnd);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->handle(), hwnd);
        EXPECT_EQ(object->ownerThreadId(), GetCurrentThreadId());
        EXPECT_EQ(object->className(), u"VtCustomKind");
        EXPECT_EQ(SendMessage(hwnd, kPing, 0, 0), 777); // PlainProc -> DefWindowProc -> defaultProc
        // The answer comes from the readLong override. The next check reads a standard index,
        // which that override passes to the base class.
        EXPECT_EQ(GetWindowLongPtr(hwnd, CustomWindow::kGeometryIndex), 55);
        EXPECT_EQ(GetWindowLongPtr(hwnd, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&PlainProc));
        DestroyWindow(hwnd);
        EXPECT_EQ(log, (std::vector<std::string>{"destroyed"}));
        // After destruction the handle no longer leads to an object.
        EXPECT_EQ(vt::FindWindowObject(hwnd), nullptr);
        // Succeeds because the only window of the class is gone, and leaves the name free again.
        EXPECT_TRUE(UnregisterClass(u"VtCustomKind", nullptr));
    });
}

} // namespace
