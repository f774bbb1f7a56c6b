/* sensor_kit: painting scenes and mosaicing them into a RAW_IMAGE the way a
 * sensor would record them. See sensor_kit.h. */
#include "sensor_kit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

namespace {

// ---- random numbers ----

/* Seeded normal draws by Box-Muller, so the numbers do not depend on the
 * standard library's distribution code. */
struct Gauss {
    std::mt19937_64 gen;
    // A pass of next() makes two normals and keeps the second here. The call after it returns that
    // one without touching gen, so the generator advances two draws on every other call.
    bool has_spare = false;
    double spare = 0.0;
    explicit Gauss(uint64_t seed) : gen(seed) {}
    // The top 53 bits plus a half, over 2 to the 53rd. The half keeps the result above 0, which
    // the logarithm in next() needs.
    double uniform() { return ((double)(gen() >> 11) + 0.5) / 9007199254740992.0; }
    double next()
    {
        if (has_spare) {
            has_spare = false;
            return spare;
        }
        // u is drawn before v because declarators are evaluated in order. Two calls inside one
        // argument list would leave the order to the compiler and could change the seeded numbers.
        double u = uniform(), v = uniform();
        double r = sqrt(-2.0 * log(u));
        spare = r * sin(2.0 * M_PI * v);
        has_spare = true;
        return r * cos(2.0 * M_PI * v);
    }
};

// ---- scenes ----

/* 24 linear colours, roughly a colour checker's. */
const float patch_colours[24][3] = {
    {0.17f, 0.09f, 0.06f}, {0.54f, 0.31f, 0.23f}, {0.12f, 0.19f, 0.33f}, {0.10f, 0.15f, 0.06f},
    {0.24f, 0.22f, 0.43f}, {0.13f, 0.51f, 0.41f}, {0.67f, 0.20f, 0.03f}, {0.07f, 0.10f, 0.38f},
    {0.52f, 0.08f, 0.12f}, {0.10f, 0.04f, 0.14f}, {0.34f, 0.50f, 0.05f}, {0.75f, 0.36f, 0.02f},
    {0.03f, 0.05f, 0.28f}, {0.06f, 0.29f, 0.07f}, {0.43f, 0.03f, 0.04f}, {0.81f, 0.58f, 0.01f},
    {0.50f, 0.08f, 0.29f}, {0.00f, 0.23f, 0.37f}, {0.88f, 0.88f, 0.86f}, {0.59f, 0.59f, 0.59f},
    {0.36f, 0.36f, 0.36f}, {0.19f, 0.19f, 0.19f}, {0.09f, 0.09f, 0.09f}, {0.03f, 0.03f, 0.03f},
};

// A rectangle of the image. The painters count x and y from its own corner and add x0 and y0 only
// when they write.
struct Area {
    uint32_t x0, y0, w, h;
};

// Overwrites one pixel without a bounds check, so the caller keeps x and y inside the image. The
// size_t cast makes the index product wider than 32 bits on 64-bit builds.
void put(PIPE_IMAGE *img, uint32_t x, uint32_t y, float r, float g, float b)
{
    float *p = img->rgb + ((size_t)y * img->width + x) * 3;
    p[0] = r;
    p[1] = g;
    p[2] = b;
}

// Fills the whole area with one scene in linear values where 1 is white. The seed matters only to
// the stars and the kit only to the flat colour. Exposure is left to sensor_kit_scene, which
// applies it after painting.
void paint(PIPE_IMAGE *img, int kind, Area a, const SENSOR_KIT *kit, uint64_t seed)
{
    const double cx = a.w / 2.0, cy = a.h / 2.0;
    switch (kind) {
    case KIT_PATCHES:
        for (uint32_t y = 0; y < a.h; y++)
            for (uint32_t x = 0; x < a.w; x++) {
                // Multiplying before dividing spreads the remainder over the patches and keeps k
                // in 0..23. In an area 85 wide and 96 high, the last site gives 95 * 4 / 96 = 3
                // and 84 * 6 / 85 = 5, so k = 3 * 6 + 5 = 23.
                int k = (int)(y * 4 / a.h) * 6 + (int)(x * 6 / a.w);
                put(img, a.x0 + x, a.y0 + y, patch_colours[k][0], patch_colours[k][1], patch_colours[k][2]);
            }
        break;
    case KIT_ZONE_PLATE: {
        /* Local frequency k r / pi cycles per site: 0.5 at the farthest corner. */
        double rmax = sqrt(cx * cx + cy * cy);
        double k = M_PI / (2.0 * rmax);
        for (uint32_t y = 0; y < a.h; y++)
            for (uint32_t x = 0; x < a.w; x++) {
                double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
                // The rings swing between 0.05 and 0.45, so at exposure 1 they stay clear of both
                // black and white.
                float v = (float)(0.25 + 0.2 * cos(k * (dx * dx + dy * dy)));
                put(img, a.x0 + x, a.y0 + y, v, v, v);
            }
        break;
    }
    case KIT_EDGES: {
        // A slant of 5 degrees moves the edge by about 0.087 sites per row, one site in some 11
        // rows, so it crosses the sites at many different offsets.
        const double slope = tan(5.0 * M_PI / 180.0);
        for (uint32_t y = 0; y < a.h; y++)
            for (uint32_t x = 0; x < a.w; x++) {
                if (y < a.h / 2) {
                    // In the upper half y + 0.5 - cy is negative, so the edge starts left of the
                    // centre at the top and reaches it at mid-height. The lower half flips the
                    // sign and leans back to the left.
                    bool bright = (x + 0.5) > cx + (y + 0.5 - cy) * slope;
                    float v = bright ? 0.6f : 0.05f;
                    put(img, a.x0 + x, a.y0 + y, v, v, v);
                } else if ((x + 0.5) > cx - (y + 0.5 - cy) * slope) {
                    put(img, a.x0 + x, a.y0 + y, 0.05f, 0.05f, 0.5f);
                } else {
                    put(img, a.x0 + x, a.y0 + y, 0.5f, 0.05f, 0.05f);
                }
            }
        break;
    }
    case KIT_STARS: {
        for (uint32_t y = 0; y < a.h; y++)
            for (uint32_t x = 0; x < a.w; x++) put(img, a.x0 + x, a.y0 + y, 0.005f, 0.006f, 0.008f);
        // The XOR gives the stars a sequence apart from the noise generator, which is seeded with
        // the plain kit seed.
        std::mt19937_64 gen(seed ^ 0x5354415253ull);
        // One star per 600 sites and at least one: an area of 85 x 96 gets 8160 / 600 = 13.
        int count = (int)std::max<uint64_t>(1, (uint64_t)a.w * a.h / 600);
        for (int s = 0; s < count; s++) {
            /* Stars keep 4 sites from the edges; an area under 8 sites a
             * side puts them at its middle (unsigned a.w - 8 would wrap). */
            double sx = a.w < 8 ? a.w / 2.0 : 4 + (double)(gen() % 1000) / 1000.0 * (a.w - 8.0);
            double sy = a.h < 8 ? a.h / 2.0 : 4 + (double)(gen() % 1000) / 1000.0 * (a.h - 8.0);
            double peak = 0.2 + (double)(gen() % 1000) / 1000.0 * 1.8; /* some above white */
            double tint = (double)(gen() % 1000) / 1000.0;
            const double sigma = 1.2;
            // The stamp reaches 5 sites each way, a little over four sigma, where the Gaussian has
            // fallen below a thousandth of its peak.
            for (int dy = -5; dy <= 5; dy++)
                for (int dx = -5; dx <= 5; dx++) {
                    int px = (int)sx + dx, py = (int)sy + dy;
                    // Clipping against the area rather than the image keeps a star out of the
                    // neighbouring scenes of the mixed grid. The casts to int matter because px
                    // and py can be negative.
                    if (px < 0 || py < 0 || px >= (int)a.w || py >= (int)a.h) continue;
                    double ex = px + 0.5 - sx, ey = py + 0.5 - sy;
                    double v = peak * exp(-(ex * ex + ey * ey) / (2 * sigma * sigma));
                    float *p = img->rgb + ((size_t)(a.y0 + py) * img->width + a.x0 + px) * 3;
                    // Light is added to the sky, so overlapping stars sum. Tint 0 gives red 0.8
                    // and blue 1.2 of the peak, a bluish star; a tint near 1 gives the reverse.
                    p[0] += (float)(v * (0.8 + 0.4 * tint));
                    p[1] += (float)v;
                    p[2] += (float)(v * (1.2 - 0.4 * tint));
                }
        }
        break;
    }
    case KIT_BLOB: {
        double radius = std::min(a.w, a.h) * 0.3;
        for (uint32_t y = 0; y < a.h; y++)
            for (uint32_t x = 0; x < a.w; x++) {
                double d = sqrt((x + 0.5 - cx) * (x + 0.5 - cx) + (y + 0.5 - cy) * (y + 0.5 - cy));
                /* Soft shoulder of 4 sites from the grey into the blob. */
                double t = std::clamp((radius - d) / 4.0 + 0.5, 0.0, 1.0);
                // t is 0 on the grey, 1 inside the disc and 0.5 on the rim, where red is 0.18 +
                // 0.5 * 3.82 = 2.09. With the default multipliers 2, 1 and 1.5 the disc's 4, 3 and
                // 2 still record as 2, 3 and 1.33 times white, so all channels clip.
                put(img, a.x0 + x, a.y0 + y, (float)(0.18 + t * (4.0 - 0.18)), (float)(0.18 + t * (3.0 - 0.18)),
                    (float)(0.18 + t * (2.0 - 0.18)));
            }
        break;
    }
    // An unknown scene number is painted flat as well.
    case KIT_FLAT:
    default:
        for (uint32_t y = 0; y < a.h; y++)
            for (uint32_t x = 0; x < a.w; x++) put(img, a.x0 + x, a.y0 + y, kit->flat[0], kit->flat[1], kit->flat[2]);
        break;
    }
}

// Returns the RGB channel of a colour letter, or -1 for any other character, which callers must
// test before indexing.
int letter_channel(char letter)
{
    switch (letter) {
    case 'R': return 0;
    case 'G': return 1;
    case 'B': return 2;
    default: return -1;
    }
}

} // namespace

