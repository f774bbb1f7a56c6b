/* Export writers and the soft proof.
 *
 * The writers take a 24-megapixel linear image (smooth gradients with a
 * little noise, like a developed photograph) and write it as a whole file,
 * temporary file, sync and rename included; libjpeg's own cjpeg encodes the
 * same pixels (written once as a PPM through the same row encoding) at the
 * same quality and sampling, started as a process, so the JPEG rates
 * compare directly (megapixels per second, "items_per_second").
 *
 * The soft proof: opening a proof with the gamut warning (its 2^24-colour
 * map) against a small-gamut paper profile made with Little CMS, and
 * applying a proof to a 2560 x 1440 display bitmap (without and with the
 * warning).
 *
 * Files go to a temporary folder under TMPDIR (or /tmp). */
#include <benchmark/benchmark.h>

#include <lcms2.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "export/export.h"
#include "output/output.h"
#include "q_spawn.h"

namespace {

const uint32_t W = 6000, H = 4000;

void remove_work_dir(void);

const std::string &work_dir()
{
    static const std::string dir = [] {
        const char *tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/velt-bench-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        const char *made = mkdtemp(buffer.data());
        return std::string(made ? made : "/tmp");
    }();
    /* registered once the name exists, so it runs before the name goes */
    static const bool cleanup = dir != "/tmp" && atexit(remove_work_dir) == 0;
    (void)cleanup;
    return dir;
}

/* At exit: the profile left in the folder, then the folder. */
void remove_work_dir(void)
{
    remove((work_dir() + "/paper.icc").c_str());
    rmdir(work_dir().c_str());
}

const PIPE_IMAGE *photo(void)
{
    static PIPE_IMAGE *img = [] {
        PIPE_IMAGE *p = pipe_image_new(W, H);
        std::mt19937 gen(7);
        std::normal_distribution<float> noise(0.0f, 0.01f);
        for (uint32_t y = 0; y < H; y++)
            for (uint32_t x = 0; x < W; x++) {
                float *px = p->rgb + ((size_t)y * W + x) * 3;
                float u = (float)x / W, v = (float)y / H;
                px[0] = 0.5f * u + 0.2f * sinf(9.0f * v) + 0.25f + noise(gen);
                px[1] = 0.4f * v + 0.15f * cosf(7.0f * u) + 0.2f + noise(gen);
                px[2] = 0.3f * (1.0f - u) * v + 0.1f + noise(gen);
            }
        return p;
    }();
    return img;
}

void write_format(benchmark::State &state, uint32_t format, int bits, int deflate, const char *name)
{
    const PIPE_IMAGE *img = photo();
    EXPORT_SETTINGS s;
    export_settings_defaults(&s);
    s.format = format;
    s.bit_depth = bits;
    s.tiff_deflate = deflate;
    s.overwrite = 1;
    std::string path = work_dir() + "/" + name;
    for (auto _ : state) {
        int rc = write_allegro(img, path.c_str(), &s, NULL);
        if (rc != 0) state.SkipWithError("the write failed");
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)W * H);
    remove(path.c_str());
}

