/* The shared kernel cache's lock; see pocl_cache.h. */
#include "pocl_cache.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>

PoclCacheLock::PoclCacheLock(const std::string &folder)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    setenv("POCL_CACHE_DIR", folder.c_str(), 1);
    fd_ = open((folder + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) return; /* no lock: the run goes on unguarded */
    while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
}

PoclCacheLock::~PoclCacheLock()
{
    if (fd_ >= 0) close(fd_); /* closing drops the lock */
}
