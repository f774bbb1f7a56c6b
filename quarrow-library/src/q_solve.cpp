/* q_solve: Gaussian elimination with partial pivoting, in place. The
 * singular threshold is relative to the largest entry of A as given, so a
 * system scaled by any power of ten solves alike. */
#include "q_solve.h"

#include <cmath>
#include <cstddef>

int linsolve_solve(double *A, double *b, int n)
{
    if (!A || !b || n <= 0) return 0;
    const size_t N = (size_t)n;

    double largest = 0.0;
    for (size_t i = 0; i < N * N; i++) {
        double v = fabs(A[i]);
        if (v > largest) largest = v; /* NaN compares false: not counted */
    }
    if (largest == 0.0) return 0;
    const double threshold = largest * 1e-12;

    for (size_t k = 0; k + 1 < N; k++) {
        /* On equal magnitudes the upper row stays the pivot. */
        size_t pivot = k;
        double best = fabs(A[k * N + k]);
        for (size_t r = k + 1; r < N; r++) {
            double v = fabs(A[r * N + k]);
            if (v > best) {
                best = v;
                pivot = r;
            }
        }
        if (best < threshold) return 0;
        if (pivot != k) {
            for (size_t c = 0; c < N; c++) {
                double t = A[k * N + c];
                A[k * N + c] = A[pivot * N + c];
                A[pivot * N + c] = t;
            }
            double t = b[k];
            b[k] = b[pivot];
            b[pivot] = t;
        }
        for (size_t r = k + 1; r < N; r++) {
            double factor = A[r * N + k] / A[k * N + k];
            for (size_t c = k; c < N; c++) A[r * N + c] -= factor * A[k * N + c];
            b[r] -= factor * b[k];
        }
    }
    if (fabs(A[(N - 1) * N + (N - 1)]) < threshold) return 0;

    for (size_t i = N; i-- > 0;) {
        double sum = b[i];
        for (size_t j = i + 1; j < N; j++) sum -= A[i * N + j] * b[j];
        b[i] = sum / A[i * N + i];
    }
    return 1;
}
