/* Stars: detection on synthetic star fields (Gaussian and Moffat profiles,
 * power-law fluxes, Poisson and read noise, a sky gradient) against their
 * ground truth, the detector's refusals and limits, and matching and map
 * fitting recovering known transforms and distortions with outliers. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "stack/stack.h"
#include "stack/stack_int.h"
#include "stack_test_util.h"
#include "test_support.h"

namespace {

struct TRUE_STAR {
    double x, y, flux;
};

struct FIELD {
    uint32_t w = 256, h = 256;
    double fwhm = 3.5;      /* pixels */
    int moffat = 0;         /* 1: Moffat of beta 3 */
    double sky = 200.0;     /* electrons at the left edge */
    double gradient = 0.0;  /* electrons added across the width */
    double read = 5.0;      /* read noise, electrons */
    int poisson = 1;        /* 1: photon noise on sky and stars */
    unsigned seed = 1;
};

/* The fraction of a unit-flux Gaussian of deviation s centred on c that
 * falls in the pixel [p - 0.5, p + 0.5]. */
double gauss_cell(double p, double c, double s)
{
    const double k = 1.0 / (s * std::sqrt(2.0));
    return 0.5 * (std::erf((p + 0.5 - c) * k) - std::erf((p - 0.5 - c) * k));
}

/* The field rendered into a plane: each star integrated over its pixels
 * (exactly for a Gaussian, on a 7 x 7 grid for a Moffat), then noise. */
STACK_PLANE *render(const FIELD &f, const std::vector<TRUE_STAR> &stars)
{
    std::vector<double> v((size_t)f.w * f.h);
    for (uint32_t y = 0; y < f.h; y++)
        for (uint32_t x = 0; x < f.w; x++) v[(size_t)y * f.w + x] = f.sky + f.gradient * x / f.w;
    const double s = f.fwhm / 2.3548;
    const double beta = 3.0, alpha = f.fwhm / (2.0 * std::sqrt(std::pow(2.0, 1.0 / beta) - 1.0));
    const double moffat_norm = (beta - 1.0) / (M_PI * alpha * alpha);
    const int R = 20;
    for (const TRUE_STAR &st : stars) {
        const int cx = (int)std::lround(st.x), cy = (int)std::lround(st.y);
        for (int y = std::max(0, cy - R); y <= std::min((int)f.h - 1, cy + R); y++) {
            for (int x = std::max(0, cx - R); x <= std::min((int)f.w - 1, cx + R); x++) {
                double frac;
                if (!f.moffat) {
                    frac = gauss_cell(x, st.x, s) * gauss_cell(y, st.y, s);
                } else {
                    frac = 0.0;
                    for (int sy = 0; sy < 7; sy++)
                        for (int sx = 0; sx < 7; sx++) {
                            const double dx = x - 0.5 + (sx + 0.5) / 7.0 - st.x;
                            const double dy = y - 0.5 + (sy + 0.5) / 7.0 - st.y;
                            frac += moffat_norm * std::pow(1.0 + (dx * dx + dy * dy) / (alpha * alpha), -beta);
                        }
                    frac /= 49.0;
                }
                v[(size_t)y * f.w + x] += st.flux * frac;
            }
        }
    }
    std::mt19937 rng(f.seed);
    std::normal_distribution<double> read(0.0, f.read);
    STACK_PLANE *p = stack_plane_new(f.w, f.h);
    for (size_t i = 0; i < v.size(); i++) {
        double e = v[i];
        if (f.poisson) e = (double)std::poisson_distribution<long>(e)(rng);
        p->v[i] = (float)(e + read(rng));
    }
    return p;
}

/* n stars at least min_gap apart and margin from the edges, fluxes drawn
 * from a power law (count per unit flux falls as 1 / F) between lo and hi. */
std::vector<TRUE_STAR> scatter(const FIELD &f, size_t n, double lo, double hi, double min_gap, double margin,
                               unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> ux(margin, f.w - 1 - margin), uy(margin, f.h - 1 - margin), u(0, 1);
    std::vector<TRUE_STAR> out;
    for (int tries = 0; out.size() < n && tries < 100000; tries++) {
        TRUE_STAR s{ux(rng), uy(rng), lo * std::pow(hi / lo, u(rng))};
        bool ok = true;
        for (const TRUE_STAR &o : out) ok = ok && std::hypot(o.x - s.x, o.y - s.y) >= min_gap;
        if (ok) out.push_back(s);
    }
    return out;
}