void BM_WriteJpeg(benchmark::State &state)
{
    write_format(state, EXPORT_FORMAT_JPEG, 8, 0, "w.jpg");
}
BENCHMARK(BM_WriteJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

/* cjpeg on the same pixels: -quality 90, 4:2:0, baseline (our defaults). */
void BM_Cjpeg(benchmark::State &state)
{
    std::string ppm = work_dir() + "/same.ppm", out = work_dir() + "/c.jpg";
    {
        const PIPE_IMAGE *img = photo();
        FILE *f = fopen(ppm.c_str(), "wb");
        fprintf(f, "P6\n%u %u\n255\n", W, H);
        std::vector<unsigned char> row(W * 3);
        for (uint32_t y = 0; y < H; y++) {
            export_row_8(img, NULL, y, row.data());
            fwrite(row.data(), 1, row.size(), f);
        }
        fclose(f);
    }
    const char *argv[] = {"-quality", "90", "-sample", "2x2", "-outfile", out.c_str(), ppm.c_str(), NULL};
    for (auto _ : state) {
        int code = -1;
        if (!q_spawn_wait("cjpeg", argv, &code)) state.SkipWithError("cjpeg failed (is libjpeg-turbo-progs installed?)");
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)W * H);
    remove(ppm.c_str());
    remove(out.c_str());
}
BENCHMARK(BM_Cjpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WritePng8(benchmark::State &state)
{
    write_format(state, EXPORT_FORMAT_PNG, 8, 0, "w.png");
}
BENCHMARK(BM_WritePng8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteTiff8Deflate(benchmark::State &state)
{
    write_format(state, EXPORT_FORMAT_TIFF, 8, 1, "w8z.tif");
}
BENCHMARK(BM_WriteTiff8Deflate)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteTiff16Deflate(benchmark::State &state)
{
    write_format(state, EXPORT_FORMAT_TIFF, 16, 1, "w16z.tif");
}
BENCHMARK(BM_WriteTiff16Deflate)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteTiff16Plain(benchmark::State &state)
{
    write_format(state, EXPORT_FORMAT_TIFF, 16, 0, "w16.tif");
}
BENCHMARK(BM_WriteTiff16Plain)->Unit(benchmark::kMillisecond)->UseRealTime();

/* A small-gamut paper profile with a lifted black. */
const std::string &paper_profile()
{
    static const std::string path = [] {
        std::string p = work_dir() + "/paper.icc";
        cmsCIExyY white;
        cmsWhitePointFromTemp(&white, 6504);
        cmsCIExyYTRIPLE prim = {{0.45, 0.33, 1}, {0.31, 0.43, 1}, {0.22, 0.21, 1}};
        const double params[7] = {2.2, pow(0.95, 1 / 2.2), 0, 0, 0, 0.05, 0};
        cmsToneCurve *curve = cmsBuildParametricToneCurve(NULL, 5, params);
        cmsToneCurve *curves[3] = {curve, curve, curve};
        cmsHPROFILE profile = cmsCreateRGBProfile(&white, &prim, curves);
        cmsFreeToneCurve(curve);
        cmsSaveProfileToFile(profile, p.c_str());
        cmsCloseProfile(profile);
        return p;
    }();
    return path;
}

void BM_ProofOpenWithGamutMap(benchmark::State &state)
{
    char message[256];
    for (auto _ : state) {
        PROOF *p = proof_open_file(paper_profile().c_str(), PROOF_INTENT_RELATIVE, 1, message, sizeof message);
        if (!p) state.SkipWithError(message);
        proof_close(&p);
    }
}
BENCHMARK(BM_ProofOpenWithGamutMap)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProofApply(benchmark::State &state)
{
    char message[256];
    PROOF *p = proof_open_file(paper_profile().c_str(), PROOF_INTENT_RELATIVE, (int)state.range(0), message,
                               sizeof message);
    const int w = 2560, h = 1440;
    /* a display bitmap of the benchmark photograph's kind: gradients and a
     * little noise */
    std::vector<unsigned char> frame((size_t)w * h * 4);
    std::mt19937 gen(3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            unsigned char *px = &frame[((size_t)y * w + x) * 4];
            px[0] = (unsigned char)((x * 255 / (w - 1)) ^ (gen() & 7));
            px[1] = (unsigned char)(y * 255 / (h - 1));
            px[2] = (unsigned char)(((x + y) * 255 / (w + h - 2)) ^ (gen() & 3));
            px[3] = 255;
        }
    std::vector<unsigned char> work(frame.size());
    for (auto _ : state) {
        state.PauseTiming();
        work = frame;
        state.ResumeTiming();
        proof_apply(p, work.data(), w, h, (ptrdiff_t)w * 4);
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)w * h);
    proof_close(&p);
}
BENCHMARK(BM_ProofApply)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
