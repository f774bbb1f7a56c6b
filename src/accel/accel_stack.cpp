/* accel_stack: the host sides of the stacking kernels: the deep-sky
 * combine with outlier rejection, the normalised Tenengrad measure of a
 * reduced and blurred plane, and the cross-correlation search of the
 * pyramid registration. The device sums in double where it has double
 * precision (float elsewhere), so a stack comes out as on the processor.
 *
 * Sections: sums, combine, measure, NCC search, test hooks.
 *
 * Called only by the dispatchers, with the acceleration mutex held. Every
 * buffer lives for one call and is released on every path. */
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "accel/accel_int.h"
#include "q_log.h"

#define GROUP_2D 16
#define GROUP_1D 256
#define COMBINE_MIN_CHUNK 256        /* values per chunk at least */
#define FRAMES_MAX 65535
// Largest index a signed 32-bit int holds. The combine accepts up to INDEX_MAX + 1 values, since
// the last of 2^31 values has index 2^31 - 1.
#define INDEX_MAX 2147483647ull      /* 2^31 - 1 */
#define NCC_SHIFTS_MAX 16777216ull   /* (2 radius + 1)^2 at most */
#define NCC_ITEMS 16384              /* work items a search should give at least */

// Read and written with the acceleration mutex held; set only through the test hook at the end.
static uint64_t combine_budget; /* 0: ACCEL_COMBINE_BUDGET */

// ---- sums ----

static cl_mem new_buffer(cl_mem_flags flags, size_t bytes)
{
    return accel_new_buffer(flags, bytes);
}

// Accepts a buffer that was never made and clears the handle, so the cleanup at the end of each
// call can release everything however far the setup got.
static void release_mem(cl_mem *mem)
{
    if (*mem) accel_cl.ReleaseMemObject(*mem);
    *mem = NULL;
}

// Asks the device once for the byte size of its sum type and keeps the answer in the shared state.
// A failure returns 0 and is not kept, so the next call asks again. It has to succeed before row
// or block sums are sized or read.
int stack_acc_size(void)
{
    ACCEL_CL_STATE *s = &accel_cl_state;
    if (s->acc_size) return s->acc_size;
    cl_mem out = new_buffer(CL_MEM_WRITE_ONLY, 4);
    if (!out) return 0;
    cl_uint size = 0;
    size_t global = GROUP_1D, local = GROUP_1D;
    // The blocking read makes size valid before it is tested. Sizes other than 4 and 8 count as
    // failure, because read_sums can decode only these two.
    if (accel_args(s->kernels[K_STACK_ACC_SIZE], out) && accel_run(K_STACK_ACC_SIZE, 1, &global, &local) &&
        accel_cl.EnqueueReadBuffer(s->queue, out, CL_TRUE, 0, 4, &size, 0, NULL, NULL) == CL_SUCCESS &&
        (size == 4 || size == 8)) {
        s->acc_size = (int)size;
        if (size == 4) q_log(LOG_NOTICE, "opencl: the device has no double precision; the stacking kernels sum in float");
    }
    release_mem(&out);
    return s->acc_size;
}

// Gives the caller doubles whichever type the device sums in. Relies on stack_acc_size having
// filled acc_size; while that is 0 the read fails.
int read_sums(cl_mem buffer, size_t count, double *out)
{
    ACCEL_CL_STATE *s = &accel_cl_state;
    if (s->acc_size == 8)
        return accel_cl.EnqueueReadBuffer(s->queue, buffer, CL_TRUE, 0, count * 8, out, 0, NULL, NULL) == CL_SUCCESS;
    if (s->acc_size != 4) return 0;
    // At least one element is requested because malloc(0) may return NULL, which would look like a
    // failure.
    float *narrow = (float *)malloc((count ? count : 1) * sizeof(float));
    if (!narrow) return 0;
    int ok = accel_cl.EnqueueReadBuffer(s->queue, buffer, CL_TRUE, 0, count * 4, narrow, 0, NULL, NULL) == CL_SUCCESS;
    if (ok)
        for (size_t i = 0; i < count; i++) out[i] = narrow[i];
    free(narrow);
    return ok;
}

