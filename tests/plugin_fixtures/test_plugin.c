/* test_plugin: one small plug-in compiled in many variants for the host's
 * tests. The definitions choose the variant:
 *   FX_ID, FX_NAME   identifier and title (default "fixture", "Fixture")
 *   FX_ABI           the only interface version it answers (default 7)
 *   FX_STAGE         0 develop, 1 output (default 0)
 *   FX_COLORS        colours it declares from version 4 (default 1)
 *   FX_PACKS         packs it declares from version 5 (default 0)
 *   FX_BREAK         1..27: spoil the descriptor so that exactly the host's
 *                    check of that number refuses it (0: a sound plug-in)
 *   FX_GATE          apply takes a stamp and then waits at a gate whose
 *                    address the first text holds ("gate:%p"); with
 *                    FX_GATE=2 it then applies as usual
 *   FX_NO_DRAG       a mark without a drag function (not draggable)
 *   FX_LOAD          apply first loads the image its first text names
 *                    ("image:<path>") through the host and fails when the
 *                    host refuses it
 *   FX_HANG          apply holds when the first text is "hold:<w>:<path>"
 *                    and the image is at least w pixels wide (so that small
 *                    thumbnails pass): it adds a line to "<path>.entered"
 *                    and waits (at most ten minutes) until a file at path
 *                    exists, then applies as usual; a plug-in that does
 *                    not return, for the program tests. FX_HANG=1 sleeps
 *                    between its looks; FX_HANG=2 spins, taking a whole
 *                    processor while it holds
 *
 * The descriptor is copied into a heap block that ends exactly where the
 * answered version ends, so a host reading past it trips AddressSanitizer.
 * Every call of velt_plugin_describe is recorded in fixture_asked.
 *
 * apply: fails when slider 1 is 0.75 or more; otherwise writes a probe into
 * pixel 0 (red: count; green: text_count x 1000 + length of text 0; blue:
 * colour count + red of colour 0, version 4 on) and adds slider 0 to every
 * other channel value through the host's parallel loop, and then fails
 * when slider 1 is 0.5 or more (a plug-in failing half way through). overlay: the mark
 * at (slider 2, 0.25), slider 3 wide, 0.1 high, rotated by count degrees.
 * drag: refuses y < 0, else moves slider 2 to x. */
#include <stdlib.h>
#include <string.h>
#include <stdio.h>
#include <time.h>

#include "velt_plugin/velt_plugin.h"

#ifndef FX_ID
#define FX_ID "fixture"
#endif
#ifndef FX_NAME
#define FX_NAME "Fixture"
#endif
#ifndef FX_ABI
#define FX_ABI 7
#endif
#ifndef FX_STAGE
#define FX_STAGE 0
#endif
#ifndef FX_COLORS
#define FX_COLORS 1
#endif
#ifndef FX_PACKS
#define FX_PACKS 0
#endif
#ifndef FX_BREAK
#define FX_BREAK 0
#endif
#ifndef FX_PARAMS
#define FX_PARAMS 4
#endif

__attribute__((visibility("default"))) int fixture_asked[16];
__attribute__((visibility("default"))) int fixture_asked_count;

static VELT_PLUGIN_PARAM params[17] = {
    {"amount", -1.0f, 1.0f, 0.0f, "added to every channel"},
    {"fail", 0.0f, 1.0f, 0.0f, "0.5 or more makes apply fail"},
    {"x", 0.0f, 1.0f, 0.5f, "left edge of the mark"},
    {"width", 0.0f, 1.0f, 0.25f, "width of the mark"},
    {"p5", 0, 1, 0, ""}, {"p6", 0, 1, 0, ""}, {"p7", 0, 1, 0, ""}, {"p8", 0, 1, 0, ""},
    {"p9", 0, 1, 0, ""}, {"p10", 0, 1, 0, ""}, {"p11", 0, 1, 0, ""}, {"p12", 0, 1, 0, ""},
    {"p13", 0, 1, 0, ""}, {"p14", 0, 1, 0, ""}, {"p15", 0, 1, 0, ""}, {"p16", 0, 1, 0, ""},
    {"p17", 0, 1, 0, ""},
};

static VELT_PLUGIN_TEXT texts[4] = {
    {"label", "hello", "the first text", {0}},
    {"second", NULL, "", {0}},
    {"third", "3", "", {0}},
    {"fourth", "", "", {0}},
};

static VELT_PLUGIN_COLOR colors[6] = {
    {"tint", {0.25f, 0.5f, 0.75f, 1.0f}, ""},
    {"shade", {0.0f, 0.0f, 0.0f, 0.5f}, ""},
    {"third", {1, 1, 1, 1}, ""},
    {"fourth", {1, 1, 1, 1}, ""},
    {"fifth", {1, 1, 1, 1}, ""},
    {"sixth", {1, 1, 1, 1}, ""},
};

