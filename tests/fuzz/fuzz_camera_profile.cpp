/* libFuzzer entry point for the camera-profile reader: the input is a
 * ".velt-camera" file. The test build replays its corpus (replay_main.cpp);
 * to fuzz, with clang:
 *   clang++ -std=c++20 -g -fsanitize=fuzzer,address,undefined -I src -I quarrow-library/src \
 *     $(pkg-config --cflags libcjson) tests/fuzz/fuzz_camera_profile.cpp \
 *     src/camera/camera_profile.cpp src/camera/camera_profile_file.cpp src/raw/raw_image.cpp \
 *     quarrow-library/src/q_files.cpp quarrow-library/src/q_list.cpp quarrow-library/src/q_log.cpp \
 *     $(pkg-config --libs libcjson)
 * Each input is written to one private temporary file and read; a profile
 * that reads is converted to a camera-to-sRGB matrix and written back. */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "camera/camera_profile.h"

static std::string fuzz_temp(const char *tag)
{
    const char *tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/velt-fuzz-" + tag + "-XXXXXX";
    int fd = mkstemp(templ.data());
    if (fd >= 0) close(fd);
    return templ;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::string input = fuzz_temp("camera");
    static std::string output = fuzz_temp("camera-out");
    static CAMERA_PROFILE *p = (CAMERA_PROFILE *)calloc(1, sizeof(CAMERA_PROFILE));
    FILE *f = fopen(input.c_str(), "wb");
    if (!f || !p) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    camera_profile_clear(p);
    if (camera_profile_read(input.c_str(), p) == CAMERA_PROFILE_OK) {
        float rgb_cam[3][4];
        camera_profile_rgb_cam(p->xyz_cam, rgb_cam);
        camera_profile_write(p, output.c_str());
    }
    return 0;
}
