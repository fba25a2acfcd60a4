// The hot-key window and the window manager under it: arming creates a
// window whose creation registers hot key 555, a press calls the routine,
// disarming unregisters and destroys, and every path answers 1, -312 or -313.
#include <vector>

#include "context_fixture.h"

namespace {

struct Press {
  int32_t keyCode;
  uint32_t modifiers;
  FltValue userValue;
};
std::vector<Press> presses;
int32_t answer = 1;

int32_t FLT_CALL onPress(int32_t keyCode, uint32_t modifiers, FltValue userValue) {
  presses.push_back({keyCode, modifiers, userValue});
  return answer;
}

enum : uint32_t { kCtrl = 2, kKeyA = 65, kKeyB = 66 };

// Moves the hot key to B from inside the press, then answers 0.
int32_t FLT_CALL rearmOnPress(int32_t, uint32_t, FltValue) {
  EXPECT_EQ(hotKeyControl(kKeyB, kCtrl, onPress, 0), FLT_SUCCESS);
  return 0;
}

class HotKeyTest : public ContextTest {
 protected:
  void SetUp() override {
    ContextTest::SetUp();
    presses.clear();
    answer = 1;
  }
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
  EXPECT_EQ(hotKeyWindowProc(armed, PLAT_MSG_HOTKEY, 555, 0), 0);
  EXPECT_EQ(presses.size(), 2u);

  answer = 0;
  EXPECT_EQ(platDeliverHotKey(kCtrl, kKeyA), 1);
  EXPECT_EQ(presses.size(), 3u);
  EXPECT_EQ(window(), nullptr);
  EXPECT_FALSE(platIsWindow(armed));
  EXPECT_EQ(platDeliverHotKey(kCtrl, kKeyA), 0) << "the hot key went with the window";
  EXPECT_EQ(hotKeyControl(0, 0, nullptr, 0), FLT_HOTKEY_RELEASE_FAILED);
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
    ASSERT_EQ(hotKeyControl(kKeyA, kCtrl, onPress, 0), FLT_SUCCESS);
    PlatWindow armed = window();
    EXPECT_EQ(hotKeyControl(c.keyCode, kCtrl, c.routine, 0), FLT_SUCCESS);
    EXPECT_FALSE(platIsWindow(armed));
    EXPECT_EQ(window(), nullptr);
    EXPECT_EQ(hotKeyControl(c.keyCode, kCtrl, c.routine, 0), FLT_HOTKEY_RELEASE_FAILED);
  }
}

TEST_F(HotKeyTest, NegativeKeyCodeMakesWindowWithoutHotKey) {
  ASSERT_EQ(hotKeyControl(-5, kCtrl, onPress, 0), FLT_SUCCESS);
  PlatWindow armed = window();
  ASSERT_TRUE(platIsWindow(armed));
  EXPECT_EQ(platDeliverHotKey(kCtrl, static_cast<uint32_t>(-5)), 0);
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

  EXPECT_EQ(hotKeyControl(kKeyA, kCtrl, onPress, 5), FLT_HOTKEY_CREATE_FAILED);
  EXPECT_EQ(window(), nullptr);
  EXPECT_EQ(field(ctxCurrent()->hotKeyUserValue), 5u) << "the four values are stored";

  EXPECT_EQ(platDestroyWindow(other), 1);
  EXPECT_EQ(platUnregisterClass("OtherClass", 7), 1);
  EXPECT_EQ(hotKeyControl(kKeyA, kCtrl, onPress, 5), FLT_SUCCESS);
}

TEST_F(HotKeyTest, ContextDestructionTearsTheWindowDown) {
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
    kernFailAllocation(1);
    EXPECT_EQ(hotKeyControl(arm ? int32_t{kKeyA} : 0, kCtrl, onPress, 0),
              arm ? FLT_HOTKEY_CREATE_FAILED : FLT_HOTKEY_RELEASE_FAILED);
    kernFailAllocation(0);
  }
  EXPECT_EQ(ctxFallback()->hotKeyCode, 0) << "the shared fallback record stays empty";
  EXPECT_EQ(platDeliverHotKey(kCtrl, kKeyA), 0);
}

