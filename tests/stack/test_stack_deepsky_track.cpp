/* Deep-sky mosaics and comets: panels of a larger star field placed
 * through one another and stacked on their common canvas, placement on
 * halves of the star lists, panels that share too few stars, a canvas a
 * wrong match would blow up; the comet's statistics, its track found from
 * the first and last light and checked on the middle one, and stacks on
 * the comet alone and on the stars with the comet added. */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "stack/stack.h"
#include "stack/stack_int.h"
#include "stack_modes_util.h"
#include "stack_test_util.h"
#include "test_support.h"

namespace {

/* Lights in memory with their capture times (0: none). */
struct Timed {
    std::vector<PIPE_IMAGE *> images;
    std::vector<int64_t> times;
    STACK_SOURCE *src = nullptr;

    static PIPE_IMAGE *read(STACK_SOURCE *s, size_t index, int *err, RAW_IMAGE **raw_out)
    {
        Timed *t = (Timed *)s->data;
        const PIPE_IMAGE *f = t->images[index];
        PIPE_IMAGE *copy = pipe_image_new(f->width, f->height);
        if (!copy) {
            *err = STACK_ERR_MEMORY;
            return nullptr;
        }
        memcpy(copy->rgb, f->rgb, (size_t)f->width * f->height * 3 * sizeof(float));
        if (raw_out) {
            *raw_out = stack_describe_frame("light", f->width, f->height);
            (*raw_out)->capture_time = t->times[index];
        }
        return copy;
    }
    static RAW_IMAGE *read_raw(STACK_SOURCE *, size_t, int *err)
    {
        *err = STACK_ERR_NO_SENSOR;
        return nullptr;
    }
    static void release(STACK_SOURCE *) {}
    STACK_SOURCE *source()
    {
        static const STACK_SOURCE_OPS ops = {read, read_raw, release};
        if (!src) src = stack_source_new(&ops, images.size(), this);
        return src;
    }
    void add(uint32_t w, uint32_t h, const std::vector<float> &grey, int64_t time = 0)
    {
        images.push_back(stk::grey_image(w, h, grey));
        times.push_back(time);
    }
    ~Timed()
    {
        stack_source_free(&src);
        for (PIPE_IMAGE *&p : images) pipe_image_free(&p);
    }
};

class Track : public ::testing::Test {
protected:
    void SetUp() override { dir = test_make_dir(::testing::UnitTest::GetInstance()->current_test_info()->name()); }
    std::string dir;
};

/* Where the messages of the log start, in order; -1 when one is missing. */
std::vector<long> positions(const std::string &log, const std::vector<std::string> &messages)
{
    std::vector<long> at;
    for (const std::string &m : messages) {
        const size_t p = log.find(m);
        at.push_back(p == std::string::npos ? -1 : (long)p);
    }
    return at;
}

// ---- mosaics ----

/* A field of Gaussian stars (sigma 1.2..1.8 px) on a flat sky of 0.05,
 * per 10,000 pixels density stars over w x h. */
struct Field {
    struct Star {
        double x, y, a, s;
    };
    std::vector<Star> stars;
    /* No star within 6 px of the columns and rows listed in avoid (the
     * panels' edges), so no star is cut by one panel and whole in
     * another. */
    Field(uint64_t seed, double w, double h, double density, const std::vector<double> &avoid_x = {},
          const std::vector<double> &avoid_y = {})
    {
        stk::Rng r(seed);
        for (int i = 0; i < (int)(w * h * density / 10000); i++) {
            const Star s = {r.uniform() * w, r.uniform() * h, 0.1 + 0.6 * r.uniform(), 1.2 + 0.6 * r.uniform()};
            bool near = false;
            for (double x : avoid_x) near |= fabs(s.x - x) < 6;
            for (double y : avoid_y) near |= fabs(s.y - y) < 6;
            if (!near) stars.push_back(s);
        }
    }
    /* w x h pixels showing the field at (x + sx, y + sy), with noise. */
    std::vector<float> render(uint32_t w, uint32_t h, double sx, double sy, double noise, uint64_t seed) const
    {
        std::vector<float> v((size_t)w * h, 0.05f);
        for (const Star &s : stars) {
            const double px = s.x - sx, py = s.y - sy;
            for (long y = std::max(0L, (long)(py - 8)); y <= std::min((long)h - 1, (long)(py + 8)); y++)
                for (long x = std::max(0L, (long)(px - 8)); x <= std::min((long)w - 1, (long)(px + 8)); x++)
                    v[(size_t)y * w + x] +=
                        (float)(s.a * exp(-((x - px) * (x - px) + (y - py) * (y - py)) / (2 * s.s * s.s)));
        }
        stk::Rng r(seed);
        if (noise > 0)
            for (float &x : v) x += (float)(noise * r.normal());
        return v;
    }
};

TEST_F(Track, ThreePanelsLandOnTheirCanvasInOneOrTwoPasses)
{
    const uint32_t W = 200, H = 150;
    /* P1 the reference (least noise), P2 over P1, P3 over P2 only. The
     * normalisation brings each panel to the reference's spread, which in
     * a sky of few stars is mostly its noise: panels much noisier than the
     * reference would show fainter stars than the field's, so these are
     * only a little noisier. */
    const double at[3][2] = {{0, 0}, {120.3, 0.4}, {240.6, -0.3}};
    const Field field(41, 460, 160, 40.0, {0, 199, 120.3, 319.3, 240.6, 439.6}, {0, 149, 0.4, 149.4, -0.3, 148.7});
    const double noise[3] = {0.002, 0.0022, 0.0022};
    for (int swapped = 0; swapped < 2; swapped++) {
        const int panel[3] = {0, swapped ? 2 : 1, swapped ? 1 : 2}; /* source position -> panel */
        Timed lights;
        for (int k = 0; k < 3; k++)
            lights.add(W, H, field.render(W, H, at[panel[k]][0], at[panel[k]][1], noise[panel[k]], 7 + k));
        STACK_OPTIONS o;
        stack_options_defaults(&o);
        o.mosaic = 1;
        std::vector<STACK_PLACEMENT> place(3);
        PIPE_IMAGE *stack = nullptr;
        RAW_IMAGE *raw = nullptr;
        size_t used = 0;
        LogCapture log;
        ASSERT_EQ(stack_deepsky(lights.source(), nullptr, &o, dir.c_str(), nullptr, nullptr, place.data(), &used,
                                &stack, &raw),
                  0)
            << log.text();
        const std::string text = log.text();
        EXPECT_EQ(used, 3u);
        EXPECT_NE(text.find("the reference is frame 1,"), std::string::npos) << text;
        /* In order P2 is placed through P1 and P3 through P2 in the same
         * pass; with P3 first, P3 waits for the second pass. */
        const std::vector<long> p =
            swapped ? positions(text, {"deep-sky mosaic: frame 3 placed through frame 1 by ",
                                       "deep-sky mosaic: frame 2 placed through frame 3 by "})
                    : positions(text, {"deep-sky mosaic: frame 2 placed through frame 1 by ",
                                       "deep-sky mosaic: frame 3 placed through frame 2 by "});
        EXPECT_GE(p[0], 0) << text;
        EXPECT_GT(p[1], p[0]) << text;
        /* The canvas is the box of the three: 440 x 151 for the true
         * transforms, a pixel more where a fitted corner crosses a row. */
        unsigned cw = 0, ch = 0;
        long rx = 0, ry = 0;
        const size_t note = text.find("deep-sky mosaic: 3 frames on a canvas of ");
        ASSERT_NE(note, std::string::npos) << text;
        ASSERT_EQ(sscanf(text.c_str() + note, "deep-sky mosaic: 3 frames on a canvas of %ux%u, the reference at %ld,%ld",
                         &cw, &ch, &rx, &ry),
                  4);
        EXPECT_GE(cw, 440u);
        EXPECT_LE(cw, 441u);
        EXPECT_GE(ch, 151u);
        EXPECT_LE(ch, 152u);
        EXPECT_EQ(rx, 0);
        EXPECT_GE(ry, 1);
        EXPECT_LE(ry, 2);
        /* Placements are taken at the reference's centre, far outside the
         * outer panels: their fits' small turns weigh in there. */
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(place[k].used, 1);
            EXPECT_NEAR(place[k].dx, -at[panel[k]][0], 0.15) << k;
            EXPECT_NEAR(place[k].dy, -at[panel[k]][1], 0.15) << k;
        }
        /* The canvas shows the scene at (x - rx, y - ry), seams included. */
        ASSERT_EQ(stack->width, cw);
        ASSERT_EQ(stack->height, ch);
        const std::vector<float> truth = field.render(cw, ch, (double)-rx, (double)-ry, 0, 0);
        double err = 0;
        size_t n = 0;
        for (uint32_t y = 4; y < 147; y++)
            for (uint32_t x = 4; x < 436; x++, n++)
                err += pow(stack->rgb[((size_t)y * cw + x) * 3 + 1] - truth[y * cw + x], 2);
        EXPECT_LT(sqrt(err / n), 0.01) << swapped;
        /* Where each panel landed: the stars found on the canvas where it
         * alone covers it sit within 0.05 px of the field's stars on the
         * mean; 0.1 px for P3, whose place is two fits on overlaps of 80 px
         * carried to its far side. */
        STACK_PLANE *luma = stack_luma(stack);
        STACK_STAR_LIST found = {};
        ASSERT_EQ(stack_stars_find(luma, 5, 0, &found), 0);
        stack_plane_free(&luma);
        const double alone[3][2] = {{0, 120}, {200, 240}, {320, 440}}; /* canvas columns of one panel */
        for (int p = 0; p < 3; p++) {
            double sx = 0, sy = 0;
            size_t m = 0;
            for (size_t i = 0; i < found.count; i++) {
                const STACK_STAR &st = found.star[i];
                if (st.x < alone[p][0] + 3 || st.x > alone[p][1] - 3 || st.y < 4 || st.y > ch - 5.0) continue;
                for (const Field::Star &f : field.stars) {
                    const double dx = st.x - (f.x + rx), dy = st.y - (f.y + ry);
                    if (dx * dx + dy * dy < 0.5 && f.a > 0.2) {
                        sx += dx;
                        sy += dy;
                        m++;
                    }
                }
            }
            ASSERT_GE(m, 6u) << "panel " << p + 1;
            const double tolerance = p == 2 ? 0.1 : 0.05;
            EXPECT_NEAR(sx / m, 0, tolerance) << "panel " << p + 1;
            EXPECT_NEAR(sy / m, 0, tolerance) << "panel " << p + 1;
        }
        stack_stars_free(&found);
        EXPECT_TRUE(test_list_dir(dir).empty());
        pipe_image_free(&stack);
        raw_image_free(&raw);
    }
}