// Builds a 32-bit code holding a 2-bit colour index per site for 8 rows of 2 columns. It first
// works out the 2x2 tile at the frame's origin, then repeats it four times down. letters may be
// NULL, otherwise it needs room for five chars.
uint32_t sensor_kit_filters(const char *pattern, uint32_t row_shift, uint32_t col_shift, int one_green_index,
                            char letters[5])
{
    /* Index of each site of the frame's own 2x2 tile. */
    int index[2][2];
    int greens = 0;
    for (uint32_t fr = 0; fr < 2; fr++)
        for (uint32_t fc = 0; fc < 2; fc++) {
            // The pattern describes the visible area, so the shift is undone here; modulo 2,
            // adding it equals subtracting it. RGGB with row_shift 1 gives the frame tile G B over
            // R G.
            char letter = pattern[((fr + row_shift) & 1) * 2 + ((fc + col_shift) & 1)];
            // Greens are numbered in the frame's scan order, not the visible one, so a shift can
            // change which visible green gets index 3. Any letter other than R and B counts as
            // green.
            int i = letter == 'R' ? 0 : letter == 'B' ? 2 : (greens++ && !one_green_index) ? 3 : 1;
            index[fr][fc] = i;
        }
    uint32_t filters = 0;
    // Unshifted RGGB has the indices 0 1 over 3 2, which pack from the low bits up into 0xB4, so
    // the code is 0xB4B4B4B4. With one green index it is 0x94949494.
    for (uint32_t r = 0; r < 8; r++)
        for (uint32_t c = 0; c < 2; c++) filters |= (uint32_t)index[r & 1][c] << ((((r * 2) & 14) | c) * 2);
    if (letters) memcpy(letters, "RGBG", 5);
    return filters;
}

