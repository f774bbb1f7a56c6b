/* cull: measures that help throw away the weaker frames of a shoot, and
 * the grouping of measured frames. cull_analyse measures one photograph
 * on a binned preview (a difference hash of the picture, a coarse
 * brightness signature, a sharpness figure and, when the face models are
 * here, how open the least open eyes are); cull_group finds bursts (frames
 * shot within seconds of each other showing nearly the same picture) and
 * duplicates (the same picture anywhere in the set), picks the sharpest
 * frame of each group and marks frames much softer than it and frames with
 * closed eyes.
 *
 * cull_analyse runs on any worker, several at once (the face measure
 * serialises itself); cull_group on any thread over an array its caller
 * owns. No module state. Never writes a photograph or decides anything
 * beyond these marks. */
#ifndef VELT_CULL_H
#define VELT_CULL_H

#include <cstddef>
#include <cstdint>

#define CULL_SIGNATURE_SIZE 256 /* 16 x 16 blocks */
#define CULL_MIN_SIDE 48        /* pixels: a smaller preview is not measured */
#define CULL_PREVIEW 1024       /* the binned preview's size */
#define CULL_EYES_CLOSED 0.17f  /* eye openness below this is closed */

/* The measure of one photograph. */
struct CULL_INFO {
    uint64_t hash;                          /* difference hash of the picture, 64 bits */
    int8_t signature[CULL_SIGNATURE_SIZE];  /* 16 x 16 brightness map less its mean, x 255, row order */
    float sharpness;                        /* larger is sharper, 0 for a flat picture */
    float eye_openness;                     /* the lowest eye openness over the faces, -1 when none measured */
    int32_t faces_measured;                 /* 1 when the face models ran on the picture */
};

/* One photograph handed to cull_group. */
struct CULL_ITEM {
    int64_t id;               /* the caller's identifier (the catalog row) */
    int64_t captured;         /* capture time, seconds since 1970, 0 when absent */
    CULL_INFO info;
    int32_t analysed;         /* 1 when cull_analyse succeeded; 0 takes part in nothing */
    int32_t group;            /* out: index of its group, -1 none */
    int32_t best;             /* out: 1 for the chosen frame of its group */
    int32_t soft;             /* out: 1 when much softer than its group's best */
    float relative_sharpness; /* out: its sharpness over its group best's, 1 when not grouped */
    int32_t eyes_closed;      /* out: 1 when faces were measured and 0 <= eye_openness < 0.17 */
};

/* One group. */
struct CULL_GROUP {
    uint32_t burst;           /* 1 when any member joined as part of a burst */
    int32_t count;            /* members */
    int32_t best;             /* index into the item array of the sharpest member */
    int64_t first_captured;   /* the earliest non-zero capture time of the members, 0 none */
};

/* Measures the photograph at path into info (zeroed first). 0, or -1 when
 * an argument is NULL, the photograph cannot be opened at a usable size
 * (message: the opener's text, or "could not be opened") or memory runs
 * out; message (may be NULL) is emptied first. */
int cull_analyse(const char *path, CULL_INFO *info, char *message, size_t message_size);
/* The number of bits in which two hashes differ. */
int cull_hash_distance(uint64_t a, uint64_t b);
/* The mean absolute difference of two signatures; 255 when either is NULL. */
float cull_signature_distance(const CULL_INFO *a, const CULL_INFO *b);
/* Groups the items (their outputs are written): *groups a new array the
 * caller frees with free(), NULL when there are no groups, *group_count
 * their number. 0, or -1 when an output pointer is NULL or memory runs out
 * (logged; no groups). */
int cull_group(CULL_ITEM *items, size_t count, CULL_GROUP **groups, size_t *group_count);

#endif
