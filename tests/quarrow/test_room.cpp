/* The room kept under a bound on the process's addresses for the
 * libraries the program does not allocate for (the drawing driver wrote
 * through a null pointer once the program's own pictures had taken the
 * last byte): a large block is taken only while 256 MB of the bound stay
 * free after it, counting the blocks other threads are allocating; small
 * blocks and a process without a bound are never weighed. */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include "q_room.h"
#include "test_support.h"

namespace {

const int64_t MB = 1 << 20;

struct RoomStandIns {
    RoomStandIns(int64_t bound, int64_t mapped) { _q_room_set(bound, mapped); }
    ~RoomStandIns() { _q_room_set(-1, -1); }
};

} // namespace

TEST(Room, ALargeBlockIsTakenOnlyWhileTheKeptRoomStaysFree)
{
    const struct {
        int64_t bound, mapped;
        size_t bytes;
        int taken;
    } cases[] = {
        {0, 900 * MB, 32 * MB, 1},                  /* no bound */
        {1000 * MB, 712 * MB, 32 * MB, 1},          /* 256 MB left after it */
        {1000 * MB, 712 * MB, 32 * MB + 1, 0},      /* a byte less */
        {1000 * MB, 990 * MB, Q_ROOM_LARGE - 1, 1}, /* small: never weighed */
        {1000 * MB, 990 * MB, Q_ROOM_LARGE, 0},
        {200 * MB, 10 * MB, 2 * MB, 0},             /* a bound below the room kept */
        {8000 * MB, 1000 * MB, 6000 * MB, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.bound / MB) + " MB bound, " + std::to_string(c.mapped / MB) + " MB mapped, " +
                     std::to_string(c.bytes) + " bytes");
        RoomStandIns room(c.bound, c.mapped);
        errno = 0;
        const int taken = q_room_take(c.bytes);
        EXPECT_EQ(taken, c.taken);
        if (taken) q_room_give(c.bytes);
        else EXPECT_EQ(errno, ENOMEM);
        if (c.bytes > 64 * MB) continue;
        void *p = q_room_calloc(1, c.bytes);
        EXPECT_EQ(p != nullptr, c.taken == 1);
        free(p);
    }
}

TEST(Room, BlocksOtherThreadsAreAllocatingCountUntilGivenBack)
{
    RoomStandIns room(1000 * MB, 500 * MB);
    ASSERT_EQ(q_room_take(200 * MB), 1); /* 300 MB left while it is made */
    EXPECT_EQ(q_room_take(100 * MB), 0);
    EXPECT_EQ(q_room_take(44 * MB), 1);
    q_room_give(44 * MB);
    q_room_give(200 * MB);
    EXPECT_EQ(q_room_take(244 * MB), 1) << "what was given back is free again";
    q_room_give(244 * MB);
}
