/* The words a photograph that cannot be opened is refused with, as the
 * loupe's title, the status line and the grid's cell give them: an empty
 * file, one cut short, one that is not there, and one the user may not
 * read (the test drops root's rights for that, CI running as root). */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pipe/pipe_image.h"
#include "raw/img_open.h"
#include "raw/raw.h"
#include "raw/raw_preview.h"
#include "raw_real_files.h"
#include "test_support.h"

namespace {

class FailedOpens : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(raw_test_allegro()); }
};

/* The message img_open_preview gives for path ("" when it opened). */
std::string open_message(const std::string &path)
{
    PIPE_IMAGE *base = nullptr;
    char error[256] = "unset";
    RAW_IMAGE *raw = img_open_preview(path.c_str(), &base, error, sizeof error);
    if (raw) {
        raw_image_free(&raw);
        pipe_image_free(&base);
        return "";
    }
    return error;
}

} // namespace

TEST_F(FailedOpens, EmptyCutAndMissingFilesSayWhy)
{
    const std::string dir = test_make_dir("failed-opens");
    const std::string jpeg = test_read_file(std::string(VELT_SHARED_DATA_DIR) + "/jpeg/nikon-d90.jpg");
    ASSERT_GT(jpeg.size(), 100000u);
    ASSERT_TRUE(test_write_file(dir + "/empty.jpg", ""));
    ASSERT_TRUE(test_write_file(dir + "/x.CR2", ""));
    ASSERT_TRUE(test_write_file(dir + "/cut.jpg", jpeg.substr(0, 1000)));
    struct Case {
        const char *name, *message;
    } cases[] = {
        {"empty.jpg", "empty.jpg: the file is empty"},
        {"x.CR2", "x.CR2: the file is empty"},
        {"cut.jpg", "cut.jpg: the file is damaged or incomplete"},
        /* a file that is not there says only that it cannot be read */
        {"missing.jpg", "missing.jpg: the file could not be read"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(open_message(dir + "/" + c.name), c.message);
        /* the binned opener of the thumbnails says the same */
        PIPE_IMAGE *base = nullptr;
        char error[256] = "";
        EXPECT_EQ(img_open_binned((dir + "/" + c.name).c_str(), 256, &base, error, sizeof error), nullptr);
        EXPECT_STREQ(error, c.message);
    }
    /* the embedded-preview reader refuses them with the codes the
     * thumbnail job words the same way */
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name;
        int code = 0;
        EXPECT_EQ(raw_thumb_load(path.c_str(), 128, &code), nullptr);
        const std::string said = std::string(c.name) + ": " +
                                 img_failure_reason(path.c_str(), code == RAW_ERR_READ, raw_open_strerror(code));
        EXPECT_EQ(said, c.message);
    }
}

/* As a user who may not read the file: the test drops root's rights in a
 * child (CI runs as root, who may read anything), or chmods the file when
 * it runs as a user already. The control file beside it may be read. */
TEST_F(FailedOpens, AFileThatMayNotBeReadSaysPermissionDenied)
{
    char folder[] = "/tmp/velt-denied-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    ASSERT_EQ(chmod(folder, 0755), 0);
    const std::string dir = folder;
    const std::string jpeg = test_read_file(std::string(VELT_SHARED_DATA_DIR) + "/jpeg/nikon-d90.jpg");
    const std::string crw = test_read_file(real_crw_path());
    const std::string locked_jpeg = dir + "/locked.jpg", locked_raw = dir + "/locked.CR2", open = dir + "/open.jpg";
    ASSERT_TRUE(test_write_file(locked_jpeg, jpeg));
    ASSERT_TRUE(test_write_file(locked_raw, crw));
    ASSERT_TRUE(test_write_file(open, jpeg));
    ASSERT_EQ(chmod(locked_jpeg.c_str(), 0600), 0);
    ASSERT_EQ(chmod(locked_raw.c_str(), 0600), 0);
    ASSERT_EQ(chmod(open.c_str(), 0644), 0);
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(locked_jpeg.c_str(), 0), 0);
        ASSERT_EQ(chmod(locked_raw.c_str(), 0), 0);
    }

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        /* only what fails at once runs here: a fork keeps no worker */
        std::string said = open_message(locked_jpeg) + "\n" + open_message(locked_raw) + "\n" +
                           img_failure_reason(open.c_str(), 1, "the file could not be read") + "\n";
        _exit(write(fds[1], said.data(), said.size()) == (ssize_t)said.size() ? 0 : 4);
    }
    close(fds[1]);
    std::string said;
    char buffer[512];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) said.append(buffer, (size_t)n);
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the child could not become user 65534";
    EXPECT_EQ(said, "locked.jpg: permission denied\nlocked.CR2: permission denied\n"
                    "the file is damaged or incomplete\n");
    chmod(locked_jpeg.c_str(), 0600);
    chmod(locked_raw.c_str(), 0600);
    for (const std::string &f : {locked_jpeg, locked_raw, open}) unlink(f.c_str());
    rmdir(folder);
}