/* The detected star nearest (x, y) within 1 pixel, or NULL. */
const STACK_STAR *nearest(const STACK_STAR_LIST &l, double x, double y)
{
    const STACK_STAR *best = nullptr;
    double bd = 1.0;
    for (size_t i = 0; i < l.count; i++) {
        const double d = std::hypot(l.star[i].x - x, l.star[i].y - y);
        if (d < bd) {
            bd = d;
            best = &l.star[i];
        }
    }
    return best;
}

// ---- detection against ground truth ----

struct TRUTH_CASE {
    const char *name;
    int moffat;
    double gradient;
};

TEST(StackStars, FieldsAreFoundAndMeasuredAsRendered)
{
    const TRUTH_CASE cases[] = {
        {"gaussian, flat sky", 0, 0.0}, {"moffat, flat sky", 1, 0.0}, {"gaussian, sky gradient", 0, 100.0}};
    for (const TRUTH_CASE &c : cases) {
        SCOPED_TRACE(c.name);
        FIELD f;
        f.w = f.h = 512;
        f.moffat = c.moffat;
        f.gradient = c.gradient;
        f.seed = 7;
        const std::vector<TRUE_STAR> truth = scatter(f, 120, 300.0, 200000.0, 20.0, 20.0, 3);
        STACK_PLANE *p = render(f, truth);
        STACK_STAR_LIST l;
        ASSERT_EQ(stack_stars_find(p, 5.0f, 0, &l), 0);

        /* the level is the upper middle of the tiles' levels: the sky at
         * the centre of tile column 4 of 8; the noise, the sky's there */
        const double sky_mid = f.sky + f.gradient * (4 * 64 + 32) / f.w;
        const double noise = std::sqrt(f.read * f.read + sky_mid);
        EXPECT_NEAR(l.noise, noise, 0.05 * noise);
        EXPECT_NEAR(l.level, sky_mid, 0.1 * noise);

        /* signal to noise over the half-maximum disc */
        const double npix = M_PI * f.fwhm * f.fwhm / 4.0;
        size_t bright = 0, found = 0, exact = 0;
        double sq = 0.0;
        for (const TRUE_STAR &t : truth) {
            const double snr = 0.5 * t.flux / std::sqrt(npix * noise * noise + 0.5 * t.flux);
            if (snr <= 10.0) continue;
            bright++;
            const STACK_STAR *s = nearest(l, t.x, t.y);
            if (!s) continue;
            found++;
            if (snr > 100.0) {
                exact++;
                sq += (s->x - t.x) * (s->x - t.x) + (s->y - t.y) * (s->y - t.y);
            }
        }
        ASSERT_GT(bright, 50u);
        EXPECT_GE((double)found / bright, 0.95) << found << " of " << bright;
        ASSERT_GT(exact, 20u);
        EXPECT_LE(std::sqrt(sq / exact), 0.05);

        /* pixel integration widens a Gaussian: s^2 + 1/12 */
        const double seen = std::sqrt(f.fwhm * f.fwhm + 2.3548 * 2.3548 / 12.0);
        EXPECT_NEAR(l.fwhm, seen, 0.05 * seen);

        /* brightest first, no false star far from every true one */
        size_t strays = 0;
        for (size_t i = 0; i < l.count; i++) {
            if (i) {
                EXPECT_GE(l.star[i - 1].flux, l.star[i].flux);
            }
            bool near = false;
            for (const TRUE_STAR &t : truth) near = near || std::hypot(l.star[i].x - t.x, l.star[i].y - t.y) < 2.0;
            strays += !near;
        }
        EXPECT_LE(strays, l.count / 50);
        stack_stars_free(&l);
        stack_plane_free(&p);
    }
}

// ---- refusals and limits ----

