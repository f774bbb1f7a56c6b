/* q_solve: a small dense linear solver for least-squares fits (normal
 * equations of at most about ten unknowns).
 *
 * Gaussian elimination with partial pivoting in double precision, in the
 * caller's arrays: nothing is allocated, nothing is logged, no state. */
#ifndef Q_SOLVE_H
#define Q_SOLVE_H

/* Solves A x = b for the n x n row-major matrix A. Returns 1 with x in b, or
 * 0 when A or b is NULL, n is 0 or less, every entry of A is zero, or a
 * pivot falls below 1e-12 times the largest absolute entry of A (NaN
 * entries not counted). A is destroyed either way, and on a refusal b is
 * partly transformed: keep copies when they are needed again. */
int linsolve_solve(double *A, double *b, int n);

#endif