/* A star list of the given stars, brightest first as listed. */
STACK_STAR_LIST list_of(const std::vector<std::pair<double, double>> &xy)
{
    STACK_STAR_LIST l = {};
    l.star = (STACK_STAR *)calloc(xy.size() + 1, sizeof(STACK_STAR));
    l.count = xy.size();
    l.fwhm = 3;
    l.noise = 0.01f;
    for (size_t i = 0; i < xy.size(); i++)
        l.star[i] = STACK_STAR{xy[i].first, xy[i].second, (float)(1000 - i), 1.0f, 3.0f, 1.0f};
    return l;
}

/* Two star lists of 200 x 150 frames, the second seeing the first's
 * shared stars 100.25 px further left: the first's shared stars lie in its
 * right half, its others in its left half; the second's others lie where
 * the first does not reach. with_bright_others puts the second's own
 * stars before the shared ones. */
void panel_lists(size_t shared, bool bright_others, STACK_STAR_LIST *a, STACK_STAR_LIST *b)
{
    stk::Rng r(5);
    std::vector<std::pair<double, double>> sa, sb, oa, ob;
    for (size_t i = 0; i < shared; i++) {
        const double x = 104 + 92 * r.uniform(), y = 4 + 142 * r.uniform();
        sa.push_back({x, y});
        sb.push_back({x - 100.25, y + 0.5});
    }
    for (int i = 0; i < 30; i++) {
        oa.push_back({4 + 92 * r.uniform(), 4 + 142 * r.uniform()});
        ob.push_back({104 + 92 * r.uniform(), 4 + 142 * r.uniform()});
    }
    sa.insert(sa.end(), oa.begin(), oa.end());
    if (bright_others) {
        ob.insert(ob.end(), sb.begin(), sb.end());
        sb = ob;
    } else {
        sb.insert(sb.end(), ob.begin(), ob.end());
    }
    *a = list_of(sa);
    *b = list_of(sb);
}

