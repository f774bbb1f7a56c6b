/* output: what the picture goes through on its way out to a medium: the
 * output presets (named, saved export settings, output_preset.cpp), and
 * the view transform of the develop view (proof.cpp): PROOF, the colour transform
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

#include "export/export.h"
#include "q_list.h"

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

// ---- output presets (output_preset.cpp) ----
// A preset is "outputs/<name>.velt-output" in the settings folder, formatted
// JSON; any thread, nothing kept between calls.

#define OUTPUT_PRESET_OK 0          /* "ok" */
#define OUTPUT_PRESET_ERR_NAME 1    /* "that is not a usable name" */
#define OUTPUT_PRESET_ERR_MISSING 2 /* "there is no output preset by that name" */
#define OUTPUT_PRESET_ERR_IO 3      /* "the file could not be read or written" */
#define OUTPUT_PRESET_ERR_FORMAT 4  /* "that file is not an output preset" */
#define OUTPUT_PRESET_PATH_SIZE 4096

/* The constant text of a code; "unknown error" for any other. */
const char *output_preset_strerror(int code);
/* The preset's full path into path (OUTPUT_PRESET_PATH_SIZE bytes). 1 for a
 * name that is missing, empty, 64 bytes or longer, "." or "..", or holds a
 * control byte or one of " * / : < > ? \ |; 3 when the settings folder
 * cannot be made; else 0. */
int output_preset_path(const char *name, char *path);
/* The saved text (at most 64 KiB), new and zero-terminated, for the caller
 * to free: 0, or 1 (name), 2 (no such file or unreadable), 3. */
int output_preset_read_text(const char *name, char **text);
/* Reads a preset's text over the defaults, then clamps: 0, or 4 (the
 * defaults are left) for a text that is not JSON or has no numeric
 * "velt_output". Marks come from the "marks" array (the first four that
 * read); without one, an older "watermark" object becomes one mark. */
int output_preset_parse(const char *text, EXPORT_SETTINGS *settings);
/* 1 when either argument is missing, else as output_preset_parse. */
int output_preset_parse_checked(const char *text, EXPORT_SETTINGS *settings);
/* The preset text of settings (formatted), new for the caller to free with
 * cJSON_free, or NULL. demosaic is never stored. */
char *output_preset_to_json(const EXPORT_SETTINGS *settings);
/* Saves settings under name (replaced whole): 0, 1 or 3 (logged). */
int output_preset_save(const char *name, const EXPORT_SETTINGS *settings);
/* Loads the preset into settings, which holds the defaults on any failure:
 * 0 to 4. */
int output_preset_load(const char *name, EXPORT_SETTINGS *settings);
/* Deletes the preset: 0, 1, 2 (none by that name) or 3. */
int output_preset_delete(const char *name);
/* Appends a new text per saved preset name (freed by the list) in the
 * order of the folder listing: 0 (also when the folder does not exist
 * yet), 1 for no list, 3 when the settings folder cannot be made. */
int output_preset_list(LIST *list);
/* 1 when the saved preset holds an older watermark with something to
 * stamp (logged at notice level for the export dialog to tell); else 0. */
int output_preset_has_old_watermark(const char *name);
/* The same test on a preset's text. */
int output_preset_text_has_old_watermark(const char *text);

#endif
