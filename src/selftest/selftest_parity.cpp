/* selftest_parity: develops every photograph of a folder on the processor,
 * once with the default edit and once with a fixed edit, and prints a
 * 64-bit fingerprint of each result, so that builds on different platforms
 * can be compared line by line. It judges nothing but whether each
 * photograph this build reads developed both ways.
 *
 * UI thread (or any thread before the interface exists); it switches the
 * acceleration to the processor for the rest of the run and never writes
 * a file. */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "accel/accel.h"
#include "app/app_options.h"
#include "edit/edit_params.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_image.h"
#include "platform/platform.h"
#include "raw/raw.h"
#include "raw/raw_image.h"
#include "selftest/selftest.h"

#define PARITY_FILES 64      /* files taken from the folder at most */
#define PARITY_PATH_SIZE 4096

#define FINGERPRINT_START 0x14650fb0739d0383ull
#define FINGERPRINT_PRIME 0x100000001b3ull

uint64_t selftest_fingerprint(const float *values, size_t count)
{
    uint64_t hash = FINGERPRINT_START;
    for (size_t i = 0; i < count; i++) {
        const double scaled = (double)values[i] * 10000.0;
        const int32_t q = (int32_t)(scaled >= 0 ? scaled + 0.5 : scaled - 0.5);
        const uint32_t bits = (uint32_t)q;
        for (int b = 0; b < 4; b++) {
            hash ^= (bits >> (8 * b)) & 0xffu;
            hash *= FINGERPRINT_PRIME;
        }
    }
    return hash;
}

void selftest_parity_edit(EDIT_PARAMS *edit)
{
    edit_params_init(edit);
    edit->temperature = 5200;
    edit->tint = 8;
    edit->exposure = 0.4f;
    edit->black_point = 0.02f;
    edit->fill_light = 20;
    edit->highlight_recovery = 30;
    edit->sharpen_amount = 90;
    edit->sharpen_radius = 1.2f;
    edit->noise_luminance = 30;
    edit->noise_chroma = 30;
    edit->vignetting = 25;
    edit->straighten = 1.5f;
    edit->crop.x = 0.05f;
    edit->crop.y = 0.05f;
    edit->crop.w = 0.8f;
    edit->crop.h = 0.8f;
    edit_curve_set_point(&edit->curves[0], 0.35f, 0.3f);
    edit_params_sanitise(edit);
}

/* The file names of the folder (folders and nameless entries left out), at
 * most PARITY_FILES, sorted by byte order; -1 when the folder cannot be
 * opened. */
static int list_files(const char *folder, std::vector<std::string> *names)
{
    DIR *d = opendir(folder);
    if (!d) return -1;
    while (struct dirent *e = readdir(d)) {
        if (!e->d_name[0] || strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        char path[PARITY_PATH_SIZE];
        if (snprintf(path, sizeof path, "%s/%s", folder, e->d_name) >= (int)sizeof path) continue;
        struct stat st;
        if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) continue;
        if ((int)names->size() == PARITY_FILES) break; /* a 65th file ends the listing */
        names->push_back(e->d_name);
    }
    closedir(d);
    std::sort(names->begin(), names->end(),
              [](const std::string &a, const std::string &b) { return strcmp(a.c_str(), b.c_str()) < 0; });
    return 0;
}

/* Develops one photograph both ways and prints its lines: 1 when a develop
 * failed, else 0 (a file that does not open is not a failure). */
static int develop_one(const char *path, const char *name, const EDIT_PARAMS *edited)
{
    int code = 0;
    RAW_IMAGE *raw = raw_open(path, &code);
    if (!raw) {
        printf("%-24s not a photograph this build reads\n", name);
        return 0;
    }
    int failed = 0;
    int status = -1;
    PIPE_IMAGE *base = pipe_develop_base(raw, 1, &status);
    if (!base) {
        printf("%-24s FAILED to develop\n", name);
        raw_image_free(&raw);
        return 1;
    }
    static const char *const LABELS[2] = {"neutral", "edited "};
    for (int way = 0; way < 2; way++) {
        PIPE_IMAGE *out = pipe_develop_edit(raw, base, way == 0 ? NULL : edited, &status);
        if (!out) {
            failed = 1;
            continue;
        }
        const uint64_t print = selftest_fingerprint(out->rgb, (size_t)out->width * out->height * 3);
        printf("%-24s %ux%u %s %016llx\n", name, out->width, out->height, LABELS[way], (unsigned long long)print);
        pipe_image_free(&out);
    }
    pipe_image_free(&base);
    raw_image_free(&raw);
    return failed;
}

int selftest_parity(const char *folder)
{
    accel_init(ACCEL_MODE_CPU, 1);
    printf("parity: %s %s on %s\n", "Veltrano", VELT_VERSION, platform_name());
    printf("parity: computed on the %s\n", accel_backend_name());
    std::vector<std::string> names;
    if (!folder || list_files(folder, &names) != 0) {
        printf("parity: %s cannot be read\n", folder ? folder : "(no folder)");
        fflush(stdout);
        return 1;
    }
    EDIT_PARAMS edited;
    selftest_parity_edit(&edited);
    int failed = 0;
    for (const std::string &name : names) {
        const std::string path = std::string(folder) + "/" + name;
        failed |= develop_one(path.c_str(), name.c_str(), &edited);
        fflush(stdout);
    }
    const int n = (int)names.size();
    printf("parity: %d file%s\n", n, n == 1 ? "" : "s");
    fflush(stdout);
    return failed ? 1 : 0;
}