// ---- combine ----

uint64_t accel_combine_chunk(uint64_t frames, uint64_t frame_len, uint64_t budget)
{
    if (frames == 0) return 0;
    // Each value needs 12 scratch bytes per frame. With 100 frames that is 1200 bytes, so a budget
    // of 1,200,000 gives chunks of 1000 values, or 600 if the frame has only 600.
    uint64_t chunk = budget / (frames * 12);
    if (frame_len < chunk) chunk = frame_len;
    // 0 means not worth running or not fitting the budget, and the combine then returns -1. A
    // frame of fewer than 256 values ends here too, whatever the budget.
    return chunk < COMBINE_MIN_CHUNK ? 0 : chunk;
}

int accel_opencl_stack_combine(const uint16_t *strip, uint64_t frames, uint64_t frame_len, const float *weights,
                               const ACCEL_COMBINE *how, float *out)
{
    if (!accel_opencl_ready() || !strip || !weights || !how || !out) return -1;
    if (how->method < 1 || how->method > 4) return -1;
    // The single limits come first: with at most 65535 frames of less than 2^31 values, the 64-bit
    // product below cannot overflow.
    if (frames < 1 || frames > FRAMES_MAX || frame_len < 1 || frame_len > INDEX_MAX ||
        frames * frame_len > INDEX_MAX + 1)
        return -1;
    if (!stack_acc_size()) return -1;
    uint64_t chunk = accel_combine_chunk(frames, frame_len, combine_budget ? combine_budget : ACCEL_COMBINE_BUDGET);
    if (!chunk) return -1;

    ACCEL_CL_STATE *s = &accel_cl_state;
    // Each buffer is made only if the one before it was, so testing the last one covers them all.
    // The strip and weights are uploaded once and serve all chunks.
    cl_mem strip_mem = upload_buffer(frames * frame_len * sizeof(uint16_t), strip);
    cl_mem weight_mem = strip_mem ? upload_buffer(frames * sizeof(float), weights) : NULL;
    cl_mem scratch = weight_mem ? new_buffer(CL_MEM_READ_WRITE, frames * 12 * chunk) : NULL;
    cl_mem result = scratch ? new_buffer(CL_MEM_WRITE_ONLY, chunk * sizeof(float)) : NULL;
    int ok = result != NULL;
    cl_kernel k = s->kernels[K_STACK_COMBINE];
    // With frame_len 1000 and chunk 400 the passes start at 0, 400 and 800 and take 400, 400 and
    // 200 values. A failed pass ends the loop; out then keeps the chunks already read, though the
    // call returns -1.
    for (uint64_t first = 0; ok && first < frame_len; first += chunk) {
        uint64_t count = frame_len - first < chunk ? frame_len - first : chunk;
        // The global size is rounded up to whole work groups, so 200 values run as 256 items. The
        // true count is passed as an argument as well.
        size_t global = accel_round_up(count, GROUP_1D), local = GROUP_1D;
        ok = accel_args(k, strip_mem, (cl_uint)frames, (cl_uint)frame_len, (cl_uint)first, (cl_uint)count, weight_mem,
                        (cl_int)how->method, how->kappa_low, how->kappa_high, how->percentile_low,
                        how->percentile_high, how->code_scale, how->code_offset, scratch, (cl_uint)chunk, result) &&
             accel_run(K_STACK_COMBINE, 1, &global, &local) &&
             accel_cl.EnqueueReadBuffer(s->queue, result, CL_TRUE, 0, count * sizeof(float), out + first, 0, NULL,
                                        NULL) == CL_SUCCESS;
    }
    release_mem(&result);
    release_mem(&scratch);
    release_mem(&weight_mem);
    release_mem(&strip_mem);
    return ok ? 0 : -1;
}

// ---- measure ----