// k wraps at 24, so 24 gives the first patch again. It must not be negative, since % keeps the
// sign.
void sensor_kit_patch_colour(int k, float rgb[3])
{
    memcpy(rgb, patch_colours[k % 24], sizeof(float) * 3);
}

// Returns NULL when the image cannot be allocated.
PIPE_IMAGE *sensor_kit_scene(const SENSOR_KIT *kit)
{
    PIPE_IMAGE *img = pipe_image_new(kit->width, kit->height);
    if (!img) return NULL;
    if (kit->scene == KIT_MIXED) {
        static const int grid[6] = {KIT_PATCHES, KIT_ZONE_PLATE, KIT_EDGES, KIT_STARS, KIT_BLOB, KIT_FLAT};
        for (uint32_t k = 0; k < 6; k++) {
            uint32_t col = k % 3, row = k / 3;
            Area a;
            // Both borders of a cell come from the same rounded fractions, so neighbours meet
            // without gap or overlap. A width of 256 splits at 85 and 170 into 85, 85 and 86.
            a.x0 = kit->width * col / 3;
            a.y0 = kit->height * row / 2;
            a.w = kit->width * (col + 1) / 3 - a.x0;
            a.h = kit->height * (row + 1) / 2 - a.y0;
            // A kit narrower than 3 or lower than 2 sites has empty cells, which are skipped.
            if (a.w && a.h) paint(img, grid[k], a, kit, kit->seed + k);
        }
    } else {
        paint(img, kit->scene, Area{0, 0, kit->width, kit->height}, kit, kit->seed);
    }
    size_t n = (size_t)kit->width * kit->height * 3;
    // Values above 1 are kept: the scene is the unclipped truth, and clipping happens at the
    // sensor.
    for (size_t i = 0; i < n; i++) img->rgb[i] *= kit->exposure;
    return img;
}

