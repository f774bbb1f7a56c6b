/* The OpenCL kernel cache the test processes share: PoCL compiles into a
 * folder of the build, and two processes compiling the same program into
 * an empty cache at once can make PoCL abort inside its build step. A test
 * that starts a device holds the cache's lock while it runs, so the
 * processes that CTest runs side by side take the device one at a time. */
#ifndef VELT_POCL_CACHE_LOCK_H
#define VELT_POCL_CACHE_LOCK_H

#include <string>

class PoclCacheLock {
public:
    /* Makes the folder, points POCL_CACHE_DIR at it (for this process and
     * the programs it starts) and waits for the folder's lock. */
    explicit PoclCacheLock(const std::string &folder);
    ~PoclCacheLock();
    PoclCacheLock(const PoclCacheLock &) = delete;
    PoclCacheLock &operator=(const PoclCacheLock &) = delete;

private:
    int fd_ = -1;
};

#endif
