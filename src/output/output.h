/* output: what the picture goes through on its way out to a medium. For
 * now the view transform of the develop view: PROOF, the colour transform
 * from the 8-bit sRGB display bitmap to the monitor's profile, optionally
 * through a printer or paper profile first (soft proofing) with a gamut
 * warning that paints what the paper cannot hold in magenta.
 *
 * A PROOF is made once with Little CMS as a 33 x 33 x 33 table (and, with
 * the warning, one bit per 24-bit colour) and is then applied to every
 * frame without calling Little CMS: fixed-point trilinear interpolation
 * and a bit test per pixel.
 *
 * Threads: proof_open_display, proof_open_file and proof_close run on the
 * thread that owns the proof (the UI thread); a returned PROOF is never
 * changed, so proof_apply may run on any number of threads at once over
 * it. The black point switch is one atomic word, read when a proof is
 * opened. */
#ifndef OUTPUT_H
#define OUTPUT_H

#include <cstddef>
#include <cstdint>

#define PROOF_GRID 33                                      /* nodes per axis */
#define PROOF_NODES (PROOF_GRID * PROOF_GRID * PROOF_GRID) /* 35,937 */
#define PROOF_LUT_BYTES (PROOF_NODES * 3)                  /* 107,811 */
#define PROOF_GAMUT_BYTES 2097152                          /* one bit per 24-bit colour */
#define PROOF_DESCRIPTION_SIZE 128

#define PROOF_INTENT_PERCEPTUAL 0
#define PROOF_INTENT_RELATIVE 1

struct PROOF {
    unsigned char *lut;        /* PROOF_NODES x RGB: node (r, g, b) at ((b * 33 + g) * 33 + r) * 3; owned */
    unsigned char *gamut_bits; /* with the gamut warning: bit r + 256 g of plane b set for a colour
                                  the proof profile cannot hold; else NULL; owned */
    char description[PROOF_DESCRIPTION_SIZE]; /* the target's name, for the status line */
};

/* A new view transform from sRGB to the monitor's profile (monitor bytes,
 * or sRGB when none), through the proof profile at proof_path first when
 * one is given (intent 1 relative colorimetric, any other perceptual; the
 * intent applies to the proof step). gamut_warning (non-zero) marks the
 * colours the proof profile cannot hold; it needs a proof profile. NULL on
 * failure with the reason in message (size bytes, always terminated when
 * size is above 0): "<file> is not an ICC profile this can read", "the
 * monitor profile is not an RGB ICC profile this can read", "no proof
 * profile is set", "out of memory", "<file> cannot be used for the view".
 * The caller frees the result with proof_close. */
PROOF *proof_open_display(const char *proof_path, const void *monitor, size_t monitor_size, int intent,
                          int gamut_warning, char *message, size_t size);
/* proof_open_display without a monitor profile. */
PROOF *proof_open_file(const char *proof_path, int intent, int gamut_warning, char *message, size_t size);
/* Transforms height rows of width pixels of four bytes (red, green, blue,
 * and a fourth byte left as it is), stride bytes apart, in place; rows are
 * spread over the parallel loop. Nothing happens for a missing proof,
 * table or pixels, or a size of 0 or less. */
void proof_apply(const PROOF *proof, unsigned char *pixels, int width, int height, ptrdiff_t stride);
/* The description, or "" for NULL. */
const char *proof_description(const PROOF *proof);
/* Frees the proof and sets *proof to NULL; NULL or a NULL *proof does
 * nothing. */
void proof_close(PROOF **proof);
/* Black point compensation (on non-zero) for the proofs opened from now
 * on; open ones keep theirs. */
void proof_set_black_point(int on);
/* 1: soft proofing is always available. */
int proof_available(void);

/* Test hook: 0 makes proof_apply work pixel by pixel even where the
 * processor could do eight at a time (both give the same bytes); 1 (the
 * default) lets it choose. Not while proof_apply runs. */
void _proof_use_simd(int on);

#endif
