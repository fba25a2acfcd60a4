// How long registry entries and the window class live: an entry belongs to
// its thread, whatever the slot, and goes when that thread ends; the class
// lives with the contexts and is taken back only by the one who made it.
#include <mutex>
#include <vector>

#include "context_fixture.h"

namespace {

class LifetimeTest : public ContextTest {};

// A thread that never made a context still has its entries dropped at its
// end; else a later thread given the same id would find them.
TEST_F(LifetimeTest, AnyEntryGoesWhenItsThreadEnds) {
  clearDestroyed();
  ContextSlot *slot = regCreateSlot(recordDestroy);
  ASSERT_EQ(regSetPayload(slot, 1), 1);  // keeps the slot
  onThread([&] { EXPECT_EQ(regSetPayload(slot, 2), 1); });
  EXPECT_EQ(destroyedSorted(), std::vector<FltValue>{2});
  EXPECT_EQ(blocks(), 2) << "the slot and this thread's entry";
  EXPECT_EQ(regDestroySlot(slot), 1);
}

// A first creation that fails takes back only a class it registered itself.
TEST_F(LifetimeTest, FailedFirstCreationLeavesAnotherOwnersClass) {
  ASSERT_EQ(platRegisterClass(HOTKEY_CLASS_NAME, quietWindowProc, platMainModule()), 1);
  kernFailAllocation(1);
  EXPECT_EQ(ctxCreate(), 0);
  kernFailAllocation(0);
  EXPECT_EQ(platUnregisterClass(HOTKEY_CLASS_NAME, platMainModule()), 1)
      << "the other owner's class is still there";
}

}  // namespace
