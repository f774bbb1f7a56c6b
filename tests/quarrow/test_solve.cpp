#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "q_solve.h"

TEST(LinearSolver, SmallSystems)
{
    double a1[1] = {2}, b1[1] = {4};
    ASSERT_EQ(linsolve_solve(a1, b1, 1), 1);
    EXPECT_DOUBLE_EQ(b1[0], 2.0);
    double z1[1] = {0}, c1[1] = {4};
    EXPECT_EQ(linsolve_solve(z1, c1, 1), 0);

    /* First pivot 0, regular after a row swap. */
    double swap[4] = {0, 1, 1, 0}, bs[2] = {3, 5};
    ASSERT_EQ(linsolve_solve(swap, bs, 2), 1);
    EXPECT_DOUBLE_EQ(bs[0], 5.0);
    EXPECT_DOUBLE_EQ(bs[1], 3.0);

    double ok[4] = {1, 1, 1, 2}, bo[2] = {3, 5};
    ASSERT_EQ(linsolve_solve(ok, bo, 2), 1);
    EXPECT_NEAR(bo[0], 1.0, 1e-12);
    EXPECT_NEAR(bo[1], 2.0, 1e-12);
}

TEST(LinearSolver, RefusesSingularAndBadArguments)
{
    double near[4] = {1, 1, 1, 1 + 1e-15}, b[2] = {1, 2};
    EXPECT_EQ(linsolve_solve(near, b, 2), 0);

    double rank2[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9}, b3[3] = {1, 2, 3};
    EXPECT_EQ(linsolve_solve(rank2, b3, 3), 0);

    double zeros[9] = {}, bz[3] = {1, 1, 1};
    EXPECT_EQ(linsolve_solve(zeros, bz, 3), 0);

    /* n = 0, a negative n or a NULL pointer touch nothing. */
    double a[1] = {3}, bb[1] = {6};
    EXPECT_EQ(linsolve_solve(a, bb, 0), 0);
    EXPECT_EQ(linsolve_solve(a, bb, -2), 0);
    EXPECT_EQ(linsolve_solve(a, nullptr, 1), 0);
    EXPECT_EQ(linsolve_solve(nullptr, bb, 1), 0);
    EXPECT_EQ(a[0], 3.0);
    EXPECT_EQ(bb[0], 6.0);
}

/* Random well-conditioned systems of the sizes the fits use, solved at
 * three very different scales: the threshold follows the matrix. */
TEST(LinearSolver, SolvesAtAnyScale)
{
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int n : {3, 6, 10}) {
        for (double scale : {1.0, 1e-20, 1e15}) {
            std::vector<double> A(n * n), x(n), b(n, 0.0);
            for (int i = 0; i < n; i++) {
                x[i] = u(rng);
                for (int j = 0; j < n; j++) A[i * n + j] = u(rng) + (i == j ? n : 0);
            }
            for (int i = 0; i < n; i++)
                for (int j = 0; j < n; j++) b[i] += A[i * n + j] * x[j];
            for (int i = 0; i < n * n; i++) A[i] *= scale;
            for (int i = 0; i < n; i++) b[i] *= scale;
            ASSERT_EQ(linsolve_solve(A.data(), b.data(), n), 1) << n << " " << scale;
            for (int i = 0; i < n; i++) EXPECT_NEAR(b[i], x[i], 1e-10) << n << " " << scale;
        }
    }
}

/* The normal equations of a degree-2 fit in x and y over pixel coordinates
 * up to 6000, as the registration builds them: entries range from about 1e2
 * to 1e16, yet the fit comes back. */
TEST(LinearSolver, BadlyScaledNormalEquations)
{
    const int n = 6;
    std::vector<double> A(n * n, 0.0), b(n, 0.0);
    const double truth[n] = {3.0, -2e-3, 5e-4, 1e-7, -3e-7, 2e-8};
    for (int px = 0; px <= 6000; px += 500) {
        for (int py = 0; py <= 4000; py += 500) {
            double t[n] = {1, (double)px, (double)py, (double)px * px, (double)px * py, (double)py * py};
            double v = 0;
            for (int k = 0; k < n; k++) v += truth[k] * t[k];
            for (int i = 0; i < n; i++) {
                b[i] += t[i] * v;
                for (int j = 0; j < n; j++) A[i * n + j] += t[i] * t[j];
            }
        }
    }
    ASSERT_EQ(linsolve_solve(A.data(), b.data(), n), 1);
    for (int i = 0; i < n; i++) EXPECT_NEAR(b[i], truth[i], std::fabs(truth[i]) * 1e-5 + 1e-12) << i;
}
