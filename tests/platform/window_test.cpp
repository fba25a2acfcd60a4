// The in-process window manager: classes by name and instance, the creation
// message, hot keys per window and handles that are never given out twice.
#include <gtest/gtest.h>

#include <vector>

#include "platform/testing.h"
#include "platform/window.h"

namespace {

// Exercises the window manager through one window procedure that records each message it receives
// in a shared list and answers the creation message with a value the test chooses. Tests register
// a class first, then create windows from it, and destroy those windows before removing the class.
// The recorded messages show what reached the procedure, while return values show which requests
// were refused.
enum : uint32_t { kCtrl = 2, kKeyA = 65, kKeyB = 66 };

struct Seen {
  uint32_t message;
  uintptr_t wParam;
};
std::vector<Seen> seen;
intptr_t createAnswer = 0;

// Only the creation message gets the chosen answer; other messages are recorded and answered with
// 0.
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
  // The answer -1 makes creation fail, yet the procedure has already run once, hence the single
  // recorded message.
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
  // Reuses the id 9 that the other window already holds: ids count per window, while a key
  // combination has one holder at a time.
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
  // The second window still holds the plain A key, but with other modifiers, so nothing answers to
  // this combination until it is registered again below.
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