int accel_opencl_stack_measure(const float *plane, uint32_t width, uint32_t height, uint32_t factor, double *out)
{
    if (!accel_opencl_ready() || !plane || !out) return -1;
    // Both sides must be at least factor, so the reduced plane has at least one cell and the
    // division by cells is sound. Pixels beyond a whole multiple are dropped from the size: width
    // 1001 with factor 2 gives 500.
    if (factor < 1 || factor > width || height < factor || (uint64_t)width * height > INDEX_MAX) return -1;
    if (!stack_acc_size()) return -1;
    ACCEL_CL_STATE *s = &accel_cl_state;
    const cl_uint ow = width / factor, oh = height / factor;
    const size_t cells = (size_t)ow * oh;
    std::vector<double> sums;
    cl_mem in = upload_buffer((size_t)width * height * sizeof(float), plane);
    cl_mem reduced = in ? new_buffer(CL_MEM_READ_WRITE, cells * sizeof(float)) : NULL;
    cl_mem scratch = reduced ? new_buffer(CL_MEM_READ_WRITE, cells * sizeof(float)) : NULL;
    cl_mem row_sums = scratch ? new_buffer(CL_MEM_WRITE_ONLY, 2 * (size_t)oh * s->acc_size) : NULL;
    int ok = row_sums != NULL;
    if (ok) {
        size_t local2[2] = {GROUP_2D, GROUP_2D};
        size_t across[2] = {accel_round_up(ow, GROUP_2D), accel_round_up(oh, GROUP_2D)};
        // The second blur pass runs along columns, so its range is the first one's with the sides
        // swapped, as are the line and stride arguments.
        size_t down[2] = {accel_round_up(oh, GROUP_2D), accel_round_up(ow, GROUP_2D)};
        size_t rows = accel_round_up(oh, GROUP_1D), local1 = GROUP_1D;
        cl_int radius = 1;
        cl_uint one = 1;
        // The order matters: the blur goes from reduced to scratch and back, so the Tenengrad
        // kernel finds the finished plane in reduced. The blur kernel is used twice, so its
        // arguments are set again only after its first run is queued.
        ok = accel_args(s->kernels[K_STACK_REDUCE], in, (cl_uint)width, reduced, ow, oh, (cl_uint)factor) &&
             accel_run(K_STACK_REDUCE, 2, across, local2) &&
             accel_args(s->kernels[K_STACK_BLUR_LINE], reduced, scratch, oh, ow, ow, one, radius) &&
             accel_run(K_STACK_BLUR_LINE, 2, across, local2) &&
             accel_args(s->kernels[K_STACK_BLUR_LINE], scratch, reduced, ow, oh, one, ow, radius) &&
             accel_run(K_STACK_BLUR_LINE, 2, down, local2) &&
             accel_args(s->kernels[K_STACK_TENENGRAD], reduced, ow, oh, row_sums) &&
             accel_run(K_STACK_TENENGRAD, 1, &rows, &local1);
        if (ok) {
            sums.resize(2 * (size_t)oh);
            ok = read_sums(row_sums, sums.size(), sums.data());
        }
    }
    if (ok) {
        double v = 0.0, t = 0.0;
        for (cl_uint y = 0; y < oh; y++) {
            v += sums[2 * (size_t)y];
            t += sums[2 * (size_t)y + 1];
        }
        // Dividing by the squared mean takes out overall brightness: energy 0.02 at mean 0.5 gives
        // 0.08. A mean near zero or below gives 0 instead of a huge quotient.
        double mean = v / (double)cells, energy = t / (double)cells;
        *out = mean > 1e-12 ? (energy > 0.0 ? energy : 0.0) / (mean * mean) : 0.0;
    }
    release_mem(&row_sums);
    release_mem(&scratch);
    release_mem(&reduced);
    release_mem(&in);
    return ok ? 0 : -1;
}

// ---- NCC search ----

