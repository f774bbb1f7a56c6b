/* Shared set-up of the effect library tests: a host service table with a
 * real parallel loop (a chosen number of threads and slices) and fake
 * stamps that record what was asked of them, images and calls built in a
 * line, and the built libraries loaded as the program loads them. */
#ifndef EFFECT_TEST_HOST_H
#define EFFECT_TEST_HOST_H

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "q_module.h"
#include "velt_plugin/velt_plugin.h"

// ---- the fake host ----

/* What a fake stamp was asked for. */
struct AskedStyle {
    std::string text;
    int pixel_size;
    std::string font_path; /* "<null>" for a NULL path */
    int bold, italic, underline, strike, align;
    float line_spacing;
};

/* One host for one test; it installs itself as the table's target while it
 * lives (the table's functions take no user pointer). Thread-safe: two
 * applies may share it. */
class FakeHost {
public:
    int threads = 2;         /* threads the loop runs on, the caller included */
    int parts = 0;           /* slices per loop; 0: one per thread */
    bool text_ramp = false;  /* text stamps: glyph i of n has alpha (i + 1) / n, else all opaque */
    bool hollow = false;     /* stamps get a size but only 4 floats of pixels (for calls that must not read them) */
    bool fail_measure = false, measure_zero = false, fail_render = false;
    unsigned stamp_channels = 4;                     /* channels of the stamps handed out */
    std::map<std::string, std::vector<float>> images; /* load_image: path -> w, h, then RGBA texels */
    bool no_load_image = false, no_text_services = false;

    FakeHost()
    {
        current() = this;
        table.render_text = nullptr;
        table.load_image = load_image_fn;
        table.release = release_fn;
        table.parallel_for = parallel_for_fn;
        table.render_text_ex = render_fn;
        table.measure_text = measure_fn;
    }
    ~FakeHost()
    {
        EXPECT_EQ(outstanding(), 0) << "stamps handed out and never given back";
        EXPECT_EQ(bad_releases.load(), 0) << "stamps given back that the host did not hand out";
        current() = nullptr;
    }
    /* The service table; the first call fixes which services it offers
     * (set the no_* switches before it), so concurrent callers only read. */
    const VELT_PLUGIN_HOST *host()
    {
        std::call_once(built, [this] {
            table.load_image = no_load_image ? nullptr : load_image_fn;
            table.render_text_ex = no_text_services ? nullptr : render_fn;
            table.measure_text = no_text_services ? nullptr : measure_fn;
        });
        return &table;
    }
    int outstanding()
    {
        std::lock_guard<std::mutex> g(lock);
        return (int)live.size();
    }
    std::vector<AskedStyle> rendered()
    {
        std::lock_guard<std::mutex> g(lock);
        return renders;
    }
    std::vector<AskedStyle> measured()
    {
        std::lock_guard<std::mutex> g(lock);
        return measures;
    }
    /* The fake text size at a pixel size: glyphs 0.6 px wide, lines 1.2 px
     * apart (times the spacing), the last line 1.2 px high. */
    static void text_size(const VELT_PLUGIN_TEXT_STYLE *s, int *w, int *h, int *glyph)
    {
        int longest = 0, lines = 1, run = 0;
        for (const char *p = s->text; *p; p++) {
            if (*p == '\n') {
                lines++;
                run = 0;
            } else if (++run > longest) {
                longest = run;
            }
        }
        int px = s->pixel_size;
        *glyph = px * 6 / 10 > 0 ? px * 6 / 10 : 1;
        float spacing = s->line_spacing > 0 ? s->line_spacing : 1.0f;
        int line = px * 12 / 10 > 0 ? px * 12 / 10 : 1;
        *w = *glyph * longest;
        *h = (int)std::ceil((lines - 1) * line * spacing) + line;
    }