// Paints the scene, turns it into counts over the whole frame including masked margins, then
// copies the visible part into the RAW_IMAGE. The frame, scene and applied offsets go to truth if
// the caller wants them.
RAW_IMAGE *sensor_kit_make(const SENSOR_KIT *kit, SENSOR_KIT_TRUTH *truth)
{
    if (!kit || !kit->width || !kit->height || strlen(kit->pattern) != 4) return NULL;
    const uint32_t W = kit->width, H = kit->height;
    // A margin overrides the shift field: top_margin 3 gives rs 1 and top_margin 2 gives rs 0,
    // whatever row_shift says.
    const uint32_t rs = kit->top_margin ? (kit->top_margin & 1) : kit->row_shift & 1;
    const uint32_t cs = kit->left_margin ? (kit->left_margin & 1) : kit->col_shift & 1;
    PIPE_IMAGE *scene = sensor_kit_scene(kit);
    if (!scene) return NULL;

    RAW_IMAGE *raw = (RAW_IMAGE *)calloc(1, sizeof(RAW_IMAGE));
    if (!raw) {
        pipe_image_free(&scene);
        return NULL;
    }
    raw->width = W;
    raw->height = H;
    raw->row_shift = rs;
    raw->col_shift = cs;
    // This also fills cfa_letters, which the colour matrix and the mosaic loop below read.
    raw->filters = sensor_kit_filters(kit->pattern, rs, cs, kit->one_green_index, raw->cfa_letters);
    memcpy(raw->black, kit->black, sizeof(raw->black));
    raw->white = kit->white;
    memcpy(raw->cam_mul, kit->cam_mul, sizeof(raw->cam_mul));
    // Each colour index feeds its own RGB channel with weight 1, and indices 1 and 3 both feed
    // green. Camera colour therefore equals scene colour.
    for (int c = 0; c < 4; c++) {
        int ch = letter_channel(raw->cfa_letters[c]);
        if (ch >= 0) raw->rgb_cam[ch][c] = 1.0f;
    }
    raw->cam_xyz[0][0] = raw->cam_xyz[1][1] = raw->cam_xyz[2][2] = 1.0f;
    raw_image_set_text(raw->make, sizeof(raw->make), "Velt");
    raw_image_set_text(raw->model, sizeof(raw->model), "Synthetic Sensor");
    raw_image_set_path(raw, "/synthetic/synthetic.raw");
    raw->iso = 100.0f;

    /* The multipliers as the white balance normalises them: the smallest 1,
     * non-positive ones (but the first green) taking the first green's. */
    float m[4];
    for (int c = 0; c < 4; c++) m[c] = (c != 1 && kit->cam_mul[c] <= 0.0f) ? kit->cam_mul[1] : kit->cam_mul[c];
    float least = std::min(std::min(m[0], m[1]), std::min(m[2], m[3]));
    float factors[4];
    // If the first green's multiplier is not positive, least is not either, and all factors fall
    // back to 1. The default multipliers 2, 1, 1.5, 1 already have a smallest of 1 and stay as
    // they are.
    for (int c = 0; c < 4; c++) factors[c] = least > 0.0f ? m[c] / least : 1.0f;

    Gauss noise(kit->seed);
    // Banding has its own generator, so switching it on leaves the noise of each site unchanged.
    Gauss bands(kit->seed ^ 0x42414e44ull);
    std::vector<float> rows(H, 0.0f), cols(W, 0.0f);
    // Rows draw before columns from the same generator, so turning row banding on or off changes
    // the column offsets. An offset list shorter than the image leaves the remaining lines without
    // an extra offset.
    for (uint32_t y = 0; y < H; y++) {
        if (kit->row_band_sigma > 0.0f) rows[y] += (float)(bands.next() * kit->row_band_sigma);
        if (y < kit->row_offsets.size()) rows[y] += kit->row_offsets[y];
    }
    for (uint32_t x = 0; x < W; x++) {
        if (kit->col_band_sigma > 0.0f) cols[x] += (float)(bands.next() * kit->col_band_sigma);
        if (x < kit->col_offsets.size()) cols[x] += kit->col_offsets[x];
    }

    const uint32_t RW = W + kit->left_margin, RH = H + kit->top_margin;
    std::vector<uint16_t> frame((size_t)RW * RH);
    const uint32_t filters = raw->filters;
    for (uint32_t r = 0; r < RH; r++) {
        for (uint32_t c = 0; c < RW; c++) {
            /* Frame coordinates of the code: the visible area starts at the
             * shift's parity (equal to the margins' parity when there are
             * margins); a Bayer code only looks at the parities. */
            uint32_t fr = (r + kit->top_margin + rs) & 1, fc = (c + kit->left_margin + cs) & 1;
            uint32_t ci = (filters >> ((((fr * 2) & 14) | fc) * 2)) & 3;
            bool visible = r >= kit->top_margin && c >= kit->left_margin;
            // These wrap to huge values in the margins, so each is used only after its own
            // coordinate has been tested against the margin.
            uint32_t vy = r - kit->top_margin, vx = c - kit->left_margin;
            double v = kit->black[ci];
            if (visible) {
                int ch = letter_channel(raw->cfa_letters[ci]);
                // Dividing by the factor undoes the white balance in advance, so multiplying by it
                // later returns the scene. Red 0.18 with factor 2 is 0.09; times 16383 - 512 =
                // 15871 that is 1428 counts, recorded as 1940 with the black level.
                double s = ch >= 0 ? scene->rgb[((size_t)vy * W + vx) * 3 + ch] / factors[ci] : 0.0;
                double signal = std::max(0.0, s) * (kit->white - kit->black[ci]);
                v += signal;
                // The variance is signal times shot_noise: 1428 counts at shot_noise 1 give a
                // sigma of about 38. Banding is added afterwards and so does not raise it.
                if (kit->shot_noise > 0.0f) v += noise.next() * sqrt(signal * kit->shot_noise);
                v += rows[vy] + cols[vx];
            } else {
                /* Masked sites: the black level and the line's banding;
                 * lines next to the image may catch stray light. */
                if (r >= kit->top_margin) v += rows[vy];
                if (c >= kit->left_margin) v += cols[vx];
                // Adding lit_lines to c instead of subtracting it from the margin avoids unsigned
                // wrap when lit_lines is the larger. With a left margin of 8 and 2 lit lines,
                // columns 6 and 7 are lit.
                bool lit_left = c < kit->left_margin && c + kit->lit_lines >= kit->left_margin;
                bool lit_top = r < kit->top_margin && r + kit->lit_lines >= kit->top_margin;
                // The corner where a lit row and a lit column cross gets the counts once.
                if (lit_left || lit_top) v += kit->lit_counts;
            }
            if (kit->noise_sigma > 0.0f) v += noise.next() * kit->noise_sigma;
            // Clipping comes last, so noise and banding cannot push a site past white. It also
            // keeps the value in the range that the conversion to uint16_t can hold.
            v = std::clamp(std::round(v), 0.0, std::min(65535.0, (double)kit->white));
            frame[(size_t)r * RW + c] = (uint16_t)v;
        }
    }
    raw->bayer = (uint16_t *)calloc((size_t)W * H, sizeof(uint16_t));
    if (!raw->bayer) {
        raw_image_free(&raw);
        pipe_image_free(&scene);
        return NULL;
    }
    for (uint32_t y = 0; y < H; y++)
        memcpy(raw->bayer + (size_t)y * W, frame.data() + (size_t)(y + kit->top_margin) * RW + kit->left_margin,
               W * sizeof(uint16_t));

    if (truth) {
        // A truth object can be used again: its old scene is freed before the new one is stored.
        // From here truth owns the scene, so this path must not free it.
        pipe_image_free(&truth->scene);
        truth->scene = scene;
        memcpy(truth->factors, factors, sizeof(factors));
        truth->row_offsets = rows;
        truth->col_offsets = cols;
        // The frame can be moved because its visible part has already been copied into bayer.
        truth->frame = std::move(frame);
        truth->raw_width = RW;
        truth->raw_height = RH;
        truth->filters = filters;
    } else {
        pipe_image_free(&scene);
    }
    return raw;
}

