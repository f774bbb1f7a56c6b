/* stack_options: the options record of a stack run (defaults, clamp, the
 * settings keys it is stored under, the output scale of a run) and the
 * stacker's result codes with their texts.
 *
 * Pure functions over the caller's record and static tables: any thread,
 * no state, no allocation. */
#include <cstddef>

#include "q_common.h"
#include "stack/stack.h"

// ---- result codes ----

static const char *const stack_texts[] = {
    "no error",                                                   /* 0 STACK_OK */
    "invalid arguments",                                          /* 1 STACK_ERR_ARGS */
    "a frame could not be decoded",                               /* 2 STACK_ERR_DECODE */
    "the frames are not all the same size",                       /* 3 STACK_ERR_SIZE */
    "a frame is not a RAW file and has no sensor data",           /* 4 STACK_ERR_NO_SENSOR */
    "out of memory",                                              /* 5 STACK_ERR_MEMORY */
    "the stack was stopped",                                      /* 6 STACK_ERR_STOPPED */
    "no frame could be aligned to the first",                     /* 7 STACK_ERR_ALIGN */
    "the stacked TIFF could not be written",                      /* 8 STACK_ERR_WRITE */
    "not a file of frames this program reads",                    /* 9 STACK_ERR_NOT_FRAMES */
    "not enough free disk space for the deep-sky stack's cache",  /* 10 STACK_ERR_DISK */
    "no comet found moving against the stars",                    /* 11 STACK_ERR_NO_COMET */
};

// Looks the code up as an index into stack_texts, so the order of the table must follow the
// numbers of the codes. The text returned is static: the caller never frees it and may keep the
// pointer.
const char *stack_strerror(int code)
{
    // Both ends are checked before indexing: with the twelve texts above, -1 and 12 both give
    // "unknown error".
    if (code < 0 || code >= (int)(sizeof(stack_texts) / sizeof(stack_texts[0]))) return "unknown error";
    return stack_texts[code];
}

// ---- settings keys ----

#define STACK_KEY(field) {#field, offsetof(STACK_OPTIONS, field)}

// STACK_KEY turns the field's own spelling into the key text, so renaming a field in the record
// also changes its key. The offset is what stack_option_field uses to reach the value.
const STACK_OPTION_KEY stack_option_keys[STACK_OPTION_KEYS] = {
    STACK_KEY(mode),       STACK_KEY(align),        STACK_KEY(search),        STACK_KEY(interp),
    STACK_KEY(lucky_align), STACK_KEY(keep),        STACK_KEY(ap_size),       STACK_KEY(reduce),
    STACK_KEY(wavelets),   STACK_KEY(focus_method), STACK_KEY(crop),          STACK_KEY(reject),
    STACK_KEY(kappa_low),  STACK_KEY(kappa_high),   STACK_KEY(star_sigma),    STACK_KEY(weigh),
    STACK_KEY(wide_field), STACK_KEY(drizzle),      STACK_KEY(drizzle_scale), STACK_KEY(drizzle_drop),
    STACK_KEY(mosaic),     STACK_KEY(comet),        STACK_KEY(ref_edit),      STACK_KEY(devignette),
};

// Returns a pointer into the caller's record, good only as long as that record lives. The cast
// hides the real type, so every field in the table must be an int32_t. A value written through the
// pointer is not checked here; stack_options_clamp brings it into range afterwards.
int32_t *stack_option_field(STACK_OPTIONS *opts, size_t index)
{
    if (!opts || index >= STACK_OPTION_KEYS) return NULL;
    return (int32_t *)((char *)opts + stack_option_keys[index].offset);
}

// ---- defaults and clamp ----

