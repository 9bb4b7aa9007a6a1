// The connection's arena for request header fields: memory handed back whole at each request,
// a block that grows after an overflow, and fields copied out of it onto the heap.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "http/field_arena.h"

using namespace zephra::http;

TEST(FieldArena, ResetHandsOutTheSameMemoryAgain) {
    FieldArena arena;
    void* first = arena.allocate(40, 8);
    void* second = arena.allocate(40, 8);
    EXPECT_NE(first, second);
    arena.reset();
    EXPECT_EQ(arena.allocate(40, 8), first);
    EXPECT_EQ(arena.blockSize(), FieldArena::kFirstBlock);
}

TEST(FieldArena, AlignmentIsKept) {
    FieldArena arena;
    arena.allocate(3, 1);
    for (std::size_t align : {2u, 4u, 8u, 16u}) {
        void* p = arena.allocate(1, align);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % align, 0u) << align;
    }
}

TEST(FieldArena, OverflowIsServedAndTheBlockGrowsUpToItsCap) {
    FieldArena arena;
    // More than the first block: every piece must still be usable memory of its own.
    char* pieces[6];
    for (auto& p : pieces) {
        p = static_cast<char*>(arena.allocate(600, 8));
        std::memset(p, 'x', 600);
    }
    for (std::size_t i = 1; i < 6; ++i) EXPECT_NE(pieces[i], pieces[i - 1]);
    arena.reset();
    EXPECT_GE(arena.blockSize(), 6u * 600);
    EXPECT_LE(arena.blockSize(), FieldArena::kMaxBlock);
    // A flood never makes the kept block larger than the cap.
    for (int i = 0; i < 40; ++i) arena.allocate(1000, 8);
    arena.reset();
    EXPECT_EQ(arena.blockSize(), FieldArena::kMaxBlock);
}

TEST(FieldArena, FieldsCopiedOutSurviveTheNextRequest) {
    FieldArena arena;
    std::optional<RequestFields> copy;
    {
        RequestFields fields{FieldAllocator<char>(&arena)};
        fields.set("Authorization", "Bearer first-request-token");
        fields.set("X-Long", std::string(2000, 'a'));  // past the first block
        copy.emplace(fields);
        EXPECT_EQ(copy->get_allocator().arena(), nullptr);
    }
    arena.reset();
    // The next request writes over the arena's memory.
    RequestFields next{FieldAllocator<char>(&arena)};
    next.set("Authorization", "Bearer second-request-token");
    next.set("X-Long", std::string(2000, 'b'));
    EXPECT_EQ((*copy)["Authorization"], "Bearer first-request-token");
    EXPECT_EQ((*copy)["X-Long"], std::string(2000, 'a'));
    EXPECT_EQ(next["Authorization"], "Bearer second-request-token");
}