// Missing or differently sized images score 0, and so does a border that leaves no pixels. Writing
// the loops as y + border < height avoids the unsigned wrap of height - border.
double sensor_kit_psnr(const PIPE_IMAGE *a, const PIPE_IMAGE *b, uint32_t border, float peak)
{
    if (!a || !b || a->width != b->width || a->height != b->height) return 0.0;
    double sum = 0.0;
    size_t n = 0;
    for (uint32_t y = border; y + border < a->height; y++)
        for (uint32_t x = border; x + border < a->width; x++)
            for (int c = 0; c < 3; c++) {
                size_t i = ((size_t)y * a->width + x) * 3 + c;
                double d = std::clamp(a->rgb[i], 0.0f, peak) - std::clamp(b->rgb[i], 0.0f, peak);
                sum += d * d;
                n++;
            }
    if (!n) return 0.0;
    // Equal images would divide by zero below, hence the fixed score.
    if (sum == 0.0) return 999.0;
    // A constant difference of 0.01 at peak 1 has a mean square of 0.0001, which gives 40 dB.
    return 10.0 * log10((double)peak * peak / (sum / (double)n));
}

double sensor_kit_false_colour(const PIPE_IMAGE *result, const PIPE_IMAGE *truth, uint32_t border)
{
    // Lower is better here, so images that cannot be compared get a huge value.
    if (!result || !truth || result->width != truth->width || result->height != truth->height) return 1e9;
    double sum = 0.0;
    size_t n = 0;
    for (uint32_t y = border; y + border < result->height; y++)
        for (uint32_t x = border; x + border < result->width; x++) {
            const float *p = result->rgb + ((size_t)y * result->width + x) * 3;
            const float *t = truth->rgb + ((size_t)y * truth->width + x) * 3;
            float r = std::clamp(p[0], 0.0f, 1.0f), g = std::clamp(p[1], 0.0f, 1.0f), b = std::clamp(p[2], 0.0f, 1.0f);
            float rt = std::clamp(t[0], 0.0f, 1.0f), gt = std::clamp(t[1], 0.0f, 1.0f), bt = std::clamp(t[2], 0.0f, 1.0f);
            // Comparing differences to green ignores brightness errors shared by all three
            // channels. Grey 0.5 against a truth of 0.5, 0.4, 0.5 is off by 0.1 in both
            // differences and scores 0.1.
            sum += (fabs((r - g) - (rt - gt)) + fabs((b - g) - (bt - gt))) / 2.0;
            n++;
        }
    return n ? sum / (double)n : 0.0;
}