static VELT_PLUGIN_PACK packs[5] = {
    {"first", 1u, 0u, 0u},
    {"second", 2u, 1u, 0u},
    {"third", 4u, 0u, 0u},
    {"fourth", 8u, 0u, 0u},
    {"fifth", 0u, 0u, 0u},
};

static int color_params[6] = {0, -1, -1, -1, -1, -1};

struct FX_GATE_STATE {
    int entered; /* set by apply once it holds its stamp */
    int open;    /* set by the test to let apply finish */
};

struct FX_ADD {
    float *rgb;
    float amount;
};

static void fx_add_rows(size_t first, size_t last, void *user)
{
    const struct FX_ADD *add = (const struct FX_ADD *)user;
    for (size_t i = first; i < last; i++) add->rgb[i] += add->amount;
}

static int fx_gate(const VELT_PLUGIN_CALL *call)
{
    void *address = NULL;
    if (call->text_count < 1 || sscanf(call->texts[0], "gate:%p", &address) != 1 || !address) return 1;
    struct FX_GATE_STATE *gate = (struct FX_GATE_STATE *)address;
    VELT_PLUGIN_IMAGE stamp = {0};
    if (call->host->render_text("gate", 12, &stamp) != 0) return 1;
    __atomic_store_n(&gate->entered, 1, __ATOMIC_SEQ_CST);
    struct timespec pause = {0, 1000000};
    for (int i = 0; i < 30000 && !__atomic_load_n(&gate->open, __ATOMIC_SEQ_CST); i++) nanosleep(&pause, NULL);
    /* the stamp must still be there after a reload was asked for */
    int ok = stamp.rgb && stamp.channels == 4 && stamp.width > 0;
    call->host->release(&stamp);
    return ok ? 0 : 1;
}

/* Waits for the release file the first text names; see FX_HANG. */
static void fx_hold(const VELT_PLUGIN_CALL *call)
{
    int width = 0, skip = 0;
    if (call->text_count < 1 || !call->texts[0] || sscanf(call->texts[0], "hold:%d:%n", &width, &skip) != 1 ||
        skip == 0 || call->image->width < (unsigned)width)
        return;
    const char *release = call->texts[0] + skip;
    char entered[600];
    snprintf(entered, sizeof entered, "%s.entered", release);
    FILE *f = fopen(entered, "a");
    if (f) {
        fprintf(f, "%u\n", (unsigned)call->image->width);
        fclose(f);
    }
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    volatile unsigned spin = 0;
    for (int i = 0; i < 60000; i++) {
        FILE *r = fopen(release, "r");
        if (r) {
            fclose(r);
            return;
        }
#if defined(FX_HANG) && FX_HANG == 2
        /* ten milliseconds of work between looks, at most ten minutes */
        do {
            for (int k = 0; k < 100000; k++) spin = spin * 1664525u + 1013904223u;
            clock_gettime(CLOCK_MONOTONIC, &now);
        } while ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) < (i + 1) * 10000000L);
#else
        struct timespec pause = {0, 10000000};
        nanosleep(&pause, NULL);
#endif
    }
    (void)now;
    (void)spin;
}

static int fx_apply(const VELT_PLUGIN_CALL *call)
{
#ifdef FX_LOAD
    if (call->text_count >= 1 && strncmp(call->texts[0], "image:", 6) == 0) {
        VELT_PLUGIN_IMAGE stamp = {0};
        if (call->host->load_image(call->texts[0] + 6, &stamp) != 0) return 1;
        call->host->release(&stamp);
    }
#endif
#ifdef FX_HANG
    fx_hold(call);
#else
    (void)fx_hold;
#endif
#ifdef FX_GATE
    const int gated = fx_gate(call);
    if (FX_GATE != 2 || gated != 0) return gated;
#else
    (void)fx_gate;
#endif
    VELT_PLUGIN_IMAGE *img = call->image;
    if (call->count > 1 && call->values[1] >= 0.75f) return 1;
    size_t n = (size_t)img->width * img->height * img->channels;
    if (n < 3) return 1;
    struct FX_ADD add = {img->rgb, call->count > 0 ? call->values[0] : params[0].initial};
    call->host->parallel_for(3, n, 1024, fx_add_rows, &add);
    img->rgb[0] = (float)call->count;
    img->rgb[1] = (float)(call->text_count * 1000 + (call->text_count > 0 ? (int)strlen(call->texts[0]) : 0));
#if FX_ABI >= 4
    img->rgb[2] = (float)call->color_count + (call->color_count > 0 ? call->colors[0] : 0.0f);
#else
    img->rgb[2] = -1.0f;
#endif
    return call->count > 1 && call->values[1] >= 0.5f ? 1 : 0;
}

