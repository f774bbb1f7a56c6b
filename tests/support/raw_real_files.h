/* Real camera files for the tests (the RAW decoder, the export): the Canon
 * PowerShot S40 CRW of the shared data, and the Canon EOS 30D CR2 that Debian's
 * rawtran-doc package ships, fetched once with "apt-get download" and
 * unpacked with "dpkg-deb -x" into raw_cache/ of the build tree's tests
 * folder (wherever the test runs from), then reused. Test processes running at once
 * take turns through a lock file; a failed fetch is remembered for ten
 * minutes. */
#ifndef RAW_REAL_FILES_H
#define RAW_REAL_FILES_H

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>

#include "app/velt_paths.h"
#include "test_support.h"

/* Allegro's system, which camera profile lookups (standard paths) and
 * memory bitmaps need; the image add-on for previews. Idempotent. */
inline bool raw_test_allegro()
{
    al_set_app_name(VELT_APP_NAME);
    return al_init() && al_init_image_addon();
}

inline std::string real_crw_path()
{
    return std::string(VELT_SHARED_DATA_DIR) + "/raw/canon-powershot-s40.crw";
}

/* Runs argv in folder dir with standard output and error on the null
 * device; true when it exits with 0. */
inline bool real_files_run_in(const std::string &dir, const std::vector<const char *> &argv)
{
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return false;
    const int pid = test_spawn(std::vector<std::string>(argv.begin(), argv.end()), null, null, null, dir);
    close(null);
    return test_wait_exit(pid) == 0;
}

/* The EOS 30D CR2's path, or "" with why in *reason. */
inline std::string real_cr2_path(std::string *reason)
{
    std::string cache = std::string(VELT_TEST_FETCH_DIR) + "/raw_cache";
    std::string target = cache + "/IMG_5952.CR2";
    mkdir(cache.c_str(), 0755);
    int lock = open((cache + "/lock").c_str(), O_RDWR | O_CREAT, 0644);
    if (lock >= 0) flock(lock, LOCK_EX);
    /* A fetch that failed in the last ten minutes is not tried again, so a
     * run without the archive skips at once instead of waiting each time. */
    std::string failed_mark = cache + "/unreachable";
    struct stat mark;
    bool failed_recently = stat(failed_mark.c_str(), &mark) == 0 && time(NULL) - mark.st_mtime < 600;
    if (!test_exists(target) && !failed_recently) {
        std::string work = cache + "/fetch-" + std::to_string(getpid());
        mkdir(work.c_str(), 0755);
        bool fetched = real_files_run_in(work, {"apt-get", "download", "rawtran-doc"});
        std::string deb;
        for (const std::string &name : test_list_dir(work))
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".deb") == 0) deb = work + "/" + name;
        if (fetched && !deb.empty() && real_files_run_in(work, {"dpkg-deb", "-x", deb.c_str(), "x"}))
            rename((work + "/x/usr/share/doc/rawtran/IMG_5952.CR2").c_str(), target.c_str());
        real_files_run_in(cache, {"rm", "-rf", "--", work.c_str()});
        if (!test_exists(target)) test_write_file(failed_mark, "");
    }
    if (lock >= 0) close(lock);
    if (!test_exists(target)) {
        *reason = "the Canon EOS 30D CR2 of Debian's rawtran-doc package could not be fetched "
                  "(apt-get download rawtran-doc failed: is the package archive reachable?)";
        return "";
    }
    return target;
}

#endif
