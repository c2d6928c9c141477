// The Win32-shaped window stand-in on SDL2 (offscreen driver): window geometry, window longs,
// the message queue, hot keys and keys, destruction.
#include "platform/window/Window.h"

#include <gtest/gtest.h>

#include <vector>

namespace Kestrivane::Platform::Test {
namespace {

std::vector<UINT> gSeen; // messages that reached the test window procedure

LRESULT RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    gSeen.push_back(message);
    if (message == WM_GETMINMAXINFO) {
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        info->ptMinTrackSize.x = 100;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gSeen.clear();
        WNDCLASSA cls;
        cls.lpfnWndProc = RecordingProc;
        cls.cbWndExtra = 8;
        cls.lpszClassName = "TEST.WINDOW";
        ASSERT_NE(RegisterClassA(&cls), 0);
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        }
    }
    HWND Make(DWORD style, int width, int height)
    {
        RECT r{0, 0, width, height};
        AdjustWindowRect(&r, style, FALSE);
        return CreateWindowExA(0, "TEST.WINDOW", "Test", style, 10, 10, int(r.right - r.left), int(r.bottom - r.top),
                               nullptr, nullptr, nullptr, nullptr);
    }
    // Takes what the window system queued by itself (size, paint, focus).
    static void Drain()
    {
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE) && m.message != WM_QUIT) {
        }
    }
};

TEST_F(WindowTest, AdjustedRectanglesGiveTheAskedClientArea)
{
    for (DWORD style : {0x90CA0000u, 0x90000000u}) {
        HWND w = Make(style, 320, 200);
        ASSERT_NE(w, nullptr);
        int width = 0, height = 0;
        GetWindowClientSize(w, &width, &height);
        EXPECT_EQ(width, 320) << std::hex << style;
        EXPECT_EQ(height, 200) << std::hex << style;
        EXPECT_EQ(DWORD(GetWindowLongA(w, GWL_STYLE)), style);
        DestroyWindow(w);
    }
    RECT popup{0, 0, 64, 64}, captioned{0, 0, 64, 64};
    AdjustWindowRect(&popup, WS_POPUP | WS_VISIBLE, FALSE);
    AdjustWindowRect(&captioned, WS_POPUP | WS_VISIBLE | WS_CAPTION, FALSE);
    EXPECT_EQ(popup.right - popup.left, 64);
    EXPECT_GT(captioned.bottom - captioned.top, 64);
    EXPECT_EQ(CreateWindowExA(0, "NO.SUCH.CLASS", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST_F(WindowTest, CreationSendsMinMaxInfoAndCreateAndLongsKeepValues)
{
    HWND w = Make(WS_POPUP, 64, 64);
    ASSERT_NE(w, nullptr);
    ASSERT_GE(gSeen.size(), 2u);
    EXPECT_EQ(gSeen[0], WM_GETMINMAXINFO);
    EXPECT_EQ(gSeen[1], WM_CREATE);
    int anchor = 0;
    EXPECT_EQ(SetWindowLongA(w, 0, reinterpret_cast<long>(&anchor)), 0);
    EXPECT_EQ(GetWindowLongA(w, 0), reinterpret_cast<long>(&anchor)); // a pointer fits in a slot
    EXPECT_EQ(GetWindowLongA(w, 4), 0);
    EXPECT_EQ(GetWindowLongA(w, 8), 0); // past the class's extra bytes
    DestroyWindow(w);
}

TEST_F(WindowTest, QueueKeepsOrderFiltersAndEndsWithQuit)
{
    HWND w = Make(WS_POPUP, 32, 32);
    ASSERT_NE(w, nullptr);
    Drain();
    PostMessageA(w, WM_USER + 1, 1, 0);
    PostMessageA(w, WM_USER + 2, 2, 0);
    MSG m;
    ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_USER + 2, WM_USER + 2, PM_NOREMOVE));
    EXPECT_EQ(m.wParam, 2u);
    ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_USER, WM_USER + 10, PM_REMOVE));
    EXPECT_EQ(m.message, WM_USER + 1);
    gSeen.clear();
    ASSERT_TRUE(PeekMessageA(&m, w, WM_USER, WM_USER + 10, PM_REMOVE));
    DispatchMessageA(&m);
    ASSERT_EQ(gSeen.size(), 1u);
    EXPECT_EQ(gSeen[0], WM_USER + 2);
    PostQuitMessage(3);
    PostMessageA(w, WM_USER + 3, 0, 0);
    ASSERT_EQ(GetMessageA(&m, nullptr, 0, 0), TRUE); // posted messages come before the quit
    EXPECT_EQ(m.message, WM_USER + 3);
    while (GetMessageA(&m, nullptr, 0, 0)) {
    }
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(m.wParam, 3u);
    DestroyWindow(w);
}

