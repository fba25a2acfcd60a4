// The hot-key window through the system's window manager: armed through the
// module's own call, a WM_HOTKEY reaches the routine, the class cannot go
// while its window lives, and the context's end releases window, hot key
// and class.
#include <windows.h>

#include <vector>

#include "context/context_fixture.h"

namespace {

std::vector<FltValue> pressed;
int32_t FLT_CALL onPress(int32_t keyCode, uint32_t modifiers, FltValue userValue) {
  EXPECT_EQ(keyCode, 'A');
  EXPECT_EQ(modifiers, uint32_t{MOD_CONTROL | MOD_ALT});
  pressed.push_back(userValue);
  return 1;
}

class WindowsHotKeyTest : public ContextTest {
 protected:
  void SetUp() override {
    ContextTest::SetUp();
    pressed.clear();
  }
};

TEST_F(WindowsHotKeyTest, ArmedWindowTakesThePressAndGoesWithTheContext) {
  ASSERT_EQ(hotKeyControl('A', MOD_CONTROL | MOD_ALT, onPress, 77), FLT_SUCCESS);
  HWND window = static_cast<HWND>(ctxCurrent()->hotKeyWindow);
  ASSERT_TRUE(IsWindow(window));
  char name[64] = {};
  GetClassNameA(window, name, sizeof name);
  EXPECT_STREQ(name, HOTKEY_CLASS_NAME);
  EXPECT_FALSE(IsWindowVisible(window));

  EXPECT_FALSE(RegisterHotKey(nullptr, 1, MOD_CONTROL | MOD_ALT, 'A')) << "the window holds it";
  EXPECT_FALSE(UnregisterClassA(HOTKEY_CLASS_NAME, GetModuleHandleA(nullptr)))
      << "a class with a live window stays";

  SendMessageA(window, WM_HOTKEY, HOTKEY_ID, MAKELPARAM(MOD_CONTROL | MOD_ALT, 'A'));
  SendMessageA(window, WM_HOTKEY, HOTKEY_ID + 1, 0);  // not the module's id
  EXPECT_EQ(pressed, std::vector<FltValue>{77});

  regRelease(false);  // the context's end
  EXPECT_FALSE(IsWindow(window));
  EXPECT_TRUE(RegisterHotKey(nullptr, 1, MOD_CONTROL | MOD_ALT, 'A')) << "released";
  UnregisterHotKey(nullptr, 1);
  WNDCLASSA cls;
  EXPECT_FALSE(GetClassInfoA(GetModuleHandleA(nullptr), HOTKEY_CLASS_NAME, &cls))
      << "the last context took the class with it";
}

TEST_F(WindowsHotKeyTest, CombinationHeldElsewhereFailsTheCreation) {
  ASSERT_TRUE(RegisterHotKey(nullptr, 2, MOD_CONTROL | MOD_ALT, 'B'));
  EXPECT_EQ(hotKeyControl('B', MOD_CONTROL | MOD_ALT, onPress, 1), FLT_HOTKEY_CREATE_FAILED);
  EXPECT_EQ(ctxCurrent()->hotKeyWindow, nullptr);
  UnregisterHotKey(nullptr, 2);
  EXPECT_EQ(hotKeyControl(0, 0, nullptr, 0), FLT_HOTKEY_RELEASE_FAILED) << "nothing armed";
}

}  // namespace