TEST(StackStars, SmallFlatAndFailedPlanes)
{
    STACK_STAR_LIST l;
    for (const auto &wh : {std::pair<uint32_t, uint32_t>{16, 40}, {40, 16}}) {
        STACK_PLANE *p = stk::plane_of(wh.first, wh.second, [](int, int) { return 1.0f; });
        memset(&l, 0x5a, sizeof l);
        EXPECT_EQ(stack_stars_find(p, 5.0f, 0, &l), -1);
        EXPECT_EQ(l.star, nullptr);
        EXPECT_EQ(l.count, 0u);
        EXPECT_EQ(l.level, 0.0f);
        EXPECT_EQ(stack_stars_free(&l), &l);
        stack_plane_free(&p);
    }
    EXPECT_EQ(stack_stars_find(nullptr, 5.0f, 0, &l), -1);
    EXPECT_EQ(stack_stars_find(nullptr, 5.0f, 0, nullptr), -1);
    EXPECT_EQ(stack_stars_free(nullptr), nullptr);

    STACK_PLANE *flat = stk::plane_of(100, 80, [](int, int) { return 0.25f; });
    ASSERT_EQ(stack_stars_find(flat, 3.0f, 0, &l), 0);
    EXPECT_EQ(l.count, 0u);
    EXPECT_EQ(l.fwhm, 0.0f);
    EXPECT_EQ(l.level, 0.25f);
    EXPECT_EQ(l.noise, 0.0f);
    stack_stars_free(&l);
    stack_plane_free(&flat);
}

/* A Gaussian spot of the given peak and deviation on a zero sky. */
float spot(double x, double y, double cx, double cy, double s, double peak)
{
    return (float)(peak * std::exp(-((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (2 * s * s)));
}

TEST(StackStars, SmallestPlaneExaminesOnlyItsCentre)
{
    /* 17 x 17: only (8, 8) is scanned; a spot there is found, one pixel
     * away it is a maximum outside the scan */
    for (int off : {0, 1}) {
        STACK_PLANE *p = stk::plane_of(17, 17, [&](int x, int y) { return spot(x, y, 8 + off, 8, 1.0, 100.0); });
        STACK_STAR_LIST l;
        ASSERT_EQ(stack_stars_find(p, 3.0f, 0, &l), 0);
        EXPECT_EQ(l.count, off ? 0u : 1u) << off;
        if (l.count) {
            EXPECT_NEAR(l.star[0].x, 8.0, 1e-6);
        }
        stack_stars_free(&l);
        stack_plane_free(&p);
    }
}

TEST(StackStars, EqualNeighbouringMaximaGiveTheLeftOne)
{
    /* A two-pixel-wide flat top at (30, 32) and (31, 32), whole numbers
     * mirrored about x = 30.5 in columns 29 to 32, so the smoothed copy ties
     * exactly there. A lone pixel at half maximum at (34, 32) lies three
     * rings from the right pixel, joined to the star's rings, but four
     * from the left one, past an empty third ring: measured from the left
     * pixel the star's half-maximum area is its 12 pixels, from the right
     * 13. A faint pixel at (31, 41) lies only in the wider window the
     * right pixel's measure would sum, so a second star there would come
     * first by flux. */
    STACK_PLANE *p = stk::plane_of(64, 64, [](int x, int y) {
        if (x == 34 && y == 32) return 300.0f;
        if (x == 31 && y == 41) return 20.0f;
        return std::round(spot(x, y, x <= 30 ? 30 : 31, 32, 1.3, 500.0));
    });
    STACK_PLANE *smooth = stack_plane_reduce(p, 1);
    ASSERT_NE(smooth, nullptr);
    ASSERT_EQ(stack_plane_blur(smooth, 1), 0);
    ASSERT_EQ(smooth->v[32 * 64 + 30], smooth->v[32 * 64 + 31]) << "the smoothed copy ties";
    stack_plane_free(&smooth);
    STACK_STAR_LIST l;
    ASSERT_EQ(stack_stars_find(p, 3.0f, 0, &l), 0);
    ASSERT_EQ(l.count, 1u);
    EXPECT_NEAR(l.star[0].fwhm, 2.0 * std::sqrt(12.0 / M_PI), 1e-5) << "13 pixels: measured from the right";
    EXPECT_NEAR(l.star[0].x, 30.55, 0.02);
    EXPECT_NEAR(l.star[0].y, 32.0, 0.02);
    EXPECT_EQ(l.star[0].flux, 7193.0f) << "the window of radius 8 round (31, 32)";
    stack_stars_free(&l);
    stack_plane_free(&p);
}

TEST(StackStars, TooLargeAndEdgeStarsAreRejected)
{
    struct CASE {
        const char *name;
        double cx, cy, s; /* the spot */
        size_t found;
    } cases[] = {
        {"ordinary", 50, 50, 1.5, 1},
        {"half-maximum disc of about 8 px", 50, 50, 3.3, 1},
        /* the measuring window's radius is 1.5 x the half-maximum disc's
         * diameter, rounded up, plus 2: at most 15 */
        {"57 px at half maximum: window radius 15", 50, 50, 3.6, 1},
        {"61 px at half maximum: window radius 16", 50, 50, 3.7, 0},
        {"half-maximum disc above 26/3 px", 50, 50, 3.9, 0},
        {"rings 1 to 15 all at half maximum", 50, 50, 12.0, 0},
        {"window (11 px) reaches past the left edge", 10, 50, 2.5, 0},
        {"window (11 px) inside at the left edge", 14, 50, 2.5, 1},
    };
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.name);
        STACK_PLANE *p = stk::plane_of(100, 100, [&](int x, int y) { return spot(x, y, c.cx, c.cy, c.s, 1000.0); });
        STACK_STAR_LIST l;
        ASSERT_EQ(stack_stars_find(p, 3.0f, 0, &l), 0);
        EXPECT_EQ(l.count, c.found);
        stack_stars_free(&l);
        stack_plane_free(&p);
    }
}