TEST_F(WindowTest, HotKeysTurnKeysIntoHotKeyMessages)
{
    HWND w = Make(WS_POPUP, 32, 32);
    Drain();
    ASSERT_TRUE(RegisterHotKey(w, 0xD000, MOD_ALT, VK_RETURN));
    EXPECT_FALSE(RegisterHotKey(w, 0xD001, MOD_ALT, VK_RETURN)); // the combination is taken
    InjectKey(w, VK_RETURN, MOD_ALT);
    MSG m;
    ASSERT_TRUE(PeekMessageA(&m, w, WM_KEYDOWN, WM_HOTKEY, PM_REMOVE));
    EXPECT_EQ(m.message, WM_HOTKEY);
    EXPECT_EQ(m.wParam, 0xD000u);
    ASSERT_TRUE(PeekMessageA(&m, w, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_SYSKEYUP); // the release still arrives, as a system key (Alt held)
    InjectKey(w, VK_F4, 0);
    ASSERT_TRUE(PeekMessageA(&m, w, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_KEYDOWN);
    EXPECT_EQ(m.wParam, VK_F4);
    ASSERT_TRUE(PeekMessageA(&m, w, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_KEYUP);
    InjectKey(w, 'A', 0);
    ASSERT_TRUE(PeekMessageA(&m, w, 0, 0, PM_REMOVE));
    EXPECT_TRUE(TranslateMessage(&m));
    PeekMessageA(&m, w, WM_KEYUP, WM_KEYUP, PM_REMOVE);
    ASSERT_TRUE(PeekMessageA(&m, w, WM_CHAR, WM_CHAR, PM_REMOVE));
    EXPECT_EQ(m.wParam, WPARAM('a'));
    EXPECT_TRUE(UnregisterHotKey(w, 0xD000));
    EXPECT_FALSE(UnregisterHotKey(w, 0xD000));
    DestroyWindow(w);
}

TEST_F(WindowTest, CloseDestroysAndDropsTheWindowsMessages)
{
    HWND w = Make(WS_POPUP, 32, 32);
    Drain();
    PostMessageA(w, WM_USER, 0, 0);
    gSeen.clear();
    SendMessageA(w, WM_CLOSE, 0, 0); // the default procedure destroys the window
    EXPECT_FALSE(IsWindow(w));
    ASSERT_GE(gSeen.size(), 2u);
    EXPECT_EQ(gSeen[1], WM_DESTROY);
    MSG m;
    EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_USER, WM_USER, PM_REMOVE));
    EXPECT_FALSE(DestroyWindow(w));
    EXPECT_FALSE(PostMessageA(w, WM_USER, 0, 0));
}

TEST_F(WindowTest, CursorCounterWorksAsWin32s)
{
    EXPECT_EQ(ShowCursor(FALSE), -1);
    EXPECT_EQ(ShowCursor(FALSE), -2);
    EXPECT_EQ(ShowCursor(TRUE), -1);
    EXPECT_EQ(ShowCursor(TRUE), 0);
    HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
    EXPECT_NE(arrow, nullptr);
    SetCursor(nullptr);
    EXPECT_EQ(SetCursor(arrow), nullptr);
}

} // namespace
} // namespace Kestrivane::Platform::Test