TEST_F(Track, PanelsArePlacedThroughEnoughSharedStarsOrHalves)
{
    struct Case {
        size_t shared;
        bool bright_others;
        bool placed;
    } cases[] = {{11, false, false}, {12, false, true}, {24, true, true}};
    for (const Case &c : cases) {
        DS_FRAME info[2] = {};
        panel_lists(c.shared, c.bright_others, &info[0].stars, &info[1].stars);
        info[0].weight = info[1].weight = 1;
        LogCapture log;
        register_mosaic(info, 2, 0, 200, 150);
        if (!c.placed) {
            EXPECT_TRUE(log.has_message("deep-sky mosaic: frame 2 left out: it shares 12 stars with no frame placed"))
                << log.text();
            EXPECT_EQ(info[1].weight, 0.0);
            EXPECT_EQ(info[1].placed, 0);
        } else {
            EXPECT_TRUE(log.has_message("deep-sky mosaic: frame 2 placed through frame 1 by " +
                                        std::to_string(c.shared) + " stars"))
                << c.shared << "\n" << log.text();
            EXPECT_EQ(info[1].placed, 1);
            EXPECT_NEAR(info[1].xform.tx, -100.25, 0.01);
            EXPECT_NEAR(info[1].xform.ty, 0.5, 0.01);
            EXPECT_NEAR(info[1].xform.a, 1.0, 1e-4);
            double x, y;
            stack_map_apply(&info[1].map, 150, 70, &x, &y);
            EXPECT_NEAR(x, 49.75, 0.01);
            EXPECT_NEAR(y, 70.5, 0.01);
        }
        if (c.bright_others) {
            /* The whole lists match on fewer stars than the halves. */
            STACK_XFORM t;
            size_t pairs = 0;
            if (stack_stars_match(&info[0].stars, &info[1].stars, 3.0, &t, &pairs) == 0) {
                EXPECT_LT(pairs, c.shared);
            }
            STACK_STAR_LIST right, left;
            ASSERT_EQ(half_stars(&info[0].stars, 1, 200, 150, &right), 0);
            ASSERT_EQ(half_stars(&info[1].stars, 0, 200, 150, &left), 0);
            EXPECT_EQ(right.count, c.shared);
            EXPECT_EQ(left.count, c.shared);
            EXPECT_EQ(right.fwhm, 3.0f);
            EXPECT_EQ(right.star[0].x, info[0].stars.star[0].x) << "in list order";
            stack_stars_free(&right);
            stack_stars_free(&left);
        }
        stack_stars_free(&info[0].stars);
        stack_stars_free(&info[1].stars);
    }
}