// ---- calibration frames ----

namespace {

/* Sites at least four apart and two inside every edge, drawn from a seed:
 * count for each of the two lists. */
void place_defects(uint32_t W, uint32_t H, uint64_t seed, uint32_t hot, uint32_t dead, std::vector<size_t> &hot_out,
                   std::vector<size_t> &dead_out)
{
    std::mt19937_64 gen(seed ^ 0x4445464543ull);
    std::vector<std::pair<uint32_t, uint32_t>> taken;
    auto draw = [&]() -> size_t {
        for (int tries = 0; tries < 100000; tries++) {
            // Gives 2..W-3 and 2..H-3, so two sites stay free at every edge.
            uint32_t x = 2 + (uint32_t)(gen() % (W - 4)), y = 2 + (uint32_t)(gen() % (H - 4));
            bool near = false;
            // A candidate is too near only when it is under 4 away on both axes. Hot and dead
            // sites share the taken list, so an accepted site is not in both.
            for (auto &t : taken) near |= std::abs((int)t.first - (int)x) < 4 && std::abs((int)t.second - (int)y) < 4;
            if (near) continue;
            taken.push_back({x, y});
            return (size_t)y * W + x;
        }
        return (size_t)-1;
    };
    hot_out.clear();
    dead_out.clear();
    // This must come before any draw, which takes a remainder by W - 4 and H - 4. A smaller sensor
    // gets two empty lists.
    if (W < 8 || H < 8) return;
    // Hot sites are drawn first: changing the dead count leaves them in place, while changing the
    // hot count moves the dead ones.
    for (uint32_t i = 0; i < hot; i++) hot_out.push_back(draw());
    for (uint32_t i = 0; i < dead; i++) dead_out.push_back(draw());
    std::sort(hot_out.begin(), hot_out.end());
    std::sort(dead_out.begin(), dead_out.end());
}

} // namespace