void stack_options_defaults(STACK_OPTIONS *opts)
{
    q_check(opts, return);
    // Any field without an assignment below starts at zero.
    memset(opts, 0, sizeof(*opts));
    opts->mode = 0;
    opts->align = 1;
    opts->search = 64;
    opts->interp = 1;
    opts->lucky_align = 0;
    opts->keep = 25;
    opts->ap_size = 64;
    opts->reduce = 2;
    opts->wavelets = 1;
    opts->focus_method = 1;
    opts->crop = 1;
    opts->reject = 2;
    opts->kappa_low = 30;
    opts->kappa_high = 30;
    opts->star_sigma = 5;
    opts->weigh = 1;
    opts->wide_field = 1;
    opts->drizzle = 0;
    opts->drizzle_scale = 2;
    opts->drizzle_drop = 80;
    opts->mosaic = 0;
    opts->comet = 0;
    opts->ref_edit = 0;
    opts->devignette = 0;
    opts->lens_auto = 1;
}

/* An enumeration: above last (compared unsigned, so negatives too) takes
 * the replacement. */
static void clamp_enum(int32_t *v, uint32_t last, int32_t replacement)
{
    if ((uint32_t)*v > last) *v = replacement;
}

// Out-of-range values move to the nearer end, unlike clamp_enum: a search of 600 becomes 512, and
// 0 becomes 1.
static void clamp_range(int32_t *v, int32_t lo, int32_t hi)
{
    if (*v < lo) *v = lo;
    if (*v > hi) *v = hi;
}

// Any nonzero value, negative ones included, becomes 1.
static void clamp_flag(int32_t *v)
{
    *v = *v != 0;
}

// Repairs the record in place and returns the same pointer, or NULL for NULL. Each enumeration's
// replacement equals its value in stack_options_defaults, so a change to one of those defaults
// belongs here too. Clamping a second time changes nothing.
STACK_OPTIONS *stack_options_clamp(STACK_OPTIONS *opts)
{
    q_check(opts, return NULL);
    clamp_enum(&opts->mode, 3, 0);
    clamp_flag(&opts->align);
    clamp_range(&opts->search, 1, 512);
    clamp_enum(&opts->interp, 1, 1);
    // Not the same as a flag: 2 falls back to 0 here, where clamp_flag would make it 1.
    clamp_enum(&opts->lucky_align, 1, 0);
    clamp_range(&opts->keep, 1, 100);
    clamp_range(&opts->ap_size, 16, 512);
    clamp_range(&opts->reduce, 1, 4);
    clamp_flag(&opts->wavelets);
    clamp_enum(&opts->focus_method, 2, 1);
    clamp_flag(&opts->crop);
    clamp_enum(&opts->reject, 4, 2);
    clamp_range(&opts->kappa_low, 10, 100);
    clamp_range(&opts->kappa_high, 10, 100);
    clamp_range(&opts->star_sigma, 3, 20);
    clamp_flag(&opts->weigh);
    clamp_flag(&opts->wide_field);
    clamp_enum(&opts->drizzle, 2, 0);
    clamp_range(&opts->drizzle_scale, 1, 3);
    clamp_range(&opts->drizzle_drop, 10, 100);
    clamp_flag(&opts->mosaic);
    clamp_enum(&opts->comet, 2, 0);
    // Mosaic wins over comet: a record with mosaic 1 and comet 2 leaves with comet 0.
    if (opts->mosaic) opts->comet = 0;
    clamp_flag(&opts->ref_edit);
    clamp_flag(&opts->devignette);
    clamp_flag(&opts->lens_auto);
    return opts;
}

// The scale is 1 unless mode is 3 and drizzle is on. The record need not have been clamped first,
// and NULL also gives 1.
int stack_output_scale(const STACK_OPTIONS *opts)
{
    if (!opts || opts->mode != 3 || opts->drizzle == 0) return 1;
    if (opts->drizzle_scale < 1) return 1;
    // Holds to the same 1 to 3 range as stack_options_clamp, so a drizzle_scale of 5 gives 3; the
    // two limits must change together.
    return opts->drizzle_scale > 3 ? 3 : opts->drizzle_scale;
}