TEST_F(Track, ACanvasOfMoreThanTwentyFiveFramesIsRefused)
{
    DS_FRAME info[2] = {};
    size_t order[2] = {0, 1};
    STACK_MAP maps[2];
    uint32_t cw = 0, ch = 0;
    for (int k = 0; k < 2; k++) stack_xform_identity(&info[k].xform);
    struct Case {
        double tx;
        int code;
        uint32_t width;
    } cases[] = {{-4800, 0, 5000}, {-5000, 3, 0}, {50.5, 0, 251}};
    for (const Case &c : cases) {
        info[1].xform.tx = c.tx;
        for (int k = 0; k < 2; k++) stack_map_from_xform(&info[k].xform, 200, 150, &info[k].map);
        LogCapture log;
        EXPECT_EQ(mosaic_canvas(info, order, 2, 200, 150, &cw, &ch, maps), c.code) << c.tx;
        if (c.code) {
            EXPECT_TRUE(log.has_message(
                "deep-sky mosaic: the canvas would hold 26 frames; a match must have gone wrong"))
                << log.text();
            continue;
        }
        EXPECT_EQ(cw, c.width);
        EXPECT_EQ(ch, 150u);
        /* The canvas point of a light's pixel samples that pixel. */
        const double x0 = c.tx < 0 ? 0 : -51;
        double u, v;
        stack_map_apply(&maps[1], 10 - c.tx - x0, 20, &u, &v);
        EXPECT_NEAR(u, 10, 1e-6);
        EXPECT_NEAR(v, 20, 1e-6);
        stack_map_apply(&maps[0], 10 - x0, 20, &u, &v);
        EXPECT_NEAR(u, 10, 1e-6);
    }
    /* A transform that cannot be inverted: 3 without a message. */
    info[1].xform = STACK_XFORM{0, 0, 0, 0, 0, 0};
    EXPECT_EQ(mosaic_canvas(info, order, 2, 200, 150, &cw, &ch, maps), 3);
}

