/* Calibration against ground truth: the sensor kit records bias frames
 * (1000 counts, read noise 4), darks (50 counts of thermal signal more,
 * with hot sites), flats (an even field with a quadratic fall to the
 * corners and dead sites) and lights of a known scene. The masters must
 * lie within the noise a mean of n frames leaves (sigma / sqrt n) of the
 * truth, every defect must be found, and calibrated lights must come
 * within 0.5 % of the scene's signal as the flat field leaves it. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "calib_test_util.h"
#include "sensor_kit.h"
#include "stack/stack.h"
#include "test_support.h"

namespace {

struct Errors {
    double mean = 0, rms = 0, worst = 0;
};

/* Errors of a master against a truth, in counts after scale. */
Errors errors(const STACK_MASTER &m, const std::vector<double> &truth, double scale = 1.0)
{
    Errors e;
    const size_t n = truth.size();
    for (size_t i = 0; i < n; i++) {
        const double d = ((double)m.v[i] - truth[i]) * scale;
        e.mean += d;
        e.rms += d * d;
        e.worst = std::max(e.worst, fabs(d));
    }
    e.mean /= (double)n;
    e.rms = sqrt(e.rms / (double)n);
    return e;
}

/* The truth's value at each defect replaced by the median of its
 * same-colour neighbours' truths, as the repair does. */
void repair_truth(std::vector<double> &t, uint32_t w, uint32_t h, const std::vector<size_t> &at)
{
    for (size_t i : at) {
        const int x = (int)(i % w), y = (int)(i / w);
        std::vector<double> v;
        for (int dy = -2; dy <= 2; dy += 2)
            for (int dx = -2; dx <= 2; dx += 2)
                if ((dx || dy) && x + dx >= 0 && y + dy >= 0 && x + dx < (int)w && y + dy < (int)h)
                    v.push_back(t[(size_t)(y + dy) * w + x + dx]);
        std::sort(v.begin(), v.end());
        t[i] = v[v.size() / 2];
    }
}