    std::atomic<int> bad_releases{0};
    std::atomic<int> loops{0};

private:
    static FakeHost *&current()
    {
        static FakeHost *host = nullptr;
        return host;
    }
    static AskedStyle asked(const VELT_PLUGIN_TEXT_STYLE *s)
    {
        return AskedStyle{s->text ? s->text : "", s->pixel_size, s->font_path ? s->font_path : "<null>", s->bold,
                          s->italic, s->underline, s->strike, s->align, s->line_spacing};
    }
    float *hand_out(unsigned w, unsigned h, VELT_PLUGIN_IMAGE *out)
    {
        float *px = new float[hollow ? 4 : (size_t)w * h * stamp_channels]();
        {
            std::lock_guard<std::mutex> g(lock);
            live.insert(px);
        }
        out->rgb = px;
        out->width = w;
        out->height = h;
        out->channels = stamp_channels;
        return px;
    }
    static int measure_fn(const VELT_PLUGIN_TEXT_STYLE *s, int *w, int *h)
    {
        FakeHost *self = current();
        {
            std::lock_guard<std::mutex> g(self->lock);
            self->measures.push_back(asked(s));
        }
        if (self->fail_measure || !s || !s->text || !w || !h) return -1;
        int glyph;
        text_size(s, w, h, &glyph);
        if (self->measure_zero) *w = 0;
        return 0;
    }
    static int render_fn(const VELT_PLUGIN_TEXT_STYLE *s, VELT_PLUGIN_IMAGE *out)
    {
        FakeHost *self = current();
        {
            std::lock_guard<std::mutex> g(self->lock);
            self->renders.push_back(asked(s));
        }
        if (self->fail_render) return -1;
        int w, h, glyph;
        text_size(s, &w, &h, &glyph);
        float *px = self->hand_out((unsigned)w, (unsigned)h, out);
        if (self->hollow) return 0;
        unsigned ch = self->stamp_channels;
        int glyphs = w / glyph;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                float *t = px + ((size_t)y * w + x) * ch;
                for (unsigned c = 0; c < ch; c++) t[c] = 1.0f;
                if (self->text_ramp && ch >= 4) t[3] = (float)(x / glyph + 1) / (float)glyphs;
            }
        return 0;
    }
    static int load_image_fn(const char *path, VELT_PLUGIN_IMAGE *out)
    {
        FakeHost *self = current();
        auto it = self->images.find(path ? path : "");
        if (it == self->images.end()) return -1;
        const std::vector<float> &img = it->second;
        unsigned w = (unsigned)img[0], h = (unsigned)img[1];
        float *px = self->hand_out(w, h, out);
        if (self->hollow) return 0;
        for (size_t i = 0; i < (size_t)w * h; i++)
            for (unsigned c = 0; c < self->stamp_channels && c < 4; c++) px[i * self->stamp_channels + c] = img[2 + i * 4 + c];
        return 0;
    }
    static void release_fn(VELT_PLUGIN_IMAGE *image)
    {
        FakeHost *self = current();
        if (!image || !image->rgb) return;
        {
            std::lock_guard<std::mutex> g(self->lock);
            if (!self->live.erase(image->rgb)) {
                self->bad_releases++;
                return;
            }
        }
        delete[] image->rgb;
        image->rgb = nullptr;
        image->width = image->height = image->channels = 0;
    }
    static int parallel_for_fn(size_t begin, size_t end, size_t grain, void (*fn)(size_t, size_t, void *), void *user)
    {
        FakeHost *self = current();
        if (!fn || begin >= end) return 0;
        self->loops++;
        size_t length = end - begin, g = grain ? grain : 1;
        size_t wanted = (size_t)(self->parts > 0 ? self->parts : self->threads);
        size_t most = length / g > 0 ? length / g : 1;
        size_t count = wanted < most ? wanted : most;
        std::vector<std::pair<size_t, size_t>> slices;
        for (size_t i = 0; i < count; i++)
            slices.push_back({begin + length * i / count, begin + length * (i + 1) / count});
        auto worker = [&](size_t t) {
            for (size_t i = t; i < slices.size(); i += (size_t)self->threads) fn(slices[i].first, slices[i].second, user);
        };
        std::vector<std::thread> pool;
        for (int t = 1; t < self->threads; t++) pool.emplace_back(worker, (size_t)t);
        worker(0);
        for (std::thread &t : pool) t.join();
        return (int)count;
    }

    VELT_PLUGIN_HOST table;
    std::once_flag built;
    std::mutex lock;
    std::set<float *> live;
    std::vector<AskedStyle> renders, measures;
};

// ---- images and calls ----

/* An image the test owns, lent to a call. */
struct TestImage {
    unsigned width = 0, height = 0, channels = 3;
    std::vector<float> px;
    VELT_PLUGIN_IMAGE view{};

    TestImage() = default;
    TestImage(unsigned w, unsigned h, unsigned ch = 3, float fill = 0.0f)
        : width(w), height(h), channels(ch), px((size_t)w * h * ch, fill)
    {
    }
    float *at(unsigned x, unsigned y) { return &px[((size_t)y * width + x) * channels]; }
    const float *at(unsigned x, unsigned y) const { return &px[((size_t)y * width + x) * channels]; }
    void set(unsigned x, unsigned y, float r, float g, float b)
    {
        float *p = at(x, y);
        p[0] = r, p[1] = g, p[2] = b;
    }
    VELT_PLUGIN_IMAGE *image()
    {
        view.rgb = px.empty() ? nullptr : px.data();
        view.width = width;
        view.height = height;
        view.channels = channels;
        return &view;
    }
    bool operator==(const TestImage &o) const
    {
        return width == o.width && height == o.height && channels == o.channels &&
               std::memcmp(px.data(), o.px.data(), px.size() * sizeof(float)) == 0;
    }
};