// ---- comets ----

/* A difference plane of 64 x 64: values -0.5, 0, 0.5 in turn (a median
 * of 0 and a deviation of 0.7413), with a peak and a pit of the given
 * deviations at (10, 20) and (10 + dx, 20). */
void peak_and_pit(double peak, double pit, int dx, STACK_PLANE **a, STACK_PLANE **b)
{
    const double sigma = 1.4826 * 0.5;
    *a = stk::plane_of(64, 64, [](int x, int y) { return ((y * 64 + x) % 3 - 1) * 0.5f; });
    *b = stack_plane_new(64, 64);
    (*a)->v[20 * 64 + 10] = (float)(peak * sigma);
    (*a)->v[20 * 64 + 10 + dx] = (float)(-pit * sigma);
}

TEST_F(Track, TheCometMustStandOutAndMove)
{
    struct Case {
        double peak, pit;
        int dx;
        int code;
        std::string message;
    } cases[] = {
        {9, 7, 20, 11, "deep-sky comet: nothing moved between the first light and the last; 9.0 and 7.0 deviations"},
        {7, 9, 20, 11, "deep-sky comet: nothing moved between the first light and the last; 7.0 and 9.0 deviations"},
        {40, 40, 2, 11, "deep-sky comet: it moved 2.0 pixels over the night; the stack on the stars holds it"},
        {40, 40, 20, 0, ""},
    };
    for (const Case &c : cases) {
        STACK_PLANE *a = nullptr, *b = nullptr;
        peak_and_pit(c.peak, c.pit, c.dx, &a, &b);
        double first[2], last[2];
        LogCapture log;
        EXPECT_EQ(comet_track(a, b, first, last), c.code) << c.peak << " " << c.pit;
        if (c.code) {
            EXPECT_TRUE(log.has_message(c.message)) << log.text();
        } else {
            EXPECT_NEAR(first[0], 10, 1e-9);
            EXPECT_NEAR(first[1], 20, 1e-9);
            EXPECT_NEAR(last[0], 30, 1e-9);
        }
        stack_plane_free(&a);
        stack_plane_free(&b);
    }
    /* A flat difference has no deviation. */
    STACK_PLANE *flat = stack_plane_new(64, 64), *zero = stack_plane_new(64, 64);
    double first[2], last[2];
    LogCapture log;
    EXPECT_EQ(comet_track(flat, zero, first, last), 11);
    EXPECT_TRUE(log.has_message(
        "deep-sky comet: nothing moved between the first light and the last; 0.0 and 0.0 deviations"));
    /* Too few finite values for statistics. */
    for (size_t i = 0; i < 64 * 64; i++) flat->v[i] = NAN;
    EXPECT_EQ(comet_track(flat, zero, first, last), 5);
    stack_plane_free(&flat);
    stack_plane_free(&zero);
}