int accel_opencl_stack_ncc(const float *reference, const float *window, uint32_t width, uint32_t height,
                           uint32_t radius, double *out)
{
    if (!accel_opencl_ready() || !reference || !window || !out || width == 0 || height == 0) return -1;
    // The largest radius within the limit is 2047, with 4095 * 4095 = 16769025 shifts.
    const uint64_t side = 2 * (uint64_t)radius + 1, shifts = side * side;
    if (shifts > NCC_SHIFTS_MAX) return -1;
    if (!stack_acc_size()) return -1;
    ACCEL_CL_STATE *s = &accel_cl_state;
    /* Rows in blocks, so that even a search of a few shifts gives enough
     * work items. */
    uint64_t parts = (NCC_ITEMS + shifts - 1) / shifts;
    // A block holds at least one row. For 289 shifts and 100 rows, parts is 57, block rounds up to
    // 2 rows, and blocks is counted again as 50, so fewer blocks than parts can result.
    if (parts > height) parts = height;
    const uint64_t block = (height + parts - 1) / parts;
    const uint64_t blocks = (height + block - 1) / block;
    // The window must reach radius pixels beyond the reference on every side; the caller supplies
    // win_w * win_h floats.
    const uint64_t win_w = width + 2 * (uint64_t)radius, win_h = height + 2 * (uint64_t)radius;
    const size_t sums_count = (size_t)(shifts * blocks * 5);
    std::vector<double> sums;
    cl_mem ref_mem = upload_buffer((size_t)width * height * sizeof(float), reference);
    cl_mem win_mem = ref_mem ? upload_buffer((size_t)(win_w * win_h) * sizeof(float), window) : NULL;
    cl_mem partial = win_mem ? new_buffer(CL_MEM_WRITE_ONLY, sums_count * s->acc_size) : NULL;
    int ok = partial != NULL;
    if (ok) {
        size_t global[2] = {accel_round_up(shifts, GROUP_2D), accel_round_up(blocks, GROUP_2D)};
        size_t local[2] = {GROUP_2D, GROUP_2D};
        ok = accel_args(s->kernels[K_STACK_NCC], ref_mem, win_mem, (cl_uint)width, (cl_uint)height, (cl_uint)radius,
                        (cl_uint)block, (cl_uint)blocks, partial) &&
             accel_run(K_STACK_NCC, 2, global, local);
        if (ok) {
            sums.resize(sums_count);
            ok = read_sums(partial, sums_count, sums.data());
        }
    }
    if (ok) {
        const double P = (double)width * height;
        for (uint64_t sh = 0; sh < shifts; sh++) {
            double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
            for (uint64_t b = 0; b < blocks; b++) {
                // Five sums per block, with the blocks of one shift side by side: with 50 blocks,
                // shift 2 and block 3 start at (2 * 50 + 3) * 5 = 515.
                const double *p = &sums[(size_t)((sh * blocks + b) * 5)];
                sa += p[0];
                sb += p[1];
                saa += p[2];
                sbb += p[3];
                sab += p[4];
            }
            // Sums of squared deviations from the mean, without a second pass over the pixels:
            // values 1 and 3 give 10 - 4 * 4 / 2 = 2.
            double q = saa - sa * sa / P, r = sbb - sb * sb / P;
            // The limit is relative to the sum of squares, because rounding can leave a tiny or
            // negative remainder where the patch is constant. Past this test q and r are both
            // positive, as the square root and division need.
            if ((saa + 1e-30) * 1e-12 >= q || (sbb + 1e-30) * 1e-12 >= r)
                out[sh] = 0.0; /* a flat patch */
            else
                out[sh] = (sab - sa * sb / P) / sqrt(q * r);
        }
    }
    release_mem(&partial);
    release_mem(&win_mem);
    release_mem(&ref_mem);
    return ok ? 0 : -1;
}

// ---- test hooks ----

void accel_test_combine_budget(uint64_t bytes)
{
    // The lock keeps the budget from changing during a combine, which runs under the same mutex.
    // Passing 0 restores the default.
    accel_lock();
    combine_budget = bytes;
    accel_unlock();
}