TEST(StackStars, CrowdedStarsGiveTheBrighter)
{
    /* fwhm about 3.5: two stars 3 px apart give one, the brighter; 9 px
     * apart give both */
    for (double gap : {3.0, 9.0}) {
        FIELD f;
        f.w = f.h = 96;
        f.poisson = 0;
        f.read = 2.0;
        std::vector<TRUE_STAR> truth = {{40.3, 48.2, 20000.0}, {40.3 + gap, 48.2, 60000.0}};
        STACK_PLANE *p = render(f, truth);
        STACK_STAR_LIST l;
        ASSERT_EQ(stack_stars_find(p, 5.0f, 0, &l), 0);
        if (gap < 4.0) {
            ASSERT_EQ(l.count, 1u);
            EXPECT_GT(l.star[0].x, 40.3 + gap / 2);
        } else {
            ASSERT_EQ(l.count, 2u);
            EXPECT_NEAR(l.star[0].x, 40.3 + gap, 0.1);
            EXPECT_NEAR(l.star[1].x, 40.3, 0.1);
        }
        stack_stars_free(&l);
        stack_plane_free(&p);
    }
}

TEST(StackStars, SigmaIsClampedAndMaxStarsKeepsTheBrightest)
{
    FIELD f;
    f.w = f.h = 256;
    f.seed = 11;
    const std::vector<TRUE_STAR> truth = scatter(f, 120, 150.0, 50000.0, 12.0, 20.0, 5);
    STACK_PLANE *p = render(f, truth);
    auto same = [](const STACK_STAR_LIST &a, const STACK_STAR_LIST &b) {
        if (a.count != b.count) return false;
        for (size_t i = 0; i < a.count; i++)
            if (a.star[i].x != b.star[i].x || a.star[i].y != b.star[i].y || a.star[i].flux != b.star[i].flux)
                return false;
        return true;
    };
    STACK_STAR_LIST s1, s3, s50, s20, s8, all, top;
    ASSERT_EQ(stack_stars_find(p, 1.0f, 0, &s1), 0);
    ASSERT_EQ(stack_stars_find(p, 3.0f, 0, &s3), 0);
    ASSERT_EQ(stack_stars_find(p, 50.0f, 0, &s50), 0);
    ASSERT_EQ(stack_stars_find(p, 20.0f, 0, &s20), 0);
    ASSERT_EQ(stack_stars_find(p, 8.0f, 0, &s8), 0);
    EXPECT_TRUE(same(s1, s3));
    EXPECT_TRUE(same(s50, s20));
    EXPECT_GT(s3.count, s8.count);
    EXPECT_GT(s8.count, s20.count);
    EXPECT_GT(s20.count, 10u);

    all = s3;
    ASSERT_EQ(stack_stars_find(p, 3.0f, 25, &top), 0);
    ASSERT_EQ(top.count, 25u);
    for (size_t i = 0; i < 25; i++) {
        EXPECT_EQ(top.star[i].x, all.star[i].x);
        EXPECT_EQ(top.star[i].flux, all.star[i].flux);
    }
    for (STACK_STAR_LIST *l : {&s1, &s3, &s50, &s20, &s8, &top}) stack_stars_free(l);
    stack_plane_free(&p);
}