TEST_F(Track, CentroidsAndPeaksOfADifference)
{
    /* A blob of known centre in a over flat b: the centroid finds it
     * from the brightest pixel; with factor -1 a pit is found the same. */
    const double cx = 30.4, cy = 25.7;
    STACK_PLANE *blob = stk::plane_of(64, 64, [&](int x, int y) {
        return (float)exp(-((x - cx) * (x - cx) + (y - cy) * (y - cy)) / 8.0);
    });
    STACK_PLANE *flat = stack_plane_new(64, 64);
    double hi[2], lo[2], sigma, peak, trough;
    ASSERT_EQ(diff_peaks(blob->v, flat->v, 64 * 64, 64, hi, lo, &sigma, &peak, &trough), 0);
    EXPECT_EQ(hi[0], 30);
    EXPECT_EQ(hi[1], 26);
    EXPECT_EQ(lo[0], 0) << "the first of the smallest";
    comet_centroid(blob, flat, 1.0, 64, 64, hi);
    EXPECT_NEAR(hi[0], cx, 0.05);
    EXPECT_NEAR(hi[1], cy, 0.05);
    double pit[2] = {30, 26};
    comet_centroid(flat, blob, -1.0, 64, 64, pit);
    EXPECT_NEAR(pit[0], cx, 0.05);
    double none[2] = {5.5, 5.5};
    comet_centroid(flat, flat, 1.0, 64, 64, none);
    EXPECT_EQ(none[0], 5.5) << "nothing above: the position stays";
    EXPECT_EQ(diff_peaks(blob->v, flat->v, 15, 64, hi, lo, &sigma, &peak, &trough), -1) << "fewer than 16";
    EXPECT_EQ(diff_peaks(blob->v, flat->v, 0, 64, hi, lo, &sigma, &peak, &trough), -1);
    stack_plane_free(&blob);
    stack_plane_free(&flat);

    /* The middle light: off the canvas, nothing there, or the comet. */
    stk::Rng rng(3);
    STACK_PLANE *E = stk::plane_of(100, 80, [&](int, int) { return (float)(0.01 * rng.normal()); });
    STACK_PLANE *M = stk::plane_of(100, 80, [&](int x, int y) {
        return (float)(0.01 * rng.normal() + exp(-((x - 40) * (x - 40) + (y - 50) * (y - 50)) / 4.0));
    });
    struct Case {
        double first[2], motion[2], fraction;
        int code;
        const char *message;
    } cases[] = {
        {{3, 50}, {-8, 0}, 0.5, 11, "deep-sky comet: the track leaves the frame"},
        {{20, 50}, {40, 0}, 0.5, 0, ""},
        {{20, 50}, {40, 0}, 0.25, 11,
         "deep-sky comet: the light between the first and the last has nothing where the track goes"},
        {{20, 49.4}, {40, 1}, 0.5, 0, ""},
    };
    for (const Case &c : cases) {
        LogCapture log;
        EXPECT_EQ(comet_middle(M, E, c.first, c.motion, c.fraction), c.code) << c.first[0] << " " << c.fraction;
        if (c.code) {
            EXPECT_TRUE(log.has_message(c.message)) << log.text();
        }
    }
    stack_plane_free(&E);
    stack_plane_free(&M);
}

/* Lights of a star field with a comet moving (4, 3) px a light, and the
 * shift of each light against the stars. */
