/* What the RAW decoder reads: the file that was checked and opened, never
 * its name again. A photograph swapped for a named pipe between the check
 * and the decoder's read (a rename, as another program's rename loop does)
 * is still read as the photograph by every way the workers open a RAW
 * (the develop, the index's facts, the colour facts, the thumbnail and the
 * EXIF reader), and no worker waits on the pipe. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "dng_writer.h"
#include "raw/raw.h"
#include "raw/raw_exif.h"
#include "raw/raw_image.h"
#include "raw/raw_info.h"
#include "raw/raw_int.h"
#include "raw/raw_preview.h"
#include "raw_real_files.h"
#include "test_support.h"

namespace {

/* Puts a named pipe in the photograph's place, once, when the decoder's
 * input has been checked and opened. */
struct PipeSwap {
    std::string path;
    int swaps = 0;
};

void swap_in_a_pipe(const char *path, void *user)
{
    PipeSwap *swap = (PipeSwap *)user;
    if (swap->swaps++ > 0 || swap->path != path) return;
    const std::string fifo = swap->path + ".fifo";
    if (mkfifo(fifo.c_str(), 0600) != 0 || rename(fifo.c_str(), path) != 0) swap->swaps = -100;
}

/* Clears the hook whatever the test's end. */
struct HookGuard {
    ~HookGuard() { _raw_libraw_set_open_hook(nullptr, nullptr); }
};

} // namespace

TEST(RawInput, TheDecoderReadsTheFileThatWasCheckedNotWhatTheNameBecame)
{
    ASSERT_TRUE(raw_test_allegro());
    TEST_DNG desc;
    desc.width = 96;
    desc.height = 64;
    desc.artist = "Ada Lovelace";
    desc.preview_width = 48;
    desc.preview_height = 32;
    const std::string dng = test_dng_build(desc);
    const std::string dir = test_make_dir("raw-input");

    struct Case {
        const char *what;
        std::function<std::string(const std::string &)> read; /* what it read, in words */
        std::string want;
    } cases[] = {
        {"the develop's open",
         [](const std::string &p) {
             int code = -1;
             RAW_IMAGE *img = raw_open(p.c_str(), &code);
             std::string said = img ? std::to_string(img->width) + "x" + std::to_string(img->height) + " " + img->make
                                    : "code " + std::to_string(code);
             raw_image_free(&img);
             return said;
         },
         "96x64 Veltrano"},
        {"the index's facts",
         [](const std::string &p) {
             RAW_INFO info;
             const int rc = raw_read_info(p.c_str(), &info);
             return rc ? "code " + std::to_string(rc)
                       : std::to_string(info.width) + "x" + std::to_string(info.height) + " " + info.model;
         },
         "96x64 Test Body"},
        {"the colour facts",
         [](const std::string &p) {
             float mul[4], xyz[9];
             const int rc = raw_read_colour(p.c_str(), mul, xyz);
             return rc ? "code " + std::to_string(rc) : std::string(mul[0] > mul[1] ? "as shot" : "none");
         },
         "as shot"},
        {"the thumbnail",
         [](const std::string &p) {
             int code = -1;
             ALLEGRO_BITMAP *b = raw_thumb_load(p.c_str(), 100, &code);
             std::string said = b ? std::to_string(al_get_bitmap_width(b)) + "x" + std::to_string(al_get_bitmap_height(b))
                                  : "code " + std::to_string(code);
             if (b) al_destroy_bitmap(b);
             return said;
         },
         "48x32"},
        {"the EXIF reader",
         [](const std::string &p) {
             EXIF_INFO info;
             const int rc = raw_exif_read(p.c_str(), &info);
             std::string said = rc ? "code " + std::to_string(rc) : std::string(info.artist);
             raw_exif_free(&info);
             return said;
         },
         "Ada Lovelace"},
    };
    HookGuard guard;
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PipeSwap swap;
        swap.path = dir + "/photo-" + std::to_string(n++) + ".dng";
        ASSERT_TRUE(test_write_file(swap.path, dng));
        _raw_libraw_set_open_hook(swap_in_a_pipe, &swap);
        std::atomic<bool> done{false};
        std::string said;
        std::thread worker([&] {
            said = c.read(swap.path);
            done = true;
        });
        /* a worker held by the pipe is let go by a writer opening it, so
         * that the test ends either way */
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const bool held = !done;
        for (int tries = 0; !done && tries < 500; tries++) {
            const int fd = open(swap.path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        worker.join();
        _raw_libraw_set_open_hook(nullptr, nullptr);
        EXPECT_EQ(swap.swaps >= 1, true) << "the pipe was not put in place";
        struct stat st;
        ASSERT_EQ(lstat(swap.path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "a named pipe stands in the photograph's place";
        EXPECT_FALSE(held) << "the worker waited on the named pipe";
        EXPECT_EQ(said, c.want);
    }
}