TEST(StackStars, MaxStarsCountsOnlyStarsThatSurviveCrowding)
{
    /* 2000 stars, of which pairs 2 px apart: the kept 500 are the
     * brightest of those accepted, none within another's width */
    FIELD f;
    f.w = f.h = 1024;
    f.fwhm = 2.6;
    f.poisson = 0;
    f.read = 2.0;
    f.sky = 50.0;
    std::vector<TRUE_STAR> truth;
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int gy = 0; gy < 40; gy++)
        for (int gx = 0; gx < 25; gx++) {
            const double x = 24 + gx * 40 + u(rng) * 4, y = 24 + gy * 24.5 + u(rng) * 4;
            truth.push_back({x, y, 3000.0 + 100000.0 * u(rng)});
            truth.push_back({x + 12, y + 1.5, 3000.0 + 100000.0 * u(rng)});
        }
    ASSERT_EQ(truth.size(), 2000u);
    STACK_PLANE *p = render(f, truth);
    STACK_STAR_LIST all, top;
    ASSERT_EQ(stack_stars_find(p, 5.0f, 0, &all), 0);
    ASSERT_EQ(stack_stars_find(p, 5.0f, 500, &top), 0);
    EXPECT_GE(all.count, 1950u);
    ASSERT_EQ(top.count, 500u);
    for (size_t i = 0; i < 500; i++) EXPECT_EQ(top.star[i].flux, all.star[i].flux) << i;
    stack_stars_free(&all);
    stack_stars_free(&top);
    stack_plane_free(&p);
}

TEST(StackStars, EqualFluxesKeepOneOrder)
{
    /* identical stars on a noiseless flat sky: equal fluxes, listed by row
     * then column, the same on every run */
    FIELD f;
    f.w = f.h = 160;
    f.poisson = 0;
    f.read = 0.0;
    std::vector<TRUE_STAR> truth;
    for (int gy = 0; gy < 5; gy++)
        for (int gx = 0; gx < 5; gx++) truth.push_back({24.0 + 26 * gx + 0.3, 24.0 + 26 * gy + 0.3, 8000.0});
    std::shuffle(truth.begin(), truth.end(), std::mt19937(9));
    STACK_PLANE *p = render(f, truth);
    STACK_STAR_LIST a, b;
    ASSERT_EQ(stack_stars_find(p, 5.0f, 0, &a), 0);
    ASSERT_EQ(stack_stars_find(p, 5.0f, 0, &b), 0);
    ASSERT_EQ(a.count, 25u);
    ASSERT_EQ(b.count, 25u);
    for (size_t i = 0; i < 25; i++) {
        EXPECT_EQ(a.star[i].flux, a.star[0].flux);
        EXPECT_NEAR(a.star[i].y, 24.3 + 26 * (i / 5), 0.01) << i;
        EXPECT_NEAR(a.star[i].x, 24.3 + 26 * (i % 5), 0.01) << i;
        EXPECT_EQ(memcmp(&a.star[i], &b.star[i], sizeof(STACK_STAR)), 0);
    }
    stack_stars_free(&a);
    stack_stars_free(&b);
    stack_plane_free(&p);
}

// ---- matching ----

STACK_STAR_LIST list_of(const std::vector<TRUE_STAR> &s)
{
    STACK_STAR_LIST l{};
    l.star = (STACK_STAR *)calloc(s.size() + 1, sizeof(STACK_STAR));
    for (size_t i = 0; i < s.size(); i++) l.star[i] = STACK_STAR{s[i].x, s[i].y, (float)s[i].flux, 100.0f, 3.0f, 1.0f};
    l.count = s.size();
    std::stable_sort(l.star, l.star + l.count, [](const STACK_STAR &p, const STACK_STAR &q) { return p.flux > q.flux; });
    return l;
}

/* A frame's star list: the reference's stars carried by t then bent by
 * barrel distortion k1 (over the radius normalised to the half diagonal),
 * with a centroid jitter, some stars lost and some new ones. */
std::vector<TRUE_STAR> moved(const std::vector<TRUE_STAR> &ref, const STACK_XFORM &t, double k1, uint32_t w,
                             uint32_t h, double jitter, size_t lost, size_t extra, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> nj(0.0, jitter);
    std::uniform_real_distribution<double> ux(0, w), uy(0, h), uf(100, 1000);
    std::vector<TRUE_STAR> out;
    const double cx = w / 2.0, cy = h / 2.0, norm = std::hypot(cx, cy);
    for (size_t i = 0; i < ref.size(); i++) {
        if (i % 7 == 3 && lost) {
            lost--;
            continue;
        }
        double x, y;
        stack_xform_apply(&t, ref[i].x, ref[i].y, &x, &y);
        const double r2 = ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (norm * norm), g = 1.0 + k1 * r2;
        out.push_back({cx + (x - cx) * g + nj(rng), cy + (y - cy) * g + nj(rng), ref[i].flux * 1.1});
    }
    for (size_t i = 0; i < extra; i++) out.push_back({ux(rng), uy(rng), uf(rng) * (i % 3 ? 1 : 50)});
    return out;
}

