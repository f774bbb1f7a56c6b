/* The interactive run's later acceleration choice when its thread cannot
 * be made: the processor stays and the log says so. */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

#include "accel/accel.h"
#include "app/app_accel.h"
#include "q_log.h"
#include "test_support.h"

/* The process's addresses bounded to what it has mapped and a megabyte
 * (too little for a thread's stack, which the system reserves whole), as
 * when memory runs short: the choice's thread cannot be made, and the
 * choice says so and leaves the processor in use, where Allegro's thread
 * stopped the program. */
TEST(AppAccel, AChoiceWhoseThreadCannotBeMadeLeavesTheProcessor)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            log_set_level(LOG_ERR);
            app_accel_start(ACCEL_MODE_AUTO, 0, 1);
            const int pending = app_accel_pending();
            if (!test_bound_addresses(1024)) _exit(4);
            const int started = app_accel_choose_later();
            _exit(pending == 1 && started == -1 && !app_accel_choosing() && accel_backend() == 0 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "acceleration: cannot start the automatic choice, staying on the processor");
}
