// The hot-key window: arming creates a window whose creation registers hot
// key 555, a press calls the routine, disarming unregisters and destroys, and
// every path answers 1, -312 or -313. The window manager under it has its own
// tests (platform/window_test.cpp).
#include <vector>

#include "context_fixture.h"

namespace {

struct Press {
  int32_t keyCode;
  uint32_t modifiers;
  FltValue userValue;
};
// The routine is a plain function pointer and cannot carry test state, so its calls are recorded
// here and its next answer is read from the variable below.
std::vector<Press> presses;
int32_t answer = 1;

int32_t FLT_CALL onPress(int32_t keyCode, uint32_t modifiers, FltValue userValue) {
  presses.push_back({keyCode, modifiers, userValue});
  return answer;
}

enum : uint32_t { kCtrl = 2, kKeyA = 65, kKeyB = 66 };

// Moves the hot key to B from inside the press, then answers 0.
int32_t FLT_CALL rearmOnPress(int32_t, uint32_t, FltValue) {
  // This replaces the window whose press is still being handled. The 0 answered afterwards asks
  // for disarming, which must not hit the window just made.
  EXPECT_EQ(hotKeyControl(kKeyB, kCtrl, onPress, 0), FLT_SUCCESS);
  return 0;
}

class HotKeyTest : public ContextTest {
 protected:
  // The recorded presses and the answer are globals that outlive a test, so they are reset before
  // each one.
  void SetUp() override {
    ContextTest::SetUp();
    presses.clear();
    answer = 1;
  }
  // Reads the calling thread's context, and creates one if the thread has none. A window armed on
  // another thread has to be fetched on that thread.
  PlatWindow window() { return ctxCurrent()->hotKeyWindow; }
};

TEST_F(HotKeyTest, PressCallsRoutineUntilItAnswersOtherThanOne) {
  ASSERT_EQ(hotKeyControl(kKeyA, kCtrl, onPress, 99), FLT_SUCCESS);
  PlatWindow armed = window();
  ASSERT_TRUE(platIsWindow(armed));

  EXPECT_EQ(platDeliverHotKey(kCtrl, kKeyB), 0) << "nobody holds that combination";
  EXPECT_EQ(platDeliverHotKey(kCtrl, kKeyA), 1);
  ASSERT_EQ(presses.size(), 1u);
  EXPECT_EQ(presses[0].keyCode, int32_t{kKeyA});
  EXPECT_EQ(presses[0].modifiers, uint32_t{kCtrl});
  EXPECT_EQ(presses[0].userValue, 99u);
  EXPECT_EQ(window(), armed);

  // Only hot key 555 calls the routine; another id or message answers 0.
  EXPECT_EQ(hotKeyWindowProc(armed, PLAT_MSG_HOTKEY, 554, 0), 0);
  EXPECT_EQ(hotKeyWindowProc(armed, 15, 555, 0), 0);
  EXPECT_EQ(presses.size(), 1u);
  // The routine is called and answers 1, yet the window procedure answers 0: the routine's answer
  // decides whether the window stays and is not passed on.
  EXPECT_EQ(hotKeyWindowProc(armed, PLAT_MSG_HOTKEY, 555, 0), 0);
  EXPECT_EQ(presses.size(), 2u);

  answer = 0;
  // The press still counts as delivered, although the routine's 0 takes the window down during the
  // delivery.
  EXPECT_EQ(platDeliverHotKey(kCtrl, kKeyA), 1);
  EXPECT_EQ(presses.size(), 3u);
  EXPECT_EQ(window(), nullptr);
  EXPECT_FALSE(platIsWindow(armed));
  EXPECT_EQ(platDeliverHotKey(kCtrl, kKeyA), 0) << "the hot key went with the window";
  EXPECT_EQ(hotKeyControl(0, 0, nullptr, 0), FLT_HOTKEY_RELEASE_FAILED);
  // Disarming clears the window but not the stored key, so hotKeyCode cannot tell whether a hot
  // key is armed.
  EXPECT_EQ(ctxCurrent()->hotKeyCode, int32_t{kKeyA}) << "stored values stay";
}

TEST_F(HotKeyTest, ArmingTwiceReplacesTheWindow) {
  ASSERT_EQ(hotKeyControl(kKeyA, kCtrl, onPress, 1), FLT_SUCCESS);
  ASSERT_EQ(hotKeyControl(kKeyB, kCtrl, onPress, 2), FLT_SUCCESS);
  EXPECT_TRUE(platIsWindow(window()));
  EXPECT_EQ(platDeliverHotKey(kCtrl, kKeyA), 0) << "the first window and its key are gone";
  EXPECT_EQ(platDeliverHotKey(kCtrl, kKeyB), 1);
  ASSERT_EQ(presses.size(), 1u);
  EXPECT_EQ(presses[0].userValue, 2u);
}

TEST_F(HotKeyTest, WindowArmedByTheRoutineItselfStays) {
  ASSERT_EQ(hotKeyControl(kKeyA, kCtrl, rearmOnPress, 0), FLT_SUCCESS);
  EXPECT_EQ(platDeliverHotKey(kCtrl, kKeyA), 1);
  ASSERT_TRUE(platIsWindow(window())) << "the routine's new window is kept";
  EXPECT_EQ(platDeliverHotKey(kCtrl, kKeyB), 1);
  // One entry is right after two presses: the first went to rearmOnPress, which records nothing,
  // and the second to onPress through the new window.
  EXPECT_EQ(presses.size(), 1u);
  EXPECT_EQ(hotKeyControl(0, 0, nullptr, 0), FLT_SUCCESS);
}

TEST_F(HotKeyTest, DisarmForms) {
  struct Case {
    const char *name;
    int32_t keyCode;
    FltHotKeyRoutine routine;
  } cases[] = {{"key 0", 0, onPress}, {"null routine", int32_t{kKeyA}, nullptr}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Armed afresh for each form, because the previous turn ended with no window. The same call is
    // then made twice, and the second finds nothing to release.
    ASSERT_EQ(hotKeyControl(kKeyA, kCtrl, onPress, 0), FLT_SUCCESS);
    PlatWindow armed = window();
    EXPECT_EQ(hotKeyControl(c.keyCode, kCtrl, c.routine, 0), FLT_SUCCESS);
    EXPECT_FALSE(platIsWindow(armed));
    EXPECT_EQ(window(), nullptr);
    EXPECT_EQ(hotKeyControl(c.keyCode, kCtrl, c.routine, 0), FLT_HOTKEY_RELEASE_FAILED);
  }
}

TEST_F(HotKeyTest, NegativeKeyCodeMakesWindowWithoutHotKey) {
  // A negative code is not 0, so this counts as arming and succeeds, but no key is registered for
  // the window.
  ASSERT_EQ(hotKeyControl(-5, kCtrl, onPress, 0), FLT_SUCCESS);
  PlatWindow armed = window();
  ASSERT_TRUE(platIsWindow(armed));
  EXPECT_EQ(platDeliverHotKey(kCtrl, static_cast<uint32_t>(-5)), 0);
  // The answer reports the failed unregistering, not whether the window went. Callers must not
  // take this code to mean that the window is still there.
  EXPECT_EQ(hotKeyControl(0, 0, nullptr, 0), FLT_HOTKEY_RELEASE_FAILED)
      << "no hot key to unregister";
  EXPECT_FALSE(platIsWindow(armed)) << "the window is destroyed all the same";
  EXPECT_EQ(window(), nullptr);
}

TEST_F(HotKeyTest, CombinationHeldElsewhereFailsTheArming) {
  ASSERT_EQ(platRegisterClass("OtherClass", quietWindowProc, 7), 1);
  PlatWindow other = platCreateWindow(0, "OtherClass", 0, 0, 0, 1, 1, 7);
  ASSERT_TRUE(platIsWindow(other));
  ASSERT_EQ(platRegisterHotKey(other, 1, kCtrl, kKeyA), 1);

  // Registering the key happens while the window is being created, so a combination already taken
  // makes the whole creation fail. The context keeps no window, though the values were stored
  // beforehand.
  EXPECT_EQ(hotKeyControl(kKeyA, kCtrl, onPress, 5), FLT_HOTKEY_CREATE_FAILED);
  EXPECT_EQ(window(), nullptr);
  EXPECT_EQ(field(ctxCurrent()->hotKeyUserValue), 5u) << "the four values are stored";

  // Destroying the other window frees its hot key, which is why the same arming succeeds two lines
  // further on. The class is unregistered after its window is gone.
  EXPECT_EQ(platDestroyWindow(other), 1);
  EXPECT_EQ(platUnregisterClass("OtherClass", 7), 1);
  EXPECT_EQ(hotKeyControl(kKeyA, kCtrl, onPress, 5), FLT_SUCCESS);
}

TEST_F(HotKeyTest, ContextDestructionTearsTheWindowDown) {
  // Kept outside the thread, since the context that holds the handle is gone by the time it is
  // checked.
  PlatWindow armed = nullptr;
  onThread([&] {
    ASSERT_EQ(hotKeyControl(kKeyA, kCtrl, onPress, 0), FLT_SUCCESS);
    armed = window();
  });
  EXPECT_FALSE(platIsWindow(armed));
  EXPECT_EQ(platDeliverHotKey(kCtrl, kKeyA), 0);
  EXPECT_FALSE(hotKeyClassRegistered()) << "the last context took the class along";
}

TEST_F(HotKeyTest, NoContextNoWindow) {
  for (bool arm : {true, false}) {
    // The first allocation is the context's record, so hotKeyControl has nowhere to keep a window.
    // Arming and disarming then each answer their own failure code.
    kernFailAllocation(1);
    EXPECT_EQ(hotKeyControl(arm ? int32_t{kKeyA} : 0, kCtrl, onPress, 0),
              arm ? FLT_HOTKEY_CREATE_FAILED : FLT_HOTKEY_RELEASE_FAILED);
    kernFailAllocation(0);
  }
  // All threads without a context share this record, so a value stored in it would show up in the
  // others.
  EXPECT_EQ(ctxFallback()->hotKeyCode, 0) << "the shared fallback record stays empty";
  EXPECT_EQ(platDeliverHotKey(kCtrl, kKeyA), 0);
}

}  // namespace
