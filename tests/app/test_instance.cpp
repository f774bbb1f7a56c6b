/* One program per user: the lock of the settings folder as other processes
 * see it (the flock tool and children of the test), a holder that dies
 * without a word, a program started from the holder, and a settings folder
 * where no lock file can be made. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/app_instance.h"
#include "app/velt_paths.h"
#include "display_test.h"
#include "small_disk.h"
#include "test_support.h"

namespace {

class Instance : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        al_set_app_name(VELT_APP_NAME);
        ASSERT_TRUE(al_init());
    }
    void TearDown() override { app_instance_unlock(); }
    static std::string lock_file() { return test_home() + "/.config/veltrano/" APP_INSTANCE_FILE; }
    /* What the flock tool finds: 0 when it could take the lock at once, 1
     * when someone holds it. */
    static int flock_tool()
    {
        return display_run({"flock", "--nonblock", "--conflict-exit-code", "1", lock_file(), "true"});
    }
    /* The answer of app_instance_lock in a new child process. */
    static int in_child()
    {
        pid_t pid = fork();
        if (pid == 0) {
            app_instance_unlock(); /* the parent's descriptor is not the child's lock */
            _exit(app_instance_lock(nullptr, 0) + 10);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) - 10 : -100;
    }
};

} // namespace

TEST_F(Instance, TheLockIsHeldUntilLetGoAndSeenByOtherProcesses)
{
    char folder[4096];
    ASSERT_EQ(settings_path(folder, sizeof folder, NULL), 0);
    EXPECT_EQ(flock_tool(), 0) << "nobody holds it yet";
    char why[256] = "x";
    ASSERT_EQ(app_instance_lock(why, sizeof why), APP_INSTANCE_TAKEN);
    EXPECT_STREQ(why, "");
    EXPECT_TRUE(test_exists(lock_file()));
    EXPECT_EQ(test_read_file(lock_file()), "") << "nothing is written into it";
    EXPECT_EQ(app_instance_lock(nullptr, 0), APP_INSTANCE_TAKEN) << "this process holds it already";
    EXPECT_EQ(flock_tool(), 1);
    EXPECT_EQ(in_child(), APP_INSTANCE_BUSY);
    app_instance_unlock();
    EXPECT_EQ(flock_tool(), 0);
    EXPECT_EQ(in_child(), APP_INSTANCE_TAKEN);
}

TEST_F(Instance, AHolderKilledWithoutAWordLeavesTheLockFree)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        close(ready[0]);
        char byte = app_instance_lock(nullptr, 0) == APP_INSTANCE_TAKEN ? 'y' : 'n';
        if (write(ready[1], &byte, 1) != 1) _exit(2);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    ASSERT_EQ(byte, 'y');
    EXPECT_EQ(app_instance_lock(nullptr, 0), APP_INSTANCE_BUSY);
    kill(holder, SIGKILL);
    int status = 0;
    waitpid(holder, &status, 0);
    EXPECT_EQ(app_instance_lock(nullptr, 0), APP_INSTANCE_TAKEN) << "the kernel let it go with the process";
}

TEST_F(Instance, AProgramStartedByTheHolderDoesNotKeepTheLock)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        close(ready[0]);
        if (app_instance_lock(nullptr, 0) != APP_INSTANCE_TAKEN) _exit(2);
        /* an outside program the holder starts, as it starts an editor; the
         * pipe closes in it when it has become that program */
        int started[2];
        if (pipe2(started, O_CLOEXEC) != 0) _exit(2);
        pid_t editor = fork();
        if (editor == 0) {
            execlp("sleep", "sleep", "60", (char *)nullptr);
            _exit(127);
        }
        close(started[1]);
        char byte;
        while (read(started[0], &byte, 1) > 0) {
        }
        if (write(ready[1], &editor, sizeof editor) != (ssize_t)sizeof editor) _exit(2);
        _exit(0); /* the holder ends; the program it started runs on */
    }
    close(ready[1]);
    pid_t editor = -1;
    ASSERT_EQ(read(ready[0], &editor, sizeof editor), (ssize_t)sizeof editor);
    close(ready[0]);
    int status = 0;
    waitpid(holder, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(kill(editor, 0), 0) << "the started program still runs";
    EXPECT_EQ(app_instance_lock(nullptr, 0), APP_INSTANCE_TAKEN);
    kill(editor, SIGKILL);
}

