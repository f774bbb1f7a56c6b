/* raw_probe: two small probes of the RAW decoder's data. The black level of
 * each CFA colour measured from a sensor's optically masked strip (left
 * columns or top rows), rejecting lines that light has leaked into; and
 * whether a camera body is in the decoder's list of supported cameras.
 *
 * Pure functions of their inputs and of the decoder's static camera list:
 * any thread. Nothing here writes to the frame. */
#ifndef RAW_PROBE_H
#define RAW_PROBE_H

#include <cstddef>
#include <cstdint>

#define RAW_PROBE_SKIP_LINES 8   /* outermost masked lines never used */
#define RAW_PROBE_MIN_MARGIN 28  /* a margin must be wider than 27 to be measured */
#define RAW_PROBE_MIN_LINES 16   /* lines a strip needs, before and after rejection */
#define RAW_PROBE_LIT_LIMIT 4.0  /* counts above a parity's median that mark a lit line */
#define RAW_PROBE_INNER_SKIP 4   /* lines next to the image always left out */

/* Black per CFA colour from the left masked strip (when left_margin > 27),
 * else or when that fails from the top strip (when top_margin > 27). The
 * frame is raw_width x raw_height 16-bit values, pitch values per row; the
 * visible width x height area starts at (top_margin, left_margin); filters
 * is the decoder's CFA code in frame coordinates. 1 with black filled, 0
 * when no strip could be measured (also for NULL data or output, pitch 0,
 * or margins that lie outside the frame). */
int raw_probe_estimate_black(const uint16_t *raw, uint32_t pitch, uint32_t raw_width, uint32_t raw_height,
                             uint32_t left_margin, uint32_t top_margin, uint32_t width, uint32_t height,
                             uint32_t filters, float black[4]);

/* 1 when the decoder's camera list holds the body (make may be NULL or
 * empty; an empty model is never known). */
int raw_probe_camera_known(const char *make, const char *model);
/* The same check against a given list of count entries (NULL entries are
 * skipped): the decoder's list in the program, any list in tests. */
int raw_probe_camera_known_in(const char *const *list, int count, const char *make, const char *model);
/* 1 when one piece of a list entry (length bytes, not NUL-terminated) names
 * the model: equal ignoring case and spaces, or equal after choosing one
 * "/"-separated alternative of its first word. */
int raw_probe_model_matches(const char *piece, size_t length, const char *model);

#endif
