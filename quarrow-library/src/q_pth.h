/* q_pth: loads the weights of a PyTorch checkpoint.
 *
 * A checkpoint is a ZIP archive holding a pickle named data.pkl that
 * describes the objects and one member per storage under data/ holding the
 * raw little-endian numbers. The pickle runs on the machine of q_pickle.h
 * (which executes nothing it names); the reader walks the dictionaries it
 * rebuilds and turns every tensor into a named, contiguous row-major array
 * of 32-bit floats. Every shape, stride and offset is checked against the
 * storage's bytes and for overflow before anything is read or allocated.
 * No shared state; a loaded Q_PTH is only read. Messages at level 3 begin
 * with "pth: ". */
#ifndef Q_PTH_H
#define Q_PTH_H

#include <cstddef>
#include <cstdint>

#include "q_pickle.h"

#define Q_PTH_MAX_DIMS 8
#define Q_PTH_PICKLE_LIMIT 67108864ULL     /* bytes of data.pkl read at most */
#define Q_PTH_STORAGE_LIMIT 4294967296ULL  /* bytes of one storage member read at most */
#define Q_PTH_MAX_ELEMENTS 1073741824ULL   /* elements of one tensor, and of all of a load (4 GiB of floats) */
#define Q_PTH_MAX_KEYS 32                  /* keys on the path to a tensor */
#define Q_PTH_MAX_WALK 1048576ULL          /* named dictionary values one load visits at most */
#define Q_PTH_MAX_TENSORS 65536ULL         /* tensors of one load at most */
#define Q_PTH_NAME_MAX 1024                /* a name must be shorter */

struct Q_PTH_TENSOR {
    char *name;                        /* owned dotted key path; "" for a bare tensor */
    int dims;                          /* 0..8 */
    int64_t shape[Q_PTH_MAX_DIMS];     /* outermost first; 0 past dims */
    float *data;                       /* owned, row-major; room for one float when count is 0 */
    uint64_t count;                    /* elements: the product of the shape, 1 for 0 dims */
};

struct Q_PTH {
    Q_PTH_TENSOR *tensors; /* in the order found */
    uint64_t count;
};

/* Reads the checkpoint at path; a new Q_PTH freed with q_pth_free, or NULL.
 * A root that is neither a tensor nor a non-empty dictionary gives an empty
 * Q_PTH. One bad tensor fails the whole load. */
Q_PTH *q_pth_load(const char *path);
/* The first tensor named exactly name, or NULL. */
Q_PTH_TENSOR *q_pth_find(Q_PTH *pth, const char *name);
/* Frees everything and sets *pth to NULL; NULL does nothing. */
void q_pth_free(Q_PTH **pth);

/* Fills out from a tensor value of the pickle machine, reading its storage
 * member prefix + "data/" + key from the archive at path. out->name must be
 * set. 0, or -1 with nothing allocated. */
int tensor_read(const char *path, const char *prefix, const PK_VALUE *tensor, Q_PTH_TENSOR *out);
/* Adds the tensors under value (named name, at depth keys from the root) to
 * pth, a call being one load: past Q_PTH_MAX_WALK named values,
 * Q_PTH_MAX_TENSORS tensors or Q_PTH_MAX_ELEMENTS elements in all it stops
 * with a message. 0, or -1. */
int pth_collect(const char *path, const char *prefix, const PK_VALUE *value, const char *name,
                Q_PTH *pth, int depth);

#endif
