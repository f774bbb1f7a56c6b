/* edit_auto: the automatic edits. Three measurements turn a photograph into
 * edit values: Auto exposure (black point and exposure from the luminance
 * histogram of the base image), and Auto adjust, a grey-world white
 * balance with a tone search that develops trial edits and corrects
 * exposure, highlight recovery, fill light, contrast and vibrance from what
 * the viewer would see. The runner computes the modes an edit asks for
 * (AI Auto too, through the SepLUT network of the model module) and builds
 * the status line.
 *
 *   levels, white balance, tone search   edit_auto.cpp
 *   runner and AI Auto                   edit_auto_run.cpp
 *
 * Everything runs on the caller's thread on records the caller owns (an
 * auto job's worker or the UI thread); only AI Auto reaches shared state,
 * through the model store and the SepLUT module, which lock themselves. A
 * function changes the edit only when it succeeds. */
#ifndef EDIT_AUTO_H
#define EDIT_AUTO_H

#include <cstddef>

#include "edit/edit_params.h"

struct PIPE_IMAGE;
struct RAW_IMAGE;

#define EDIT_AUTO_TONE_ROUNDS 8     /* develops of the tone search at most */
#define EDIT_AUTO_TONE_SIDE 900     /* the tone search develops a base reduced to fit this */
#define EDIT_AUTO_AI_SIDE 512       /* AI Auto develops a base reduced to fit this */
#define EDIT_AUTO_MESSAGE_SIZE 256  /* run_ai's message */
#define EDIT_AUTO_SEPLUT_ID "seplut-fivek-srgb"

/* A develop of a candidate edit: a new image (linear values in the sRGB
 * output space) that the caller frees, or NULL. */
typedef PIPE_IMAGE *(*EDIT_AUTO_DEVELOP)(const EDIT_PARAMS *candidate, void *user);

/* What develop_for_auto develops from; both borrowed. */
struct EDIT_AUTO_CONTEXT {
    const RAW_IMAGE *raw;        /* the photograph */
    const PIPE_IMAGE *reduced;   /* its base image reduced to fit 900 x 900 */
};

/* Auto exposure: black_point and exposure from the base image's luminance
 * histogram. 0 with both set, -1 with the edit unchanged (a notice is
 * logged when the frame has no range). */
int edit_auto_levels(const PIPE_IMAGE *base, EDIT_PARAMS *edit);
/* The white balance of Auto adjust: the grey pixels' balance turned into
 * temperature and tint through the camera (as_shot: its R, G, B gains).
 * 0 with both set, -1 with the edit unchanged. */
int edit_auto_white(const PIPE_IMAGE *base, const WB_CAMERA *camera, const float as_shot[4], EDIT_PARAMS *edit);
/* The tone search of Auto adjust: up to eight develops of trial edits
 * through develop(candidate, user). 0 with the tone fields set, -1 with
 * the edit unchanged (no range, or a develop failed). */
int edit_auto_tone(const PIPE_IMAGE *base, EDIT_AUTO_DEVELOP develop, void *user, EDIT_PARAMS *edit);

/* The develop of the tone search: the context's reduced base with the
 * candidate (its preview flag set on a private copy) through the edit
 * develop into sRGB. user is an EDIT_AUTO_CONTEXT. */
PIPE_IMAGE *develop_for_auto(const EDIT_PARAMS *candidate, void *user);

/* Computes the modes (EDIT_AUTO_* bits) for the photograph into the edit
 * and appends what happened to status (emptied first; NULL or size 0: no
 * text). The modes' bits leave auto_pending; a mode that cannot run leaves
 * its values alone and its bit leaves auto_mode. Returns the bits of the
 * modes that ran. */
unsigned int edit_auto_run(const RAW_IMAGE *raw, const PIPE_IMAGE *base, EDIT_PARAMS *edit, unsigned int modes,
                           char *status, size_t status_size);
/* AI Auto: red, green and blue curves from the SepLUT model. 0 with the
 * curves set, -1 with the edit unchanged; message (256 bytes) says what
 * happened. */
int run_ai(const RAW_IMAGE *raw, const PIPE_IMAGE *base, EDIT_PARAMS *edit, char message[EDIT_AUTO_MESSAGE_SIZE]);

#endif
