/* model_face: face and eye measures for culling. The YuNet face detector
 * finds faces in a developed photograph; the MediaPipe face-landmark model
 * places 478 points on each face wide enough to measure, and an eye's
 * openness is its height over its width from six of them.
 *
 * Sections: sampling; detection; landmarks and openness; the public calls.
 *
 * Owns the two sessions (opened by the first measurement, on the
 * processor, freed by model_face_shutdown) behind the face lock, which is
 * held for a whole measurement: measurements of several threads run one
 * after another. Never changes the image it measures. */
#include "model/model_int.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "pipe/pipe_image.h"
#include "q_common.h"
#include "q_log.h"

#define DETECT_SIDE 640     /* detector input, pixels */
#define DETECT_OUTPUTS 12   /* class x3, objectness x3, boxes x3, landmarks x3 */
#define DETECT_SCORE 0.6f   /* a cell above this is a candidate */
#define CANDIDATES_MAX 64   /* candidates taken, the first in the walk */
#define CROP_SIDE 256       /* landmark input, pixels */
#define CROP_SCALE 1.5f     /* crop side over the face's longer side */
#define LANDMARK_VALUES 1434 /* 478 points x, y, z */
#define LANDMARK_SCORE 5.0f /* a face counts from this landmark score */

static const char *const DETECTOR_ID = "yunet-2023mar";
static const char *const LANDMARKS_ID = "mediapipe-face-landmarks";

static const int EYE_ONE[6] = {33, 160, 158, 133, 153, 144};
static const int EYE_OTHER[6] = {362, 385, 387, 263, 373, 380};

static std::mutex face_lock; /* guards the sessions, held for a whole measurement */
static MODEL_SESSION *detector = NULL;
static MODEL_SESSION *landmarks = NULL;

// ---- sampling ----

/* Bilinear sample of channel k at (x, y), the four neighbours' coordinates
 * clamped into the image; the result clamped to 0..1 and sRGB-encoded. */
static float sample_encoded(const PIPE_IMAGE *image, float x, float y, int k)
{
    const int64_t w = image->width, h = image->height;
    float fx = floorf(x), fy = floorf(y);
    float ax = x - fx, ay = y - fy;
    int64_t x0 = std::clamp<int64_t>((int64_t)fx, 0, w - 1), x1 = std::clamp<int64_t>((int64_t)fx + 1, 0, w - 1);
    int64_t y0 = std::clamp<int64_t>((int64_t)fy, 0, h - 1), y1 = std::clamp<int64_t>((int64_t)fy + 1, 0, h - 1);
    const float *rgb = image->rgb;
    float a = rgb[((size_t)y0 * (size_t)w + (size_t)x0) * 3 + k];
    float b = rgb[((size_t)y0 * (size_t)w + (size_t)x1) * 3 + k];
    float c = rgb[((size_t)y1 * (size_t)w + (size_t)x0) * 3 + k];
    float d = rgb[((size_t)y1 * (size_t)w + (size_t)x1) * 3 + k];
    float top = a + (b - a) * ax, bottom = c + (d - c) * ax;
    return pipe_output_srgb_encode(top + (bottom - top) * ay);
}

/* 1 when (x, y) lies within half a pixel of the image. */
static int inside(const PIPE_IMAGE *image, float x, float y)
{
    return x >= -0.5f && y >= -0.5f && x <= (float)image->width - 0.5f && y <= (float)image->height - 0.5f;
}

static int sessions_open(char *error, size_t error_size)
{
    if (!detector) detector = model_store_open(model_store_find(DETECTOR_ID), 0, error, error_size);
    if (!detector) return -1;
    if (!landmarks) landmarks = model_store_open(model_store_find(LANDMARKS_ID), 0, error, error_size);
    return landmarks ? 0 : -1;
}

// ---- detection ----

struct CANDIDATE {
    MODEL_FACE_BOX box;
    int order; /* place in the walk, keeps equal scores in order */
};

/* Elements of an output, 0 for a rank outside 1..4. */
static size_t elements(const int64_t *shape, int rank)
{
    if (rank < 1 || rank > MODEL_MAX_RANK) return 0;
    size_t n = 1;
    for (int i = 0; i < rank; i++) n *= shape[i] < 1 ? 1 : (size_t)shape[i];
    return n;
}