// ---- the window manager itself ----

struct Seen {
  uint32_t message;
  uintptr_t wParam;
};
std::vector<Seen> seen;
intptr_t createAnswer = 0;

intptr_t FLT_CALL recordingProc(PlatWindow, uint32_t message, uintptr_t wParam, intptr_t) {
  seen.push_back({message, wParam});
  return message == PLAT_MSG_CREATE ? createAnswer : 0;
}

TEST(WindowManager, ClassesByNameAndInstance) {
  EXPECT_EQ(platRegisterClass("K", recordingProc, 1), 1);
  EXPECT_EQ(platRegisterClass("K", recordingProc, 1), 0);
  EXPECT_EQ(platRegisterClass("K", recordingProc, 2), 1) << "another instance";
  EXPECT_EQ(platRegisterClass(nullptr, recordingProc, 1), 0);
  EXPECT_EQ(platRegisterClass("L", nullptr, 1), 0);
  EXPECT_EQ(platCreateWindow(0, "K", 0, 0, 0, 1, 1, 3), nullptr) << "no class for instance 3";
  EXPECT_EQ(platUnregisterClass("K", 1), 1);
  EXPECT_EQ(platUnregisterClass("K", 1), 0);
  EXPECT_EQ(platCreateWindow(0, "K", 0, 0, 0, 1, 1, 1), nullptr);
  EXPECT_EQ(platUnregisterClass("K", 2), 1);
}

TEST(WindowManager, CreationMessageDecidesAndHandlesDieCleanly) {
  ASSERT_EQ(platRegisterClass("W", recordingProc, 1), 1);
  seen.clear();
  createAnswer = -1;
  EXPECT_EQ(platCreateWindow(0, "W", 0, 0, 0, 1, 1, 1), nullptr);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].message, uint32_t{PLAT_MSG_CREATE});

  createAnswer = 0;
  PlatWindow w = platCreateWindow(0, "W", 0, 0, 0, 1, 1, 1);
  PlatWindow v = platCreateWindow(0, "W", 0, 0, 0, 1, 1, 1);
  ASSERT_TRUE(platIsWindow(w));
  EXPECT_EQ(platRegisterHotKey(w, 9, kCtrl, kKeyA), 1);
  EXPECT_EQ(platRegisterHotKey(v, 9, kCtrl, kKeyA), 0) << "the combination is taken";
  EXPECT_EQ(platRegisterHotKey(v, 9, 0, kKeyA), 1) << "other modifiers are another key";
  EXPECT_EQ(platDeliverHotKey(kCtrl, kKeyA), 1);
  EXPECT_EQ(seen.back().message, uint32_t{PLAT_MSG_HOTKEY});
  EXPECT_EQ(seen.back().wParam, 9u);

  EXPECT_EQ(platDestroyWindow(w), 1);
  EXPECT_FALSE(platIsWindow(w));
  PlatWindow u = platCreateWindow(0, "W", 0, 0, 0, 1, 1, 1);
  EXPECT_NE(u, w) << "a handle is never given out twice";
  EXPECT_FALSE(platIsWindow(w));
  EXPECT_EQ(platDestroyWindow(u), 1);
  EXPECT_EQ(platDestroyWindow(w), 0);
  EXPECT_EQ(platRegisterHotKey(w, 9, kCtrl, kKeyB), 0) << "a dead window holds nothing";
  EXPECT_EQ(platUnregisterHotKey(w, 9), 0);
  EXPECT_EQ(platDeliverHotKey(kCtrl, kKeyA), 0) << "destroying dropped the hot key";
  EXPECT_EQ(platRegisterHotKey(v, 10, kCtrl, kKeyA), 1);
  EXPECT_EQ(platUnregisterHotKey(v, 10), 1);
  EXPECT_EQ(platUnregisterHotKey(v, 10), 0);
  EXPECT_EQ(platDefWindowProc(v, 1234, 1, 2), 0);
  EXPECT_EQ(platDestroyWindow(v), 1);
  EXPECT_EQ(platIsWindow(nullptr), 0);
  EXPECT_EQ(platUnregisterClass("W", 1), 1);
}

}  // namespace