TEST_F(Instance, WhereNoLockFileCanBeMadeTheReasonIsGiven)
{
    const std::string config = getenv("XDG_CONFIG_HOME");
    setenv("XDG_CONFIG_HOME", "/proc/no-such-folder", 1);
    char why[256];
    EXPECT_EQ(app_instance_lock(why, sizeof why), APP_INSTANCE_FAILED);
    EXPECT_STREQ(why, "/proc/no-such-folder/veltrano/" APP_INSTANCE_FILE ": the folder or file is not there");
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
}

/* A settings folder on a read-only disk with no lock file in it: the
 * reason is the disk, not a missing file; with the file there, the lock is
 * held all the same (it needs no write access). */
TEST_F(Instance, OnAReadOnlyDiskWithoutALockFileTheReasonIsTheDisk)
{
    SmallDisk disk("instance-read-only");
    if (!disk.ok()) GTEST_SKIP() << disk.why();
    ASSERT_EQ(mkdir((disk.path() + "/veltrano").c_str(), 0700), 0);
    ASSERT_TRUE(disk.set_read_only(true));
    const std::string config = getenv("XDG_CONFIG_HOME");
    setenv("XDG_CONFIG_HOME", disk.path().c_str(), 1);
    char why[512];
    EXPECT_EQ(app_instance_lock(why, sizeof why), APP_INSTANCE_FAILED);
    EXPECT_EQ(std::string(why), disk.path() + "/veltrano/" APP_INSTANCE_FILE ": read-only file system");

    ASSERT_TRUE(disk.set_read_only(false));
    ASSERT_TRUE(test_write_file(disk.path() + "/veltrano/" APP_INSTANCE_FILE, ""));
    ASSERT_TRUE(disk.set_read_only(true));
    EXPECT_EQ(app_instance_lock(why, sizeof why), APP_INSTANCE_TAKEN) << why;
    app_instance_unlock();
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
}

/* Whatever stands at the lock file's place that is not a plain file is
 * never taken for the lock: a link (pointing nowhere, or at a file) is not
 * followed, so the lock never lands elsewhere and a second program is not
 * let in; the reason names what is there. */
TEST_F(Instance, ALinkOrAnythingButAPlainFileAtTheLocksPlaceIsRefusedByName)
{
    char folder[4096];
    ASSERT_EQ(settings_path(folder, sizeof folder, NULL), 0);
    const std::string lock = lock_file(), elsewhere = test_make_dir("instance-elsewhere") + "/target";
    const std::string link_reason = lock + " is a symbolic link, not a lock file; the lock is never taken through "
                                           "a link, so remove it and start again";
    struct Case {
        const char *what;
        std::function<bool()> make;
        std::string why;
    } cases[] = {
        {"a dangling link", [&] { return symlink(elsewhere.c_str(), lock.c_str()) == 0; }, link_reason},
        {"a link to a file",
         [&] { return test_write_file(elsewhere, "") && symlink(elsewhere.c_str(), lock.c_str()) == 0; }, link_reason},
        {"a folder", [&] { return mkdir(lock.c_str(), 0700) == 0; }, lock + " is not a plain file; remove it and start again"},
        {"a named pipe", [&] { return mkfifo(lock.c_str(), 0600) == 0; },
         lock + " is not a plain file; remove it and start again"},
    };
    for (const Case &c : cases) {
        unlink(elsewhere.c_str());
        unlink(lock.c_str()); /* an earlier test's plain lock file */
        ASSERT_TRUE(c.make()) << c.what;
        char why[512];
        EXPECT_EQ(app_instance_lock(why, sizeof why), APP_INSTANCE_FAILED) << c.what;
        EXPECT_EQ(std::string(why), c.why) << c.what;
        EXPECT_EQ(in_child(), APP_INSTANCE_FAILED) << c.what << ": a second process is refused as well";
        if (std::string(c.what) == "a dangling link") {
            EXPECT_FALSE(test_exists(elsewhere)) << "nothing made through it";
        }
        if (std::string(c.what) == "a folder")
            rmdir(lock.c_str());
        else
            unlink(lock.c_str());
    }
    unlink(elsewhere.c_str());
    EXPECT_EQ(app_instance_lock(nullptr, 0), APP_INSTANCE_TAKEN) << "a plain file is made again once the place is free";
}
