// The registry: one entry per (slot, thread), dropped at the thread's end,
// at the slot's destruction and at the last process detach, each drop
// calling the slot's destroy routine once.
#include <algorithm>
#include <mutex>
#include <vector>

#include "context_fixture.h"

namespace {

class RegistryTest : public ContextTest {
 protected:
  // Setting up the fixture may itself drop entries, so the list of destroyed payloads is emptied
  // after it.
  void SetUp() override {
    ContextTest::SetUp();
    clearDestroyed();
  }
};

TEST_F(RegistryTest, SetTwiceKeepsOneEntryAndDestroysNothing) {
  ContextSlot *slot = regCreateSlot(recordDestroy);
  ASSERT_NE(slot, noSlot);
  EXPECT_EQ(regSetPayload(slot, 11), 1);
  // The second payload overwrites the first inside the same entry. 11 is not passed to the destroy
  // routine, so whoever replaces a payload still has to deal with the old one.
  EXPECT_EQ(regSetPayload(slot, 12), 1);
  EXPECT_EQ(regGetPayload(slot), 12u);
  EXPECT_EQ(blocks(), 2) << "one slot and one entry";
  EXPECT_TRUE(destroyedSorted().empty());

  EXPECT_EQ(regDestroySlot(slot), 1);
  EXPECT_EQ(destroyedSorted(), std::vector<FltValue>{12});
  EXPECT_EQ(blocks(), 0);
}

TEST_F(RegistryTest, MissingSlotsAreRefusedWithoutBeingTouched) {
  ContextSlot *gone = regCreateSlot(recordDestroy);
  ASSERT_NE(gone, noSlot);
  // From here on gone points to freed memory. The registry may compare its address with the live
  // slots but must not read through it.
  ASSERT_EQ(regDestroySlot(gone), 1);
  ContextSlot *live = regCreateSlot(recordDestroy);  // the list is not empty
  ASSERT_NE(live, noSlot);

  for (ContextSlot *slot : {noSlot, static_cast<ContextSlot *>(nullptr), gone}) {
    if (slot == live) continue;  // the allocator handed the freed block back
    EXPECT_EQ(regGetPayload(slot), 0u);
    EXPECT_EQ(regSetPayload(slot, 5), 0);
    EXPECT_EQ(regDestroySlot(slot), 0);
  }
  EXPECT_EQ(regDestroySlot(live), 1);
  EXPECT_TRUE(destroyedSorted().empty());
  EXPECT_EQ(regGetPayload(live), 0u);
}

TEST_F(RegistryTest, ThreadEndDropsOnlyThatThreadsEntries) {
  ContextSlot *shared = regCreateSlot(recordDestroy);
  // A slot without a destroy routine is allowed. Its payload 3 is dropped silently and so is
  // missing from the destroyed list below.
  ContextSlot *quiet = regCreateSlot(nullptr);  // drops without a call
  ASSERT_EQ(regSetPayload(shared, 1), 1);
  onThread([&] {
    EXPECT_EQ(regSetPayload(shared, 2), 1);
    EXPECT_EQ(regSetPayload(quiet, 3), 1);
    EXPECT_EQ(regGetPayload(shared), 2u);
    // Called by hand while the thread still runs, so the effect can be seen from inside. The real
    // detach at the thread's end then finds nothing left, and 2 is destroyed once.
    EXPECT_EQ(DllMain(0, PLAT_THREAD_DETACH, nullptr), 1);
    EXPECT_EQ(regGetPayload(shared), 0u);
  });
  EXPECT_EQ(destroyedSorted(), std::vector<FltValue>{2});
  EXPECT_EQ(regGetPayload(shared), 1u) << "the main thread's entry stays";
  // The ended thread held this slot's only entry, so the slot went too and the pointer is now
  // stale. The two blocks left are the shared slot and the main thread's entry.
  EXPECT_EQ(regSetPayload(quiet, 4), 0) << "the slot left empty was freed";
  EXPECT_EQ(blocks(), 2);

  // A thread with no entries still frees slots it finds empty.
  ContextSlot *empty = regCreateSlot(recordDestroy);
  onThread([] { regRelease(0); });
  EXPECT_EQ(regSetPayload(empty, 6), 0);
  EXPECT_EQ(regDestroySlot(shared), 1);
  EXPECT_EQ(destroyedSorted(), (std::vector<FltValue>{1, 2}));
}

TEST_F(RegistryTest, LastProcessDetachDropsEverythingFromAnyThread) {
  ContextSlot *a = regCreateSlot(recordDestroy);
  ContextSlot *b = regCreateSlot(recordDestroy);
  ASSERT_EQ(regSetPayload(a, 1), 1);
  ASSERT_EQ(regSetPayload(b, 2), 1);
  // This thread has to outlive the detaches below: had it ended earlier, its payload 3 would have
  // been destroyed before the last one.
  LiveThread other([&] { EXPECT_EQ(regSetPayload(a, 3), 1); });

  // The load hook attached once; 1 -> 2 -> 1 and thread attaches change nothing.
  EXPECT_EQ(DllMain(0, PLAT_PROCESS_ATTACH, nullptr), 1);
  EXPECT_EQ(DllMain(0, PLAT_THREAD_ATTACH, nullptr), 1);
  EXPECT_EQ(DllMain(0, 77, nullptr), 1);
  // The attach above raised the count from 1 to 2, so this detach brings it back to 1 and drops
  // nothing.
  EXPECT_EQ(DllMain(0, PLAT_PROCESS_DETACH, nullptr), 1);
  EXPECT_TRUE(destroyedSorted().empty());
  EXPECT_EQ(regGetPayload(a), 1u);

  // Takes the count from 1 to 0 on a thread that owns no entry, yet the payloads of both other
  // threads are destroyed.
  onThread([] { EXPECT_EQ(DllMain(0, PLAT_PROCESS_DETACH, nullptr), 1); });
  EXPECT_EQ(destroyedSorted(), (std::vector<FltValue>{1, 2, 3}));
  EXPECT_EQ(regGetPayload(a), 0u);
  EXPECT_EQ(regSetPayload(b, 4), 0);
  EXPECT_EQ(blocks(), 0);
  regRelease(1);                                           // on an empty registry: nothing
  // Without this the count would stay at 0, and later tests in the same process would start from
  // the wrong number.
  EXPECT_EQ(DllMain(0, PLAT_PROCESS_ATTACH, nullptr), 1);  // back to the hook's count
}

// Every allocation of the registry failing in turn changes nothing.
TEST_F(RegistryTest, OutOfMemoryChangesNothing) {
  kernFailAllocation(1);
  EXPECT_EQ(regCreateSlot(recordDestroy), noSlot);

  // An injected failure strikes once, so this creation succeeds without clearing it first.
  ContextSlot *slot = regCreateSlot(recordDestroy);
  kernFailAllocation(1);
  EXPECT_EQ(regSetPayload(slot, 1), 0);
  EXPECT_EQ(regGetPayload(slot), 0u);
  EXPECT_EQ(blocks(), 1);

  // Attaching with an empty reference allocates the slot, then the entry. With n = 2 the slot
  // already exists when the entry fails, so it must be freed again and the reference left at
  // noSlot.
  for (uint32_t n : {1u, 2u}) {
    ContextSlot *ref = noSlot;
    kernFailAllocation(n);
    EXPECT_EQ(regAttachPayload(&ref, recordDestroy, 7), 0) << "allocation " << n;
    EXPECT_EQ(ref, noSlot);
    EXPECT_EQ(blocks(), 1);
  }
  kernFailAllocation(0);
  EXPECT_EQ(regDestroySlot(slot), 1);
  EXPECT_TRUE(destroyedSorted().empty());
}

TEST_F(RegistryTest, AttachMakesSlotOnceAndReplacesStaleReference) {
  ContextSlot *ref = noSlot;
  ASSERT_EQ(regAttachPayload(&ref, recordDestroy, 1), 1);
  ContextSlot *first = ref;
  ASSERT_NE(first, noSlot);
  EXPECT_EQ(regGetPayload(first), 1u);
  // Both threads share one reference. The second finds a live slot in it and adds just an entry,
  // which makes one slot and two entries, three blocks.
  LiveThread other([&] { EXPECT_EQ(regAttachPayload(&ref, recordDestroy, 2), 1); });
  EXPECT_EQ(ref, first) << "a live slot is reused";
  EXPECT_EQ(blocks(), 3);

  // Destroys the entries of both threads but leaves ref pointing at the freed slot, since the
  // registry does not know who holds references.
  ASSERT_EQ(regDestroySlot(first), 1);
  EXPECT_EQ(destroyedSorted(), (std::vector<FltValue>{1, 2}));
  ASSERT_EQ(regAttachPayload(&ref, recordDestroy, 3), 1) << "a stale reference gets a new slot";
  EXPECT_EQ(regGetPayload(ref), 3u);
  // The replacement costs one slot and one entry. The other thread's old entry went with the first
  // slot and is not made again.
  EXPECT_EQ(blocks(), 2);
}

}  // namespace