/* face_detect with the detector open and the lock held. */
static int detect_locked(const PIPE_IMAGE *image, MODEL_FACE_BOX *boxes, char *error, size_t error_size)
{
    const size_t plane = (size_t)DETECT_SIDE * DETECT_SIDE;
    float *input = NULL;
    float *outs[DETECT_OUTPUTS] = {};
    int64_t shapes[DETECT_OUTPUTS][MODEL_MAX_RANK] = {};
    int ranks[DETECT_OUTPUTS] = {};
    CANDIDATE candidates[CANDIDATES_MAX];
    int found = 0, kept = 0, rc = -1;

    q_calloc(input, float, plane * 3);
    if (!input) {
        model_error_set(error, error_size, "no memory for the detector's input");
        return -1;
    }
    /* Scaled by d into the top-left corner; the rest stays 0. */
    const double d = (double)DETECT_SIDE / (double)std::max(image->width, image->height);
    const int rows = (int)std::min<double>(DETECT_SIDE, floor((double)image->height * d));
    const int cols = (int)std::min<double>(DETECT_SIDE, floor((double)image->width * d));
    for (int i = 0; i < rows; i++) {
        float y = (float)(((double)i + 0.5) / d - 0.5);
        for (int j = 0; j < cols; j++) {
            float x = (float)(((double)j + 0.5) / d - 0.5);
            if (!inside(image, x, y)) continue;
            for (int k = 0; k < 3; k++) /* planes blue, green, red */
                input[(size_t)(2 - k) * plane + (size_t)i * DETECT_SIDE + j] = sample_encoded(image, x, y, k) * 255.0f;
        }
    }
    int64_t shape[4] = {1, 3, DETECT_SIDE, DETECT_SIDE};
    if (model_session_run_outputs(detector, input, shape, 4, DETECT_OUTPUTS, outs, shapes, ranks, error,
                                  error_size) != 0)
        goto done;

    for (int s = 0; s < 3; s++) {
        const int stride = 8 << s, g = DETECT_SIDE / stride;
        const size_t cells = (size_t)g * g;
        if (elements(shapes[s], ranks[s]) < cells || elements(shapes[3 + s], ranks[3 + s]) < cells ||
            elements(shapes[6 + s], ranks[6 + s]) < cells * 4) {
            model_error_set(error, error_size, "detecting faces: an output of another shape");
            goto done;
        }
        const float *cls = outs[s], *obj = outs[3 + s], *box = outs[6 + s];
        for (size_t n = 0; n < cells && found < CANDIDATES_MAX; n++) {
            float score = sqrtf(std::clamp(cls[n], 0.0f, 1.0f) * std::clamp(obj[n], 0.0f, 1.0f));
            if (!(score > DETECT_SCORE)) continue;
            const float *b = box + n * 4;
            const float row = (float)(n / g), column = (float)(n % g);
            const float fd = (float)d, w = expf(b[2]) * stride, h = expf(b[3]) * stride;
            MODEL_FACE_BOX &c = candidates[found].box;
            c.score = score;
            c.width = w / fd;
            c.height = h / fd;
            c.x = ((column + b[0]) * stride - w / 2) / fd;
            c.y = ((row + b[1]) * stride - h / 2) / fd;
            candidates[found].order = found;
            found++;
        }
    }
    std::stable_sort(candidates, candidates + found,
                     [](const CANDIDATE &a, const CANDIDATE &b) { return a.box.score > b.box.score; });
    for (int i = 0; i < found && kept < MODEL_FACES_MAX; i++) {
        const MODEL_FACE_BOX &c = candidates[i].box;
        int same = 0;
        for (int k = 0; k < kept && !same; k++)
            same = fabsf(c.x - boxes[k].x) <= boxes[k].width / 2 && fabsf(c.y - boxes[k].y) <= boxes[k].height / 2;
        if (!same) boxes[kept++] = c;
    }
    rc = kept;
done:
    for (float *o : outs) free(o);
    free(input);
    return rc;
}

// ---- landmarks and openness ----

/* Runs the landmark model on the face's crop: 0 with *counted and *open
 * set, -1 with the error. */