struct CometNight {
    static constexpr uint32_t W = 200, H = 150;
    stk::Scene scene{17, 220, 170, 14.0, 0.15, 0.5};
    Timed lights;
    std::vector<std::array<double, 2>> shift, comet;
    std::vector<float> render(size_t k, double noise) const
    {
        std::vector<float> v = scene.render(W, H, stk::turn_about(0, 0, 0, shift[k][0], shift[k][1]));
        stk::Rng r(100 + k);
        for (uint32_t y = 0; y < H; y++)
            for (uint32_t x = 0; x < W; x++) {
                const double dx = x + shift[k][0] - comet[k][0], dy = y + shift[k][1] - comet[k][1];
                v[y * W + x] += (float)(0.35 * exp(-(dx * dx + dy * dy) / (2 * 2.5 * 2.5)) + noise * r.normal());
            }
        return v;
    }
    explicit CometNight(size_t n, int64_t time0 = 0)
    {
        for (size_t k = 0; k < n; k++) {
            shift.push_back({0.6 * k - 1, 0.9 - 0.45 * k});
            comet.push_back({60.0 + 4 * k, 50.0 + 3 * k});
            lights.add(W, H, render(k, 0.003), time0 ? time0 + 600 * (int64_t)k : 0);
        }
    }
};

TEST_F(Track, ACometIsTrackedAndStackedSharpOrOntoTheStars)
{
    CometNight night(5);
    STACK_OPTIONS o;
    stack_options_defaults(&o);
    std::vector<STACK_PLACEMENT> place(5);
    PIPE_IMAGE *stars = nullptr, *on_comet = nullptr, *both = nullptr;
    RAW_IMAGE *raw = nullptr;
    ASSERT_EQ(stack_deepsky(night.lights.source(), nullptr, &o, dir.c_str(), nullptr, nullptr, place.data(), nullptr,
                            &stars, &raw),
              0);
    raw_image_free(&raw);
    size_t ref = 5;
    for (size_t k = 0; k < 5; k++)
        if (place[k].used && place[k].dx == 0 && place[k].dy == 0) ref = k;
    ASSERT_LT(ref, 5u);

    o.comet = 1;
    LogCapture log;
    int progress = 0;
    ASSERT_EQ(stack_deepsky(night.lights.source(), nullptr, &o, dir.c_str(), nullptr, &progress, nullptr, nullptr,
                            &on_comet, &raw),
              0)
        << log.text();
    raw_image_free(&raw);
    EXPECT_EQ(progress, 1000);
    /* The track in the reference's coordinates, within half a pixel. */
    double px, py, qx, qy, span;
    const std::string text = log.text();
    const size_t at = text.find("deep-sky comet: from ");
    ASSERT_NE(at, std::string::npos) << text;
    ASSERT_EQ(sscanf(text.c_str() + at, "deep-sky comet: from %lf,%lf to %lf,%lf over %lf s", &px, &py, &qx, &qy,
                     &span),
              5);
    EXPECT_NEAR(px, night.comet[0][0] - night.shift[ref][0], 0.5);
    EXPECT_NEAR(py, night.comet[0][1] - night.shift[ref][1], 0.5);
    EXPECT_NEAR(qx, night.comet[4][0] - night.shift[ref][0], 0.5);
    EXPECT_NEAR(qy, night.comet[4][1] - night.shift[ref][1], 0.5);
    EXPECT_EQ(span, 4.0) << "lights without times are timed by their index";

    o.comet = 2;
    progress = 0;
    ASSERT_EQ(stack_deepsky(night.lights.source(), nullptr, &o, dir.c_str(), nullptr, &progress, nullptr, nullptr,
                            &both, &raw),
              0);
    raw_image_free(&raw);
    EXPECT_EQ(progress, 1000);
    EXPECT_TRUE(test_list_dir(dir).empty());

    /* The comet where the reference light shows it: its height above the
     * sky around it (0.35 sharp) and its centre, in each stack. */
    const double cx = night.comet[ref][0] - night.shift[ref][0], cy = night.comet[ref][1] - night.shift[ref][1];
    auto comet_in = [&](const PIPE_IMAGE *img, double *height, double centre[2]) {
        std::vector<float> ring;
        for (int y = (int)cy - 12; y <= (int)cy + 12; y++)
            for (int x = (int)cx - 12; x <= (int)cx + 12; x++)
                if (hypot(x - cx, y - cy) > 9) ring.push_back(img->rgb[((size_t)y * CometNight::W + x) * 3 + 1]);
        std::nth_element(ring.begin(), ring.begin() + ring.size() / 2, ring.end());
        const double sky = ring[ring.size() / 2];
        double sum = 0, sx = 0, sy = 0;
        *height = 0;
        for (int y = (int)cy - 4; y <= (int)cy + 4; y++)
            for (int x = (int)cx - 4; x <= (int)cx + 4; x++) {
                const double h = img->rgb[((size_t)y * CometNight::W + x) * 3 + 1] - sky;
                *height = std::max(*height, h);
                if (h > 0.1) {
                    sum += h;
                    sx += h * x;
                    sy += h * y;
                }
            }
        centre[0] = sum > 0 ? sx / sum : 0;
        centre[1] = sum > 0 ? sy / sum : 0;
    };
    double h_comet, h_stars, h_both, c_comet[2], c_stars[2], c_both[2];
    comet_in(on_comet, &h_comet, c_comet);
    comet_in(stars, &h_stars, c_stars);
    comet_in(both, &h_both, c_both);
    EXPECT_NEAR(h_comet, 0.35, 0.05) << "sharp on the comet";
    EXPECT_NEAR(c_comet[0], cx, 0.5);
    EXPECT_NEAR(c_comet[1], cy, 0.5);
    EXPECT_LT(h_stars, 0.2) << "smeared on the stars";
    EXPECT_NEAR(h_both, h_comet, 0.05) << "the comet added onto the stars";
    EXPECT_NEAR(c_both[0], cx, 0.5);
    EXPECT_NEAR(c_both[1], cy, 0.5);
    /* Away from the comet the sum is the star stack plus the comet stack's
     * signal above its sky: the sky is not counted twice, and the stars
     * of the star stack stay. */
    const std::vector<float> truth = night.render(ref, 0);
    std::vector<float> added;
    double e_stars = 0;
    size_t n = 0;
    for (uint32_t y = 10; y < 140; y++)
        for (uint32_t x = 10; x < 190; x++) {
            if (x < 110 && y < 90) continue;
            const size_t i = (size_t)y * CometNight::W + x;
            e_stars += pow(stars->rgb[i * 3 + 1] - truth[i], 2);
            added.push_back(both->rgb[i * 3 + 1] - stars->rgb[i * 3 + 1]);
            n++;
        }
    EXPECT_LT(sqrt(e_stars / n), 0.004);
    std::nth_element(added.begin(), added.begin() + added.size() / 2, added.end());
    EXPECT_NEAR(added[added.size() / 2], 0.0, 0.01) << "the sky is 0.06";
    pipe_image_free(&stars);
    pipe_image_free(&on_comet);
    pipe_image_free(&both);
}