static int fx_overlay(const VELT_PLUGIN_CALL *call, VELT_PLUGIN_RECT *rect)
{
    rect->x = call->values[2];
    rect->y = 0.25f;
    rect->w = call->values[3];
    rect->h = 0.1f;
    rect->rotation = (float)call->count;
    return 0;
}

static int fx_drag(const VELT_PLUGIN_CALL *call, float x, float y, int ended, float *values)
{
    (void)call;
    (void)ended;
    if (y < 0.0f) return 1;
    values[2] = x;
    return 0;
}

static size_t fx_end(int abi)
{
    switch (abi) {
    case 2: return offsetof(VELT_PLUGIN, overlay);
    case 3: return offsetof(VELT_PLUGIN, color_count);
    case 4: return offsetof(VELT_PLUGIN, pack_count);
    case 5: return offsetof(VELT_PLUGIN, color_params);
    case 6: return offsetof(VELT_PLUGIN, toggle_params);
    default: return sizeof(VELT_PLUGIN);
    }
}

static VELT_PLUGIN *heap_descriptor;

__attribute__((destructor)) static void fx_unload(void)
{
    free(heap_descriptor);
    heap_descriptor = NULL;
}

const VELT_PLUGIN *velt_plugin_describe(int host_abi)
{
    if (fixture_asked_count < 16) fixture_asked[fixture_asked_count++] = host_abi;
    if (host_abi != FX_ABI || FX_BREAK == 1) return NULL;
    VELT_PLUGIN d;
    memset(&d, 0, sizeof d);
    d.abi = FX_ABI;
    d.id = FX_ID;
    d.name = FX_NAME;
    d.description = "a plug-in for the host's tests";
    d.author = FX_ABI >= 7 ? "tests" : NULL;
    d.version = "1.0";
    d.param_count = FX_PARAMS;
    d.params = params;
    d.text_count = 1;
    d.texts = texts;
    d.stage = FX_STAGE;
    d.apply = fx_apply;
    d.overlay = fx_overlay;
#ifdef FX_NO_DRAG
    d.drag = NULL;
    (void)fx_drag;
#else
    d.drag = fx_drag;
#endif
    d.color_count = FX_COLORS;
    d.colors = colors;
    d.pack_count = FX_PACKS;
    d.packs = packs;
    d.color_params = NULL;
    d.colors_optional = 3;
    d.toggle_params = 0;
    d.max_instances = 3;
    for (int i = 0; i < 4; i++) texts[i].flags = FX_ABI >= 7 ? VELT_PLUGIN_TEXT_MULTILINE : 5;
    switch (FX_BREAK) {
    case 2: d.abi = FX_ABI - 1; break;
    case 3: d.id = "a2345678901234567890123456789012"; break;
    case 4: d.name = ""; break;
    case 5: d.apply = NULL; break;
    case 6: d.param_count = 17; break;
    case 7: d.text_count = 4; break;
    case 8: d.texts = NULL; break;
    case 9: d.params = NULL; break;
    case 10: params[1].name = ""; break;
    case 11: params[0].max = params[0].min; break;
    case 12: params[0].initial = 5.0f; break;
    case 13: d.color_count = 3; break;
    case 14: d.colors = NULL; break;
    case 15: colors[0].name = NULL; break;
    case 16: colors[0].initial[3] = 1.5f; break;
    case 17: d.pack_count = 5; break;
    case 18: d.pack_count = 1; d.packs = NULL; break;
    case 19: d.pack_count = 1; packs[0].name = ""; break;
    case 20: d.pack_count = 1; packs[0].param_mask = 1u << 10; break;
    case 21: d.pack_count = 2; packs[1].param_mask = 1u; break;
    case 22: d.pack_count = 1; packs[0].param_mask = 0; break;
    case 23: d.color_params = color_params; color_params[0] = 7; break;
    case 24: d.color_count = 2; d.color_params = color_params; color_params[1] = 0; break;
    case 25: d.toggle_params = 1u << 5; break;
    case 26: d.toggle_params = 1u; break;
    case 27: d.max_instances = 5; break;
    default: break;
    }
    if (!heap_descriptor) heap_descriptor = (VELT_PLUGIN *)malloc(fx_end(FX_ABI));
    if (!heap_descriptor) return NULL;
    memcpy(heap_descriptor, &d, fx_end(FX_ABI));
    return heap_descriptor;
}