static int measure_face(const PIPE_IMAGE *image, const MODEL_FACE_BOX &face, float *crop, int *counted, float *open,
                        char *error, size_t error_size)
{
    const float s = CROP_SCALE * std::max(face.width, face.height);
    const float left = face.x + face.width / 2 - s / 2, top = face.y + face.height / 2 - s / 2;
    for (int r = 0; r < CROP_SIDE; r++) {
        float y = ((float)r + 0.5f) * s / CROP_SIDE + top - 0.5f;
        for (int c = 0; c < CROP_SIDE; c++) {
            float x = ((float)c + 0.5f) * s / CROP_SIDE + left - 0.5f;
            float *px = crop + ((size_t)r * CROP_SIDE + c) * 3;
            for (int k = 0; k < 3; k++) px[k] = inside(image, x, y) ? sample_encoded(image, x, y, k) : 0.0f;
        }
    }
    int64_t shape[4] = {1, CROP_SIDE, CROP_SIDE, 3};
    float *outs[2] = {NULL, NULL};
    int64_t shapes[2][MODEL_MAX_RANK] = {};
    int ranks[2] = {0, 0};
    *counted = 0;
    if (model_session_run_outputs(landmarks, crop, shape, 4, 2, outs, shapes, ranks, error, error_size) != 0)
        return -1;
    if (ranks[0] >= 1 && shapes[0][ranks[0] - 1] > LANDMARK_VALUES - 1 && outs[1][0] >= LANDMARK_SCORE) {
        *counted = 1;
        *open = std::max(eye_openness(outs[0], EYE_ONE), eye_openness(outs[0], EYE_OTHER));
    }
    free(outs[0]);
    free(outs[1]);
    return 0;
}

// ---- the public calls ----

float eye_openness(const float *points, const int eye[6])
{
    if (!points || !eye) return 0.0f;
    auto distance = [points](int a, int b) {
        return hypotf(points[a * 3] - points[b * 3], points[a * 3 + 1] - points[b * 3 + 1]);
    };
    float across = distance(eye[0], eye[3]);
    if (!(across > 0.0f)) return 0.0f;
    return (distance(eye[1], eye[5]) + distance(eye[2], eye[4])) / (2.0f * across);
}

int model_face_ready(void)
{
    const MODEL_INFO *a = model_store_find(DETECTOR_ID), *b = model_store_find(LANDMARKS_ID);
    return a && b && model_store_is_fetched(a) && model_store_is_fetched(b) && model_runtime_available();
}

int face_detect(const PIPE_IMAGE *image, MODEL_FACE_BOX boxes[MODEL_FACES_MAX], char *error, size_t error_size)
{
    model_error_clear(error, error_size);
    if (!image || !image->rgb || !image->width || !image->height || !boxes) {
        model_error_set(error, error_size, "bad arguments");
        return -1;
    }
    std::lock_guard<std::mutex> hold(face_lock);
    if (!detector) detector = model_store_open(model_store_find(DETECTOR_ID), 0, error, error_size);
    if (!detector) return -1;
    return detect_locked(image, boxes, error, error_size);
}

int model_face_measure(const PIPE_IMAGE *image, float *openness, int *count, char *error, size_t error_size)
{
    model_error_clear(error, error_size);
    if (count) *count = 0;
    if (!openness) return -1;
    *openness = -1.0f;
    if (!image || !image->rgb || !image->width || !image->height) return -1;

    std::lock_guard<std::mutex> hold(face_lock);
    if (sessions_open(error, error_size) != 0) return -1;
    MODEL_FACE_BOX faces[MODEL_FACES_MAX];
    int n = detect_locked(image, faces, error, error_size);
    if (n < 0) return -1;
    float *crop = NULL;
    q_calloc(crop, float, (size_t)CROP_SIDE * CROP_SIDE * 3);
    if (!crop) {
        model_error_set(error, error_size, "no memory for the face's crop");
        return -1;
    }
    int counted_faces = 0;
    float lowest = -1.0f;
    for (int i = 0; i < n; i++) {
        if (faces[i].width < MODEL_FACE_MIN_WIDTH) continue;
        int counted = 0;
        float open = 0.0f;
        if (measure_face(image, faces[i], crop, &counted, &open, error, error_size) != 0) {
            free(crop);
            return -1;
        }
        if (!counted) continue;
        counted_faces++;
        if (lowest < 0.0f || open < lowest) lowest = open;
    }
    free(crop);
    *openness = lowest;
    if (count) *count = counted_faces;
    return 0;
}

void model_face_shutdown(void)
{
    std::lock_guard<std::mutex> hold(face_lock);
    model_session_free(&detector);
    model_session_free(&landmarks);
}
