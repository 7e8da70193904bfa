#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "platform/owner.h"

using quorlin::platform::owner;

namespace {

// A resource kind with two forms of "none" (as Win32 handles have null and
// INVALID_HANDLE_VALUE), whose closes and shares are counted.
std::map<int, int> g_refs;    // live references per resource
std::map<int, int> g_closes;  // closes per resource

struct counted_traits {
    using type = int;
    static constexpr int none() noexcept { return 0; }
    static bool holds(int v) noexcept { return v != 0 && v != -1; }
    static void close(int v) noexcept {
        ++g_closes[v];
        --g_refs[v];
    }
    static int copy(int v) noexcept {
        ++g_refs[v];
        return v;
    }
};
using shared_counted = owner<counted_traits>;

struct unique_traits {
    using type = int;
    static constexpr int none() noexcept { return 0; }
    static bool holds(int v) noexcept { return v != 0 && v != -1; }
    static void close(int v) noexcept { ++g_closes[v]; }
};
using unique_counted = owner<unique_traits>;

static_assert(!std::is_copy_constructible_v<unique_counted>);
static_assert(std::is_nothrow_move_constructible_v<unique_counted>);
static_assert(std::is_copy_constructible_v<shared_counted>);

class Owner : public ::testing::Test {
protected:
    void SetUp() override {
        g_refs.clear();
        g_closes.clear();
    }
};

TEST_F(Owner, EachResourceIsClosedExactlyOnceWhateverHappensToItsOwner) {
    {
        unique_counted a(7);
        unique_counted b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(b.get(), 7);
        unique_counted c(8);
        c = std::move(b);  // 8 closed now, 7 moves on
        EXPECT_EQ(g_closes[8], 1);
        unique_counted& same = c;
        c = std::move(same);  // to itself: nothing closed
        EXPECT_EQ(g_closes[7], 0);
        *c.put() = 9;  // an out-parameter: 7 let go first
        EXPECT_EQ(g_closes[7], 1);
        unique_counted d(10);
        EXPECT_EQ(d.release(), 10);  // handed on: never closed here
    }
    EXPECT_EQ(g_closes, (std::map<int, int>{{7, 1}, {8, 1}, {9, 1}}));
}

TEST_F(Owner, EveryFormOfNoneIsHeldAsNothingAndNeverClosed) {
    {
        unique_counted invalid(-1);
        EXPECT_FALSE(invalid);
        EXPECT_EQ(invalid.get(), 0);
        unique_counted empty;
        empty.reset();
        *empty.put() = -1;  // a call that failed and wrote its own "none"
        EXPECT_FALSE(empty);
    }
    EXPECT_TRUE(g_closes.empty());
}

TEST_F(Owner, CopiesOfACountedResourceShareItAndEachLetsGoOnce) {
    g_refs[5] = 1;
    {
        auto first = shared_counted::attach(5);  // takes the caller's reference
        shared_counted second = first;
        EXPECT_EQ(g_refs[5], 2);
        auto third = shared_counted::share(5);  // someone else's, shared
        EXPECT_EQ(g_refs[5], 3);
        second = third;  // 5 shared again, the old one let go
        EXPECT_EQ(g_refs[5], 3);
        shared_counted none = shared_counted::share(0);
        EXPECT_FALSE(none);
    }
    EXPECT_EQ(g_refs[5], 0);
    EXPECT_EQ(g_closes[5], 4);  // three owners at the end, and the one the assignment let go
    EXPECT_EQ(g_closes.count(0), 0u);
}

}  // namespace
