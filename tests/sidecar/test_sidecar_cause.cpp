/* Why a sidecar could not be written, in the user's words: a full disk, a
 * read-only one and a folder the user may not write, each made for real on
 * a small disk; the old sidecar is left whole every time. */
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "sidecar_test_util.h"
#include "small_disk.h"

TEST(SidecarCause, TheCauseOfAFailedWriteIsToldInWordsAndTheOldSidecarStays)
{
    LogCapture log;
    SmallDisk disk("sidecar-cause", 256);
    if (!disk.ok()) GTEST_SKIP() << disk.why();
    const std::string photo = disk.path() + "/IMG_0001.CR3";
    ASSERT_EQ(sidecar_write_edit(photo.c_str(), new_edit(0.5f).get()), SIDECAR_OK);
    const std::string before = test_read_file(sidecar_file(photo));
    ASSERT_FALSE(before.empty());

    ASSERT_TRUE(disk.fill());
    int rc = sidecar_write_edit(photo.c_str(), new_edit(1.5f).get());
    EXPECT_EQ(rc, SIDECAR_ERR_IO);
    EXPECT_STREQ(sidecar_cause(rc), "the disk is full");
    EXPECT_TRUE(log.has_message("cannot write " + sidecar_file(photo) + ": the disk is full")) << log.text();
    EXPECT_EQ(test_read_file(sidecar_file(photo)), before);
    ASSERT_TRUE(disk.make_room());

    ASSERT_TRUE(disk.set_read_only(true));
    rc = sidecar_write_edit(photo.c_str(), new_edit(2.5f).get());
    EXPECT_EQ(rc, SIDECAR_ERR_IO);
    EXPECT_STREQ(sidecar_cause(rc), "read-only file system");
    EXPECT_EQ(test_read_file(sidecar_file(photo)), before);
    ASSERT_TRUE(disk.set_read_only(false));

    /* a folder of root's that another user may read but not write */
    ASSERT_EQ(chmod(disk.path().c_str(), 0755), 0);
    std::string said, why;
    ASSERT_TRUE(as_nobody(
        [&] {
            int code = sidecar_write_edit(photo.c_str(), new_edit(3.5f).get());
            return std::to_string(code) + " " + sidecar_cause(code);
        },
        &said, &why))
        << why;
    EXPECT_EQ(said, "3 permission denied");
    EXPECT_EQ(test_read_file(sidecar_file(photo)), before);

    /* a code that is not about the disk keeps its own text */
    EXPECT_STREQ(sidecar_cause(SIDECAR_ERR_NEWER), "the sidecar was written by a newer version of this program");
    EXPECT_STREQ(sidecar_cause(SIDECAR_OK), "no error");
}
