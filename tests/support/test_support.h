/* Shared test helpers: a private home for every test program, log capture
 * and small file utilities. */
#ifndef VELT_TEST_SUPPORT_H
#define VELT_TEST_SUPPORT_H

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

/* The temporary folder that HOME and the XDG folders point into for this
 * test program (made at start, removed at exit). */
const std::string &test_home(void);

/* A fresh empty folder under the test home, removed with it. */
std::string test_make_dir(const std::string &name);

/* Writes bytes to a file; false on failure. */
bool test_write_file(const std::string &path, const std::string &bytes);
/* Reads a whole file; empty when it cannot be read. */
std::string test_read_file(const std::string &path);
bool test_exists(const std::string &path);
/* Waits until the file system's clock for change times, which goes by
 * ticks of a few milliseconds, has moved past the change time of the file
 * at path (by writing a file beside it until that one's is later): a
 * file put at path from then on has a change time of its own. False when
 * path cannot be read or the clock does not move. */
bool test_wait_past_change_time(const std::string &path);
/* Names in a folder, sorted, without "." and "..". */
std::vector<std::string> test_list_dir(const std::string &path);

/* Starts argv without a shell (argv[0] searched on PATH when it holds no
 * slash) through posix_spawn, whose child shares the test's memory until it
 * runs the program: a fork would first copy the page tables of the test
 * process, which the sanitizers make large, at every run. The child's
 * standard input, output and error are the descriptors given (-1: the
 * test's own), it starts in folder ("" the test's working folder), with
 * the test's environment and the variables of set_env ("NAME=value")
 * replacing theirs. Its process id, or -1 when it could not start. */
int test_spawn(const std::vector<std::string> &argv, int in, int out, int err, const std::string &folder = "",
               const std::vector<std::string> &set_env = {});
/* Waits for a child of test_spawn: its exit code, -1 when a signal ended it
 * or it could not be waited for. */
int test_wait_exit(int pid);

/* While it lives, every allocation Allegro asks for fails (the test hook of
 * the program's allocator for Allegro, pipe_bitmap), as when memory runs
 * out: the first of them is lent the allocator's spare block, as in the
 * program. */
class AllegroCannotAllocate {
public:
    AllegroCannotAllocate();
    ~AllegroCannotAllocate();
    AllegroCannotAllocate(const AllegroCannotAllocate &) = delete;
    AllegroCannotAllocate &operator=(const AllegroCannotAllocate &) = delete;
};

/* Runs fn on a thread of its own whose stack holds bytes (its thread's
 * own records taken from their top, as the system takes them), with a
 * megabyte below it that may not be touched: a frame larger than what is
 * left stops the process with a segmentation fault, as a main thread's
 * stack that cannot grow when memory runs short does. For a death test's
 * statement. False when the thread could not be made. */
bool test_run_on_stack(size_t bytes, const std::function<void()> &fn);

/* Runs fn on the calling thread (its target bitmap, its display) while a
 * watchdog waits up to seconds for it to return, so that a call that never
 * returns (a loop that never ends) fails the test instead of holding the
 * run until its time limit: the watchdog says what did not return (what)
 * as a failure and ends the test program at once with status 1. */
void test_returns_within(double seconds, const std::string &what, const std::function<void()> &fn);

/* Bounds this process's addresses (as `ulimit -v` does) to what it has
 * mapped now plus spare_kb kilobytes, so that the next large allocations
 * fail. Under AddressSanitizer its list of modules is made first, while
 * there is room for its report of a failure. For a death test's statement:
 * the bound cannot be lifted. False when it could not be set. */
bool test_bound_addresses(long spare_kb);

/* The kilobytes of addresses the process has mapped now, 0 when unknown. */
long test_mapped_kb();

/* Bytes of the heap in use by the program now (the sanitizer's allocator
 * count under a sanitizer, else glibc's): the difference over a loop of
 * allocations is what each one costs. */
size_t test_heap_in_use(void);

/* Captures what the logger writes while it lives: sets the level (7 by
 * default) and points the log stream at a memory buffer. */
class LogCapture {
public:
    explicit LogCapture(int level = 7);
    ~LogCapture();
    /* Everything written so far, without colour escapes. */
    std::string text();
    /* True when some line's message (the part after the header) equals msg. */
    bool has_message(const std::string &msg);
    void clear();

private:
    char *buffer_ = nullptr;
    size_t size_ = 0;
    FILE *stream_ = nullptr;
};

#endif