TEST_F(Track, LightsTakenAtOneTimeHaveNoTrack)
{
    CometNight night(3, 1700000000);
    for (int64_t &t : night.lights.times) t = 1700000000;
    STACK_OPTIONS o;
    stack_options_defaults(&o);
    o.comet = 1;
    PIPE_IMAGE *img = nullptr;
    RAW_IMAGE *raw = nullptr;
    LogCapture log;
    EXPECT_EQ(stack_deepsky(night.lights.source(), nullptr, &o, dir.c_str(), nullptr, nullptr, nullptr, nullptr, &img,
                            &raw),
              11);
    EXPECT_TRUE(log.has_message("deep-sky comet: the lights were all taken at one time")) << log.text();
    EXPECT_EQ(img, nullptr);

    /* With their times, two lights only: the track over 600 s, no middle. */
    CometNight two(2, 1700000000);
    log.clear();
    ASSERT_EQ(stack_deepsky(two.lights.source(), nullptr, &o, dir.c_str(), nullptr, nullptr, nullptr, nullptr, &img,
                            &raw),
              0)
        << log.text();
    EXPECT_NE(log.text().find(" over 600 s"), std::string::npos) << log.text();
    pipe_image_free(&img);
    raw_image_free(&raw);
    EXPECT_TRUE(test_list_dir(dir).empty());
}

} // namespace