// Works out what the frames of one kit and settings share, without noise. sensor_kit_calib_frame
// calls it for each frame, so the defects and vignetting repeat exactly. Margins are not used
// here, only the shift fields.
void sensor_kit_calib_truth(const SENSOR_KIT *kit, const SENSOR_KIT_CALIB *cal, SENSOR_KIT_CALIB_TRUTH *truth)
{
    const uint32_t W = kit->width, H = kit->height;
    const uint32_t rs = kit->row_shift & 1, cs = kit->col_shift & 1;
    char letters[5];
    truth->filters = sensor_kit_filters(kit->pattern, rs, cs, kit->one_green_index, letters);
    place_defects(W, H, cal->seed, cal->hot, cal->dead, truth->hot, truth->dead);
    truth->response.assign((size_t)W * H, 0.0f);
    truth->signal.assign((size_t)W * H, 0.0f);
    PIPE_IMAGE *scene = sensor_kit_scene(kit);
    // far is the squared distance from the centre to a corner, so r2 runs from 0 to 1. With
    // vignetting 0.3 the response is 0.7 in the corners and 0.925 halfway out. A single-site
    // sensor has far 0 and divides by 1 instead.
    const double cx = (W - 1) / 2.0, cy = (H - 1) / 2.0, far = cx * cx + cy * cy;
    for (uint32_t y = 0; y < H; y++)
        for (uint32_t x = 0; x < W; x++) {
            const size_t i = (size_t)y * W + x;
            const double r2 = ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (far > 0 ? far : 1.0);
            truth->response[i] = (float)(1.0 - cal->vignetting * r2);
            const uint32_t ci = (truth->filters >> (((((y + rs) * 2) & 14) | ((x + cs) & 1)) * 2)) & 3;
            const int ch = letter_channel(letters[ci]);
            // No white-balance factor is divided out, which matches the multipliers of 1 that
            // calibration frames carry. A scene value of 0.18 becomes 1800 counts at the default
            // scale. If the scene could not be allocated, the signal stays 0.
            if (scene && ch >= 0) truth->signal[i] = scene->rgb[i * 3 + ch] * cal->light_scale;
        }
    // Must follow the loop above, which writes the response of all sites.
    for (size_t i : truth->dead) truth->response[i] = 0.0f;
    pipe_image_free(&scene);
}

