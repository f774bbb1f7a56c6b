/* Memory running short for the frames of an HDR merge: the preview's
 * frames and the full merge's say that memory ran out, not that a frame
 * could not be read as a RAW file, and the same frames are read once
 * memory is there again. Memory is made short by the room the program
 * keeps under a bound on its addresses, which refuses the frames' sensor
 * data and planes. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <string>
#include <unistd.h>

#include "app/velt_jobs_int.h"
#include "hdr/hdr.h"
#include "q_log.h"
#include "q_room.h"
#include "test_support.h"

TEST(HdrFramesShortOfMemory, ThePreviewAndTheMergeSayMemoryRanShort)
{
    ASSERT_TRUE(al_init()); /* the develop reads Allegro's paths */
    const std::string crw = std::string(VELT_SHARED_DATA_DIR) + "/raw/canon-powershot-s40.crw";
    const std::string dir = test_make_dir("hdr-short");
    const std::string one = dir + "/a-1.crw", two = dir + "/a-2.crw";
    ASSERT_TRUE(test_write_file(one, test_read_file(crw)));
    ASSERT_TRUE(test_write_file(two, test_read_file(crw)));
    const char *paths[2] = {one.c_str(), two.c_str()};
    const int64_t MB = 1 << 20;
    LogCapture log(LOG_ERR);
    _q_room_set(1000 * MB, 999 * MB);
    for (int corrections : {0, 1}) {
        SCOPED_TRACE(corrections);
        const int code = hdr_kept_load(paths, 2, corrections, 0);
        EXPECT_EQ(code, HDR_ERR_MEMORY) << hdr_merge_strerror(code);
    }
    char out[1024] = "";
    const int merged = hdr_merge_files(paths, 2, 0, nullptr, nullptr, out, sizeof out);
    EXPECT_EQ(merged, HDR_ERR_MEMORY) << hdr_merge_strerror(merged);
    EXPECT_STREQ(hdr_merge_strerror(HDR_ERR_MEMORY), "the merge ran out of memory or a stage failed");
    _q_room_set(-1, -1);
    EXPECT_EQ(hdr_kept_load(paths, 2, 0, 0), 0) << "with memory there the frames are read";
    jobs_hdr_kept_release();
}