TEST(StackCalibTruth, MastersAndLightsComeWithinTheNoiseOfTheTruth)
{
    SENSOR_KIT kit;
    kit.width = 160;
    kit.height = 120;
    kit.pattern[0] = 'G', kit.pattern[1] = 'R', kit.pattern[2] = 'B', kit.pattern[3] = 'G';
    kit.scene = KIT_FLAT;
    kit.flat[0] = 0.6f, kit.flat[1] = 0.5f, kit.flat[2] = 0.4f;
    kit.white = 65535.0f;
    SENSOR_KIT_CALIB cal;
    cal.light_scale = 20000.0f; /* 5600..12000 counts: read noise is 0.07 % of the least */
    SENSOR_KIT_CALIB_TRUTH truth;
    sensor_kit_calib_truth(&kit, &cal, &truth);
    const uint32_t W = kit.width, H = kit.height;
    const size_t N = (size_t)W * H;
    const int frames = 16;

    calib::Frames bias, darks, flats;
    for (int i = 0; i < frames; i++) {
        bias.add(sensor_kit_calib_frame(&kit, &cal, KIT_FRAME_BIAS, i));
        darks.add(sensor_kit_calib_frame(&kit, &cal, KIT_FRAME_DARK, i));
        flats.add(sensor_kit_calib_frame(&kit, &cal, KIT_FRAME_FLAT, i));
    }
    STACK_SOURCE *sources[STACK_CALIB_KINDS] = {calib::source_of(bias), calib::source_of(darks),
                                                calib::source_of(flats), nullptr};
    STACK_CALIB set = {};
    const std::string work = test_make_dir("calib-truth");
    ASSERT_EQ(stack_masters_from(sources, nullptr, nullptr, work.c_str(), nullptr, nullptr, &set), 0);
    for (STACK_SOURCE *&s : sources) stack_source_free(&s);

    /* sigma / sqrt n: the noise a mean of n frames leaves. Winsorized
     * clipping costs a little efficiency against a plain mean (the rms
     * comes out near 1.06 sigma / sqrt n), and its centre, the upper of the
     * two middle values, clips the low side a little more often (the mean
     * comes out near +0.03 sigma / sqrt n). */
    const double mean_noise = cal.read_noise / sqrt((double)frames);
    std::vector<double> t_bias(N, cal.bias), t_dark(N, cal.bias + cal.dark_current);
    for (size_t i : truth.hot) t_dark[i] += cal.hot_counts;
    for (auto [name, master, t] : {std::make_tuple("bias", &set.bias, &t_bias),
                                   std::make_tuple("dark", &set.dark, &t_dark)}) {
        SCOPED_TRACE(name);
        Errors e = errors(*master, *t);
        EXPECT_LE(fabs(e.mean), 0.1 * mean_noise);
        EXPECT_LE(e.rms, 1.1 * mean_noise);
        EXPECT_LE(e.worst, 6.0 * mean_noise);
    }

    /* The flat: what the flats record over the bias (the field and a
     * little thermal signal), over its mean per colour. */
    const double thermal = cal.flat_exposure / cal.dark_exposure;
    std::vector<double> field(N), t_flat(N);
    double sum[4] = {0, 0, 0, 0};
    size_t count[4] = {0, 0, 0, 0};
    for (uint32_t y = 0; y < H; y++)
        for (uint32_t x = 0; x < W; x++) {
            const size_t i = (size_t)y * W + x;
            field[i] = cal.flat_level * truth.response[i] + cal.dark_current * thermal;
            const uint32_t c = stack_master_colour(&set.flat, y, x);
            sum[c] += field[i];
            count[c]++;
        }
    for (size_t i : truth.hot) field[i] += cal.hot_counts * thermal;
    for (uint32_t y = 0; y < H; y++)
        for (uint32_t x = 0; x < W; x++) {
            const uint32_t c = stack_master_colour(&set.flat, y, x);
            t_flat[(size_t)y * W + x] = field[(size_t)y * W + x] / (sum[c] / count[c]);
        }
    {
        /* In counts of the flat's level: the flat's frames and the bias
         * master each leave sigma / sqrt n. */
        Errors e = errors(set.flat, t_flat, cal.flat_level);
        EXPECT_LE(fabs(e.mean), 0.1 * mean_noise);
        EXPECT_LE(e.rms, 1.1 * sqrt(2.0) * mean_noise / (1.0 - cal.vignetting));
    }

    /* Every hot and dead site is found, and hardly anything else. */
    std::vector<size_t> found(set.defects.at, set.defects.at + set.defects.count);
    for (size_t i : truth.hot) EXPECT_TRUE(std::binary_search(found.begin(), found.end(), i)) << "hot " << i;
    for (size_t i : truth.dead) EXPECT_TRUE(std::binary_search(found.begin(), found.end(), i)) << "dead " << i;
    EXPECT_LE(found.size(), truth.hot.size() + truth.dead.size() + 2);

    /* Lights: the scene's signal as the flat leaves it (its fall divided
     * out, its mean per colour kept), over the light's black level. */
    std::vector<double> t_light(N);
    for (size_t i = 0; i < N; i++) {
        const double c = (double)stack_master_colour(&set.flat, (uint32_t)(i / W), (uint32_t)(i % W));
        const double mean = sum[(int)c] / count[(int)c];
        t_light[i] = cal.bias + truth.signal[i] * truth.response[i] * mean / field[i];
    }
    std::vector<size_t> defects(truth.hot);
    defects.insert(defects.end(), truth.dead.begin(), truth.dead.end());
    std::sort(defects.begin(), defects.end());
    repair_truth(t_light, W, H, defects);
    for (uint32_t k = 0; k < 2; k++) {
        RAW_IMAGE *light = sensor_kit_calib_frame(&kit, &cal, KIT_FRAME_LIGHT, k);
        ASSERT_EQ(stack_calibrate(light, &set.use), 0);
        double worst = 0;
        size_t worst_at = 0;
        for (size_t i = 0; i < N; i++) {
            const double rel = fabs(light->bayer[i] - t_light[i]) / (t_light[i] - cal.bias);
            if (rel > worst) worst = rel, worst_at = i;
        }
        EXPECT_LE(worst, 0.005) << "light " << k << " at " << worst_at % W << "," << worst_at / W;
        raw_image_free(&light);
    }
    stack_calib_free(&set);
}

} // namespace