STACK_XFORM similarity(double dx, double dy, double deg, double scale, uint32_t w, uint32_t h)
{
    const double c = std::cos(deg * M_PI / 180) * scale, s = std::sin(deg * M_PI / 180) * scale;
    /* about the frame's centre */
    const double cx = w / 2.0, cy = h / 2.0;
    return STACK_XFORM{c, -s, s, c, cx - c * cx + s * cy + dx, cy - s * cx - c * cy + dy};
}

/* RMS distance between two maps over a grid of the frame. */
double rms_over_frame(const STACK_MAP &got, const std::function<void(double, double, double *, double *)> &want,
                      uint32_t w, uint32_t h)
{
    double sum = 0.0;
    int n = 0;
    for (int j = 0; j <= 10; j++)
        for (int i = 0; i <= 10; i++) {
            const double x = (w - 1) * i / 10.0, y = (h - 1) * j / 10.0;
            double gx, gy, wx, wy;
            stack_map_apply(&got, x, y, &gx, &gy);
            want(x, y, &wx, &wy);
            sum += (gx - wx) * (gx - wx) + (gy - wy) * (gy - wy);
            n++;
        }
    return std::sqrt(sum / n);
}

TEST(StackStarsMatch, TrianglesLeaveOutFlatAndNearlyIsosceles)
{
    struct CASE {
        const char *name;
        std::vector<TRUE_STAR> s;
        size_t count;
    } cases[] = {
        {"scalene", {{0, 0, 3}, {10, 0, 2}, {3, 6, 1}}, 1},
        {"flat", {{0, 0, 3}, {10, 0, 2}, {5, 0.4, 1}}, 0},
        {"nearly isosceles (two long sides)", {{0, 0, 3}, {10, 0, 2}, {5, 8.2, 1}}, 0},
        {"nearly isosceles (two short sides)", {{0, 0, 3}, {10, 0, 2}, {5.05, 3, 1}}, 0},
        {"one point twice", {{0, 0, 3}, {0, 0, 2}, {5, 3, 1}}, 0},
    };
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.name);
        STACK_STAR_LIST l = list_of(c.s);
        size_t n = 9;
        STARS_TRIANGLE *t = stars_make_triangles(l.star, 3, &n);
        EXPECT_EQ(n, c.count);
        EXPECT_EQ(t != nullptr, c.count > 0);
        free(t);
        stack_stars_free(&l);
    }
    /* a mirror image turns every orientation over */
    STACK_STAR_LIST a = list_of({{0, 0, 3}, {10, 0, 2}, {3, 6, 1}}), b = list_of({{0, 0, 3}, {10, 0, 2}, {3, -6, 1}});
    size_t na, nb;
    STARS_TRIANGLE *ta = stars_make_triangles(a.star, 3, &na), *tb = stars_make_triangles(b.star, 3, &nb);
    ASSERT_TRUE(ta && tb);
    EXPECT_EQ(ta->orientation, -tb->orientation);
    EXPECT_EQ(ta->ratio_mid, tb->ratio_mid);
    free(ta);
    free(tb);
    stack_stars_free(&a);
    stack_stars_free(&b);
}

