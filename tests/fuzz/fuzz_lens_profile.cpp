/* libFuzzer entry point for the lens-profile reader: the input is a ".velt-
 * lens" file. The test build replays its corpus (replay_main.cpp); to fuzz,
 * with clang (from the repository root):
 *   clang++ -std=c++20 -g -fsanitize=fuzzer,address,undefined -D_GNU_SOURCE \
 *     $(pkg-config --cflags allegro-5 libcjson) -I quarrow-library/src -I src \
 *     tests/fuzz/fuzz_lens_profile.cpp src/lens/lens_profile.cpp src/app/velt_paths.cpp \
 *     src/platform/platform.cpp src/raw/raw_image.cpp src/edit/edit_subrecords.cpp src/edit/edit_sanitise.cpp \
 *     quarrow-library/src/q_files.cpp quarrow-library/src/q_list.cpp quarrow-library/src/q_log.cpp \
 *     $(pkg-config --libs allegro-5 libcjson) -lX11
 * HOME and the XDG folders point at a private temporary folder; each input
 * is written as the profile "fuzz" and loaded. A profile that loads with
 * finite values is saved and loaded again, which must give the same
 * record. */
#include <allegro5/allegro.h>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/velt_paths.h"
#include "lens/lens.h"

static int fuzz_setup(void)
{
    const char *tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/velt-fuzz-lens-XXXXXX";
    if (!mkdtemp(templ.data())) return 0;
    setenv("HOME", templ.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (templ + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (templ + "/.local/share").c_str(), 1);
    al_set_app_name(VELT_APP_NAME);
    return al_init() ? 1 : 0;
}

static int all_finite(const LENS_PROFILE *p)
{
    const float *v[] = {&p->focal_min, &p->focal_max, &p->aperture_min, &p->aperture_max};
    for (const float *f : v)
        if (!std::isfinite(*f)) return 0;
    const float *c = &p->correction.distortion[0];
    for (size_t i = 0; i < sizeof p->correction / sizeof(float); i++)
        if (!std::isfinite(c[i])) return 0;
    return 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int ready = fuzz_setup();
    static char path[LENS_PATH_SIZE];
    if (!ready || lens_profile_path("fuzz", path) != 0) return 0;
    FILE *f = fopen(path, "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    LENS_PROFILE first, second;
    if (lens_profile_load("fuzz", &first) != LENS_PROFILE_OK || !all_finite(&first)) return 0;
    if (lens_profile_save(&first) != LENS_PROFILE_OK) return 0;
    if (lens_profile_load("fuzz", &second) != LENS_PROFILE_OK) abort();
    if (memcmp(&first, &second, sizeof first) != 0) abort();
    return 0;
}