RAW_IMAGE *sensor_kit_calib_frame(const SENSOR_KIT *kit, const SENSOR_KIT_CALIB *cal, int kind, uint32_t index)
{
    // The range check on kind also guards the lookup in exposures below.
    if (!kit || !cal || !kit->width || !kit->height || kind < KIT_FRAME_BIAS || kind > KIT_FRAME_LIGHT) return NULL;
    const uint32_t W = kit->width, H = kit->height;
    SENSOR_KIT_CALIB_TRUTH truth;
    sensor_kit_calib_truth(kit, cal, &truth);
    RAW_IMAGE *raw = (RAW_IMAGE *)calloc(1, sizeof(RAW_IMAGE));
    if (!raw) return NULL;
    raw->bayer = (uint16_t *)calloc((size_t)W * H, sizeof(uint16_t));
    if (!raw->bayer) {
        raw_image_free(&raw);
        return NULL;
    }
    raw->width = W;
    raw->height = H;
    raw->row_shift = kit->row_shift & 1;
    raw->col_shift = kit->col_shift & 1;
    raw->filters = sensor_kit_filters(kit->pattern, raw->row_shift, raw->col_shift, kit->one_green_index,
                                      raw->cfa_letters);
    for (int c = 0; c < 4; c++) {
        // The black level equals the offset, so subtracting it leaves thermal signal and light.
        raw->black[c] = cal->bias;
        raw->cam_mul[c] = 1.0f;
    }
    raw->white = kit->white;
    for (int r = 0; r < 3; r++) raw->rgb_cam[r][r] = 1.0f;
    raw_image_set_text(raw->make, sizeof(raw->make), "Velt");
    raw_image_set_text(raw->model, sizeof(raw->model), "Synthetic Sensor");
    // Ordered like SENSOR_KIT_FRAME: bias, dark, flat, dark flat, light.
    const float exposures[5] = {cal->bias_exposure, cal->dark_exposure, cal->flat_exposure, cal->flat_exposure,
                                cal->dark_exposure};
    raw->shutter = exposures[kind];

    // Thermal signal grows in proportion to time. By default darks and lights get all of it and
    // flats a sixtieth, so a hot site adds (50 + 2000) / 60, about 34 counts, to a flat.
    const double thermal = cal->dark_exposure > 0 ? raw->shutter / cal->dark_exposure : 0.0;
    std::vector<float> hot((size_t)W * H, 0.0f);
    for (size_t i : truth.hot) hot[i] = cal->hot_counts;
    // Kind and index enter the seed, so frames differ in their noise, yet each can be made again
    // alone and in any order.
    Gauss noise(cal->seed * 1000003ull + (uint64_t)kind * 7919ull + index * 104729ull + 1);
    for (size_t i = 0; i < (size_t)W * H; i++) {
        double v = cal->bias;
        if (kind != KIT_FRAME_BIAS) v += (cal->dark_current + hot[i]) * thermal;
        // The response scales light but not offset or thermal signal, so a dead site still shows
        // both of those.
        if (kind == KIT_FRAME_FLAT) v += cal->flat_level * truth.response[i];
        if (kind == KIT_FRAME_LIGHT) v += truth.signal[i] * truth.response[i];
        // Measured without the offset, since shot noise comes from collected charge and not from
        // the bias.
        double signal = v - cal->bias;
        if (kit->shot_noise > 0.0f && signal > 0) v += noise.next() * sqrt(signal * kit->shot_noise);
        v += noise.next() * cal->read_noise;
        // The limit applies to offset plus signal. An unclipped flat centre needs a white level
        // above bias + flat_level, which is 21000 counts with the default settings.
        v = std::clamp(std::round(v), 0.0, std::min(65535.0, (double)kit->white));
        raw->bayer[i] = (uint16_t)v;
    }
    return raw;
}