TEST(StackStarsMatch, FrameMovesAreRecoveredOverTheFrame)
{
    const uint32_t W = 1200, H = 800;
    FIELD f;
    f.w = W;
    f.h = H;
    const std::vector<TRUE_STAR> ref = scatter(f, 150, 100.0, 100000.0, 10.0, 20.0, 21);
    struct CASE {
        double dx, dy, deg, scale;
    } cases[] = {{15, -15, 1.0, 1.002}, {-15, 15, -1.0, 0.998}, {3.4, 7.9, 0.3, 1.0}, {-11.2, -0.6, 0.0, 1.001}};
    int seed = 1;
    for (const CASE &c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy << " " << c.deg << " deg x" << c.scale);
        const STACK_XFORM t = similarity(c.dx, c.dy, c.deg, c.scale, W, H);
        /* 10 stars lost, 15 strays (some bright enough to enter the triangles) */
        STACK_STAR_LIST a = list_of(ref), b = list_of(moved(ref, t, 0.0, W, H, 0.02, 10, 15, seed++));
        STACK_XFORM got;
        size_t pairs = 0;
        ASSERT_EQ(stack_stars_match(&a, &b, 3.0, &got, &pairs), 0);
        EXPECT_GE(pairs, 130u);
        EXPECT_LE(pairs, 140u);
        STACK_MAP gm;
        stack_map_from_xform(&got, W, H, &gm);
        const double rms =
            rms_over_frame(gm, [&](double x, double y, double *fx, double *fy) { stack_xform_apply(&t, x, y, fx, fy); },
                           W, H);
        EXPECT_LE(rms, 0.05);

        STACK_MAP m;
        STACK_XFORM tx;
        size_t mp = 0;
        double mr = -1;
        ASSERT_EQ(stack_stars_match_map(&a, &b, 3.0, 3, W, H, &m, &tx, &mp, &mr), 0);
        EXPECT_EQ(m.order, 1);
        EXPECT_EQ(memcmp(&tx, &got, sizeof tx), 0);
        EXPECT_LT(mr, 0.05);
        EXPECT_GE(mp, 130u);
        stack_stars_free(&a);
        stack_stars_free(&b);
    }
}

TEST(StackStarsMatch, BarrelDistortionTakesDegreeThree)
{
    const uint32_t W = 1200, H = 800;
    FIELD f;
    f.w = W;
    f.h = H;
    const std::vector<TRUE_STAR> ref = scatter(f, 300, 100.0, 100000.0, 10.0, 20.0, 33);
    const STACK_XFORM t = similarity(6.5, -4.25, 0.5, 1.001, W, H);
    const double k1 = 0.003;
    STACK_STAR_LIST a = list_of(ref), b = list_of(moved(ref, t, k1, W, H, 0.01, 0, 10, 2));
    auto want = [&](double x, double y, double *fx, double *fy) {
        double u, v;
        stack_xform_apply(&t, x, y, &u, &v);
        const double cx = W / 2.0, cy = H / 2.0, norm = std::hypot(cx, cy);
        const double g = 1.0 + k1 * ((u - cx) * (u - cx) + (v - cy) * (v - cy)) / (norm * norm);
        *fx = cx + (u - cx) * g;
        *fy = cy + (v - cy) * g;
    };
    STACK_MAP m;
    double rms = -1;
    size_t pairs = 0;
    ASSERT_EQ(stack_stars_match_map(&a, &b, 3.0, 3, W, H, &m, nullptr, &pairs, &rms), 0);
    EXPECT_EQ(m.order, 3);
    EXPECT_LE(rms, 0.1);
    EXPECT_LE(rms_over_frame(m, want, W, H), 0.1);
    EXPECT_GE(pairs, 280u);

    /* capped at degree 1 the same frames leave clearly more */
    STACK_MAP m1;
    double rms1 = -1;
    ASSERT_EQ(stack_stars_match_map(&a, &b, 3.0, 1, W, H, &m1, nullptr, nullptr, &rms1), 0);
    EXPECT_EQ(m1.order, 1);
    EXPECT_GT(rms1, 2.0 * rms);
    stack_stars_free(&a);
    stack_stars_free(&b);
}

