// SharedText: one allocation per distinct text, shared by copies, freed by its last holder, also
// when copies come and go on several threads at once. This executable replaces the global
// allocation functions to count the blocks alive, so it is built on its own.
#include "kavori/lan/shared_text.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {
std::atomic<long> live_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr) throw std::bad_alloc();
  live_allocations.fetch_add(1, std::memory_order_relaxed);
  return memory;
}
void operator delete(void* memory) noexcept {
  if (memory == nullptr) return;
  live_allocations.fetch_sub(1, std::memory_order_relaxed);
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  ::operator delete(memory);
}

namespace kavori {
namespace {

long live() {
  return live_allocations.load();
}

TEST(SharedText, HoldsACopyOfAnyText) {
  const std::string with_nul("avant\0après", 12);
  const std::string large(1 << 20, 'x');
  for (const std::string& text :
       {std::string(), std::string("a"), std::string("Garé-à-Brazza €"), with_nul, large}) {
    std::string source = text;
    const SharedText shared(source);
    source.assign(source.size(), '?');  // the shared text is a copy, not a view
    EXPECT_TRUE(shared);
    EXPECT_EQ(*shared, text);
    EXPECT_EQ(shared->size(), text.size());
  }
  const SharedText none;
  EXPECT_FALSE(none);
  EXPECT_TRUE((*none).empty());
}

TEST(SharedText, CopiesShareOneBlockThatTheLastHolderFrees) {
  std::vector<SharedText> copies;
  copies.reserve(50);  // the vector's own buffer, before counting
  const long before = live();
  {
    SharedText first("Ticket T-2026-000123");
    EXPECT_EQ(live(), before + 1);
    copies.assign(50, first);
    SharedText assigned;
    assigned = copies.back();
    EXPECT_EQ(live(), before + 1);
    EXPECT_TRUE(assigned == first);
    const SharedText equal_but_other("Ticket T-2026-000123");
    EXPECT_FALSE(equal_but_other == first);  // same characters, another block
    EXPECT_EQ(live(), before + 2);
    first = SharedText();
    copies.clear();
    EXPECT_EQ(*assigned, "Ticket T-2026-000123");  // still held by `assigned`
    EXPECT_EQ(live(), before + 2);
  }
  EXPECT_EQ(live(), before);
}

TEST(SharedText, MovesAndAssignmentsReleaseWhatTheyReplace) {
  const long before = live();
  {
    SharedText a("premier");
    SharedText b(std::move(a));
    EXPECT_FALSE(a);  // NOLINT(bugprone-use-after-move): the moved-from state is specified
    EXPECT_EQ(*b, "premier");
    EXPECT_EQ(live(), before + 1);

    b = SharedText("second");  // the only holder of "premier" lets it go
    EXPECT_EQ(live(), before + 1);
    EXPECT_EQ(*b, "second");

    const SharedText& same = b;
    b = same;  // assigning a text to itself keeps it
    EXPECT_EQ(*b, "second");
    EXPECT_EQ(live(), before + 1);

    a = std::move(b);
    EXPECT_FALSE(b);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(*a, "second");
  }
  EXPECT_EQ(live(), before);
}

TEST(SharedText, CopiesTakenAndDroppedOnEightThreadsLeaveTheTextWholeAndFreeIt) {
  const std::string text(4096, 'k');
  const long before = live();
  {
    const SharedText original(text);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        std::vector<SharedText> held;
        held.reserve(16);
        for (int i = 0; i < 100000; ++i) {
          held.push_back(original);
          if (held.size() == 16) {
            if (*held[i % 16] != text) wrong.fetch_add(1);
            held.clear();
          }
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(*original, text);
  }
  EXPECT_EQ(live(), before);
}

}  // namespace
}  // namespace kavori
