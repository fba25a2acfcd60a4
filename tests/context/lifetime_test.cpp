// How long registry entries live: an entry belongs to its thread, whatever
// the slot, and goes when that thread ends.
#include <mutex>
#include <vector>

#include "context_fixture.h"

namespace {

std::mutex droppedMutex;
std::vector<FltValue> dropped;

void FLT_CALL recordDrop(FltValue payload) {
  std::lock_guard<std::mutex> hold(droppedMutex);
  dropped.push_back(payload);
}

class EntryLifetimeTest : public ContextTest {};

// A thread that never made a context still has its entries dropped at its
// end; else a later thread given the same id would find them.
TEST_F(EntryLifetimeTest, AnyEntryGoesWhenItsThreadEnds) {
  dropped.clear();
  ContextSlot *slot = regCreateSlot(recordDrop);
  ASSERT_EQ(regSetPayload(slot, 1), 1);  // keeps the slot
  onThread([&] { EXPECT_EQ(regSetPayload(slot, 2), 1); });
  {
    std::lock_guard<std::mutex> hold(droppedMutex);
    EXPECT_EQ(dropped, std::vector<FltValue>{2});
  }
  EXPECT_EQ(blocks(), 2) << "the slot and this thread's entry";
  EXPECT_EQ(regDestroySlot(slot), 1);
}

}  // namespace