/* A call's values, texts and colours, kept alive with it. */
struct TestCall {
    std::vector<float> values;
    std::vector<std::string> texts;
    std::vector<float> colors; /* 4 per colour */
    std::vector<const char *> text_ptrs;
    VELT_PLUGIN_CALL call{};

    TestCall() = default;
    TestCall(std::vector<float> v, std::vector<std::string> t = {}, std::vector<float> c = {})
        : values(std::move(v)), texts(std::move(t)), colors(std::move(c))
    {
    }
    VELT_PLUGIN_CALL *make(TestImage &image, const VELT_PLUGIN_HOST *host)
    {
        return make(image.image(), host);
    }
    VELT_PLUGIN_CALL *make(VELT_PLUGIN_IMAGE *image, const VELT_PLUGIN_HOST *host)
    {
        text_ptrs.clear();
        for (const std::string &t : texts) text_ptrs.push_back(t.c_str());
        call.image = image;
        call.values = values.empty() ? nullptr : values.data();
        call.count = (int)values.size();
        call.texts = text_ptrs.empty() ? nullptr : text_ptrs.data();
        call.text_count = (int)text_ptrs.size();
        call.host = host;
        call.colors = colors.empty() ? nullptr : colors.data();
        call.color_count = (int)colors.size() / 4;
        return &call;
    }
};

/* Largest absolute difference over every channel of two images. */
inline float max_difference(const TestImage &a, const TestImage &b)
{
    float worst = 0.0f;
    for (size_t i = 0; i < a.px.size() && i < b.px.size(); i++) {
        float d = std::fabs(a.px[i] - b.px[i]);
        if (!(d <= worst)) worst = d;
    }
    return worst;
}

/* A repeatable test scene: smooth gradients, a bright disc, a dark bar and
 * fine texture, with some highlights above 1. */
inline TestImage test_scene(unsigned w, unsigned h, unsigned channels = 3)
{
    TestImage img(w, h, channels);
    unsigned seed = 12345;
    for (unsigned y = 0; y < h; y++)
        for (unsigned x = 0; x < w; x++) {
            seed = seed * 1103515245u + 12345u;
            float noise = (float)((seed >> 16) & 1023) / 1023.0f * 0.04f;
            float fx = (float)x / w, fy = (float)y / h;
            float r = 0.05f + 0.5f * fx + noise, g = 0.08f + 0.3f * fy + noise, b = 0.2f + 0.2f * (1 - fx) + noise;
            float dx = fx - 0.7f, dy = fy - 0.3f;
            if (dx * dx + dy * dy < 0.02f) r = g = b = 1.6f;
            if (fx > 0.2f && fx < 0.3f) r *= 0.1f, g *= 0.1f, b *= 0.1f;
            img.set(x, y, r, g, b);
            for (unsigned c = 3; c < channels; c++) img.at(x, y)[c] = (float)(x * 7 + y) * 0.001f;
        }
    return img;
}

// ---- the built libraries ----

/* A library of data/plugins, opened once and kept open. */
struct EffectLibrary {
    std::string name;
    Q_MODULE *module = nullptr; /* kept open for the program's life */
    VELT_PLUGIN_DESCRIBE_FN describe = nullptr;

    static const EffectLibrary &get(const std::string &name)
    {
        static std::mutex lock;
        /* never destroyed: the libraries stay open until the process ends */
        static std::map<std::string, EffectLibrary> &open = *new std::map<std::string, EffectLibrary>;
        std::lock_guard<std::mutex> g(lock);
        auto it = open.find(name);
        if (it != open.end()) return it->second;
        EffectLibrary lib;
        lib.name = name;
        std::string path = std::string(VELT_PLUGIN_BUILD_DIR) + "/" + name + ".so";
        lib.module = q_module_open(path.c_str());
        EXPECT_NE(lib.module, nullptr) << path << ": " << q_module_error();
        if (lib.module)
            lib.describe = (VELT_PLUGIN_DESCRIBE_FN)q_module_symbol(lib.module, VELT_PLUGIN_DESCRIBE_SYMBOL);
        return open.emplace(name, lib).first->second;
    }
    const VELT_PLUGIN *plugin() const { return describe ? describe(VELT_PLUGIN_ABI_VERSION) : nullptr; }
};

#endif
