/* q_pth: the checkpoint reader.
 *
 * Sections: element conversion, reading a tensor, walking dictionaries,
 * loading. The dictionaries are walked twice, counting before reading, so
 * a load's limits hold before any storage is read. Storage members are
 * read whole through q_zip_read (each at most 4 GiB) and converted once to
 * float32; a storage shared by several tensors is read once per tensor. */
#include "q_pth.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "q_common.h"
#include "q_zip.h"

// ---- element conversion ----

static uint32_t le32(const unsigned char *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static float bits_to_float(uint32_t bits)
{
    float f;
    memcpy(&f, &bits, 4);
    return f;
}

/* IEEE 754 half to single: exact for every value, subnormals normalised,
 * zeros, infinities and NaNs kept with their sign. */
static float half_to_float(uint16_t h)
{
    uint32_t sign = (uint32_t)(h & 0x8000) << 16;
    uint32_t exponent = (h >> 10) & 0x1f;
    uint32_t mantissa = h & 0x3ff;
    if (exponent == 0x1f) return bits_to_float(sign | 0x7f800000u | (mantissa << 13));
    if (exponent == 0) {
        if (mantissa == 0) return bits_to_float(sign);
        int e = -1;
        do {
            e++;
            mantissa <<= 1;
        } while (!(mantissa & 0x400));
        mantissa &= 0x3ff;
        return bits_to_float(sign | ((uint32_t)(127 - 15 - e) << 23) | (mantissa << 13));
    }
    return bits_to_float(sign | ((exponent + 127 - 15) << 23) | (mantissa << 13));
}

static float element_to_float(const unsigned char *p, int element_size, const char *type_name)
{
    switch (element_size) {
    case 4: return bits_to_float(le32(p));
    case 8: {
        uint64_t bits = (uint64_t)le32(p) | ((uint64_t)le32(p + 4) << 32);
        double d;
        memcpy(&d, &bits, 8);
        return (float)d;
    }
    default: {
        uint16_t h = (uint16_t)(p[0] | (p[1] << 8));
        if (strcmp(type_name, "bfloat16") == 0) return bits_to_float((uint32_t)h << 16);
        return half_to_float(h);
    }
    }
}

// ---- reading a tensor ----

/* Product of a and b unless it passes limit. */
static int mul_within(uint64_t a, uint64_t b, uint64_t limit, uint64_t *out)
{
    if (a != 0 && b > limit / a) return 0;
    *out = a * b;
    return 1;
}

int tensor_read(const char *path, const char *prefix, const PK_VALUE *tensor, Q_PTH_TENSOR *out)
{
    if (!path || !prefix || !tensor || !out || tensor->kind != PK_TENSOR || tensor->count < 3)
        return -1;
    const PK_VALUE *storage = tensor->items[0], *sizes = tensor->items[1],
                   *strides = tensor->items[2];
    const char *name = out->name ? out->name : "";
    if (storage->element_size == 0) {
        q_log(LOG_ERR, "pth: %s has storage of type %s, not read", name, storage->type_name);
        return -1;
    }
    if (sizes->count != strides->count || sizes->count > Q_PTH_MAX_DIMS) return -1;
    if (tensor->integer < 0 || storage->integer < 0) return -1;
    int dims = (int)sizes->count;
    uint64_t size[Q_PTH_MAX_DIMS] = {0}, stride[Q_PTH_MAX_DIMS] = {0};
    uint64_t count = 1;
    for (int d = 0; d < dims; d++) {
        const PK_VALUE *s = sizes->items[d], *t = strides->items[d];
        if (s->kind != PK_INT || t->kind != PK_INT || s->integer < 0 || t->integer < 0) return -1;
        size[d] = (uint64_t)s->integer;
        stride[d] = (uint64_t)t->integer;
        if (!mul_within(count, size[d], 4611686018427387903ULL, &count)) return -1;
    }
    /* Strides of 0 could make a huge tensor out of one stored element. */
    if (count > Q_PTH_MAX_ELEMENTS) return -1;

    uint64_t offset = (uint64_t)tensor->integer, elements = (uint64_t)storage->integer;
    if (count > 0 || dims == 0) {
        uint64_t last = offset;
        for (int d = 0; d < dims; d++) {
            uint64_t step;
            if (!mul_within(stride[d], size[d] - 1, UINT64_MAX, &step) || step > UINT64_MAX - last)
                return -1;
            last += step;
        }
        if (last >= elements) return -1;
    }
    uint64_t needed;
    if (!mul_within(elements, (uint64_t)storage->element_size, Q_PTH_STORAGE_LIMIT, &needed))
        return -1;

    char member[512];
    int n = snprintf(member, sizeof(member), "%sdata/%s", prefix, storage->text ? storage->text : "");
    if (n < 0 || (size_t)n >= sizeof(member)) return -1;
    unsigned char *bytes = NULL;
    uint64_t length = 0;
    if (q_zip_read(path, member, (size_t)Q_PTH_STORAGE_LIMIT, &bytes, &length) != 0) return -1;
    if (length < needed) {
        free(bytes);
        return -1;
    }
    float *data = (float *)calloc(count ? (size_t)count : 1, sizeof(float));
    if (!data) {
        q_log(LOG_ERR, "pth: no memory for %s (%llu elements)", name, (unsigned long long)count);
        free(bytes);
        return -1;
    }
    /* Walk the elements in row-major order with a counter per dimension:
     * the same positions as dividing each index by the sizes. */
    uint64_t digit[Q_PTH_MAX_DIMS] = {0};
    uint64_t position = offset;
    for (uint64_t i = 0; i < count; i++) {
        data[i] = element_to_float(bytes + position * (uint64_t)storage->element_size,
                                   storage->element_size, storage->type_name);
        for (int d = dims - 1; d >= 0; d--) {
            if (++digit[d] < size[d]) {
                position += stride[d];
                break;
            }
            position -= stride[d] * (size[d] - 1);
            digit[d] = 0;
        }
    }
    free(bytes);
    out->dims = dims;
    for (int d = 0; d < Q_PTH_MAX_DIMS; d++) out->shape[d] = d < dims ? (int64_t)size[d] : 0;
    out->data = data;
    out->count = count;
    return 0;
}

// ---- walking dictionaries ----

/* What one load has walked so far, against its limits: dictionaries that
 * share their children through the pickle's memo make the paths to walk
 * grow with the power of the depth, and tensors that share one storage
 * multiply the memory of what a small file holds. A first walk counts
 * without reading anything, so such a file is refused before any storage
 * is read or allocated; the second reads. */
struct PTH_WALK {
    const char *path;  /* the checkpoint, for the messages */
    int reading;       /* 0 counting, 1 reading */
    uint64_t values;   /* named dictionary values visited */
    uint64_t tensors;  /* tensors met */
    uint64_t elements; /* their elements in all */
};

/* The element count of a tensor value by its size tuple, or 0 when the
 * sizes break the rules (reading then refuses the tensor itself). */
static uint64_t tensor_elements(const PK_VALUE *tensor)
{
    if (tensor->count < 3) return 0;
    const PK_VALUE *sizes = tensor->items[1];
    if (sizes->count > Q_PTH_MAX_DIMS) return 0;
    uint64_t count = 1;
    for (uint64_t d = 0; d < sizes->count; d++) {
        const PK_VALUE *v = sizes->items[d];
        if (v->kind != PK_INT || v->integer < 0) return 0;
        if (!mul_within(count, (uint64_t)v->integer, 4611686018427387903ULL, &count)) return 0;
    }
    return count;
}

/* Counts one tensor against the limits; 0, or -1 with the message. */
static int pth_count_tensor(const PK_VALUE *tensor, PTH_WALK *walk)
{
    if (++walk->tensors > Q_PTH_MAX_TENSORS) {
        q_log(LOG_ERR, "pth: %s holds more than %llu tensors, not read", walk->path,
              (unsigned long long)Q_PTH_MAX_TENSORS);
        return -1;
    }
    uint64_t n = tensor_elements(tensor);
    if (n > Q_PTH_MAX_ELEMENTS || walk->elements + n > Q_PTH_MAX_ELEMENTS) {
        q_log(LOG_ERR, "pth: %s holds more than %llu elements in all, not read", walk->path,
              (unsigned long long)Q_PTH_MAX_ELEMENTS);
        return -1;
    }
    walk->elements += n;
    return 0;
}

static int pth_add_tensor(const char *prefix, const PK_VALUE *tensor, const char *name, Q_PTH *pth,
                          PTH_WALK *walk)
{
    if (!walk->reading) return pth_count_tensor(tensor, walk);
    Q_PTH_TENSOR *grown =
        (Q_PTH_TENSOR *)realloc(pth->tensors, (size_t)(pth->count + 1) * sizeof(Q_PTH_TENSOR));
    if (!grown) return -1;
    pth->tensors = grown;
    Q_PTH_TENSOR *entry = &pth->tensors[pth->count];
    memset(entry, 0, sizeof(*entry));
    entry->name = strdup(name);
    if (!entry->name) return -1;
    if (tensor_read(walk->path, prefix, tensor, entry) != 0) {
        free(entry->name);
        entry->name = NULL;
        return -1;
    }
    pth->count++;
    return 0;
}

static int pth_walk(const char *prefix, const PK_VALUE *value, const char *name, Q_PTH *pth, int depth,
                    PTH_WALK *walk)
{
    if (depth > Q_PTH_MAX_KEYS) return -1;
    if (value->kind == PK_TENSOR) return pth_add_tensor(prefix, value, name, pth, walk);
    if (value->kind != PK_DICT || value->count == 0) return 0;
    size_t parent = strlen(name);
    for (uint64_t i = 0; i + 1 < value->count; i += 2) {
        const PK_VALUE *key = value->items[i];
        if (key->kind != PK_TEXT) continue;
        if (++walk->values > Q_PTH_MAX_WALK) {
            q_log(LOG_ERR, "pth: %s holds more than %llu named values, not read", walk->path,
                  (unsigned long long)Q_PTH_MAX_WALK);
            return -1;
        }
        size_t key_length = strlen(key->text);
        size_t length = parent + (parent ? 1 : 0) + key_length;
        if (length >= Q_PTH_NAME_MAX) return -1;
        char child[Q_PTH_NAME_MAX];
        memcpy(child, name, parent);
        if (parent) child[parent] = '.';
        memcpy(child + parent + (parent ? 1 : 0), key->text, key_length);
        child[length] = '\0';
        if (pth_walk(prefix, value->items[i + 1], child, pth, depth + 1, walk) != 0) return -1;
    }
    return 0;
}

/* Counts, then reads: the tensors under value, or the value itself. */
static int pth_walk_twice(const char *path, const char *prefix, const PK_VALUE *value, const char *name,
                          Q_PTH *pth, int depth)
{
    PTH_WALK walk = {path, 0, 0, 0, 0};
    if (pth_walk(prefix, value, name, pth, depth, &walk) != 0) return -1;
    walk.reading = 1;
    walk.values = 0; /* the same walk again: its count would only double */
    return pth_walk(prefix, value, name, pth, depth, &walk);
}

int pth_collect(const char *path, const char *prefix, const PK_VALUE *value, const char *name,
                Q_PTH *pth, int depth)
{
    if (!path || !prefix || !value || !name || !pth) return -1;
    return pth_walk_twice(path, prefix, value, name, pth, depth);
}

// ---- loading ----

Q_PTH *q_pth_load(const char *path)
{
    if (!path) return NULL;
    char full[512];
    if (q_zip_find_suffix(path, "data.pkl", full, sizeof(full)) != 0) {
        q_log(LOG_ERR, "pth: %s is not a checkpoint this reads (no data.pkl)", path);
        return NULL;
    }
    char prefix[512];
    const char *slash = strrchr(full, '/');
    size_t prefix_length = slash ? (size_t)(slash - full) + 1 : 0;
    memcpy(prefix, full, prefix_length);
    prefix[prefix_length] = '\0';

    unsigned char *pickle = NULL;
    uint64_t pickle_length = 0;
    if (q_zip_read(path, full, (size_t)Q_PTH_PICKLE_LIMIT, &pickle, &pickle_length) != 0)
        return NULL;
    PK_MACHINE machine;
    PK_VALUE *root = pk_run(&machine, pickle, (size_t)pickle_length);
    free(pickle);
    if (!root) {
        q_log(LOG_ERR, "pth: the pickle in %s could not be read", path);
        return NULL;
    }
    Q_PTH *pth = (Q_PTH *)calloc(1, sizeof(Q_PTH));
    int rc = pth ? 0 : -1;
    if (pth && root->kind == PK_TENSOR) {
        rc = pth_walk_twice(path, prefix, root, "", pth, 0);
    } else if (pth && root->kind == PK_DICT) {
        rc = pth_collect(path, prefix, root, "", pth, 0);
    }
    pk_free(&machine);
    if (rc != 0) {
        q_pth_free(&pth);
        return NULL;
    }
    return pth;
}

Q_PTH_TENSOR *q_pth_find(Q_PTH *pth, const char *name)
{
    if (!pth || !name) return NULL;
    for (uint64_t i = 0; i < pth->count; i++)
        if (strcmp(pth->tensors[i].name, name) == 0) return &pth->tensors[i];
    return NULL;
}

void q_pth_free(Q_PTH **pth)
{
    if (!pth || !*pth) return;
    for (uint64_t i = 0; i < (*pth)->count; i++) {
        free((*pth)->tensors[i].name);
        free((*pth)->tensors[i].data);
    }
    free((*pth)->tensors);
    free(*pth);
    *pth = NULL;
}