TEST(StackStarsMatch, RefusalsWriteNothing)
{
    const uint32_t W = 1200, H = 800;
    FIELD f;
    f.w = W;
    f.h = H;
    const std::vector<TRUE_STAR> ref = scatter(f, 40, 100.0, 100000.0, 10.0, 20.0, 8);
    const STACK_XFORM t = similarity(4, 2, 0.5, 1.0, W, H);
    std::vector<TRUE_STAR> mirror;
    for (const TRUE_STAR &s : ref) mirror.push_back({W - 1 - s.x, s.y, s.flux});
    std::vector<TRUE_STAR> two(ref.begin(), ref.begin() + 2);
    std::vector<TRUE_STAR> five(ref.begin(), ref.begin() + 5);
    struct CASE {
        const char *name;
        std::vector<TRUE_STAR> a, b;
        double radius;
    } cases[] = {
        {"two stars", two, moved(two, t, 0, W, H, 0, 0, 0, 1), 3.0},
        {"mirror image", ref, mirror, 3.0},
        {"five stars pair", five, moved(five, t, 0, W, H, 0, 0, 0, 1), 3.0},
        {"radius zero", ref, moved(ref, t, 0, W, H, 0, 0, 0, 1), 0.0},
    };
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.name);
        STACK_STAR_LIST a = list_of(c.a), b = list_of(c.b);
        STACK_XFORM x, keep;
        memset(&x, 0x77, sizeof x);
        keep = x;
        size_t pairs = 12345;
        EXPECT_EQ(stack_stars_match(&a, &b, c.radius, &x, &pairs), -1);
        EXPECT_EQ(memcmp(&x, &keep, sizeof x), 0) << x.a << " " << x.b << " " << x.c << " " << x.d << " " << x.tx;
        EXPECT_EQ(pairs, 12345u);
        STACK_MAP m, mkeep;
        memset(&m, 0x33, sizeof m);
        mkeep = m;
        double rms = 7.0;
        EXPECT_EQ(stack_stars_match_map(&a, &b, c.radius, 3, W, H, &m, &x, &pairs, &rms), -1);
        EXPECT_EQ(memcmp(&m, &mkeep, sizeof m), 0);
        EXPECT_EQ(rms, 7.0);
        stack_stars_free(&a);
        stack_stars_free(&b);
    }
    /* the unmirrored list matches, and six stars are enough, so the
     * refusals above are the cases' own */
    STACK_STAR_LIST a = list_of(ref), b = list_of(moved(ref, t, 0, W, H, 0.01, 0, 0, 1));
    STACK_XFORM x;
    EXPECT_EQ(stack_stars_match(&a, &b, 3.0, &x, nullptr), 0);
    std::vector<TRUE_STAR> six(ref.begin(), ref.begin() + 6);
    STACK_STAR_LIST a6 = list_of(six), b6 = list_of(moved(six, t, 0, W, H, 0, 0, 0, 1));
    size_t pairs6 = 0;
    EXPECT_EQ(stack_stars_match(&a6, &b6, 3.0, &x, &pairs6), 0);
    EXPECT_EQ(pairs6, 6u);
    stack_stars_free(&a6);
    stack_stars_free(&b6);
    EXPECT_EQ(stack_stars_match(nullptr, &b, 3.0, &x, nullptr), -1);
    EXPECT_EQ(stack_stars_match_map(&a, &b, 3.0, 3, W, H, nullptr, nullptr, nullptr, nullptr), -1);
    stack_stars_free(&a);
    stack_stars_free(&b);
}

TEST(StackStarsMatch, DegreeChoice)
{
    struct CASE {
        const char *name;
        double rms1, rms2, rms3;
        int tried, degree;
    } cases[] = {
        {"2 within 10 % of the best 3", 1.2, 0.9, 0.85, 3, 2},
        {"3 clearly best", 1.2, 0.9, 0.5, 3, 3},
        {"best not 20 % better", 1.2, 0.97, 0.99, 3, 1},
        {"just 20 % better", 1.2, 0.959, 0.0, 2, 2},
        {"only degree 1 tried", 1.2, 0.1, 0.1, 1, 1},
    };
    for (const CASE &c : cases) {
        const double rms[4] = {0, c.rms1, c.rms2, c.rms3};
        EXPECT_EQ(stars_pick_degree(c.rms1, rms, c.tried), c.degree) << c.name;
    }
    EXPECT_TRUE(stars_degree_enough(30, 2));
    EXPECT_FALSE(stars_degree_enough(29, 2));
    EXPECT_FALSE(stars_degree_enough(40, 3));
    EXPECT_TRUE(stars_degree_enough(50, 3));
}

TEST(StackStarsMatch, FortyPairsNeverTryDegreeThree)
{
    /* barrel distortion that degree 3 would fit, over 40 stars: only
     * degree 2 can be tried */
    const uint32_t W = 1200, H = 800;
    FIELD f;
    f.w = W;
    f.h = H;
    const std::vector<TRUE_STAR> ref = scatter(f, 40, 100.0, 100000.0, 30.0, 20.0, 44);
    const STACK_XFORM t = similarity(2, 3, 0.2, 1.0, W, H);
    STACK_STAR_LIST a = list_of(ref), b = list_of(moved(ref, t, 0.003, W, H, 0.01, 0, 0, 3));
    STACK_MAP m;
    size_t pairs = 0;
    ASSERT_EQ(stack_stars_match_map(&a, &b, 3.0, 3, W, H, &m, nullptr, &pairs, nullptr), 0);
    EXPECT_EQ(pairs, 40u);
    EXPECT_LE(m.order, 2);
    stack_stars_free(&a);
    stack_stars_free(&b);
}

} // namespace
