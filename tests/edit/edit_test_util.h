/* Helpers shared by the edit tests: an independent check of every invariant
 * a sanitised EDIT_PARAMS promises, and a generator of hostile records. */
#ifndef EDIT_TEST_UTIL_H
#define EDIT_TEST_UTIL_H

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "edit/edit_params.h"

/* Every broken invariant of a record that claims to be sanitised, one text
 * each; empty when all hold. Also checks the canonical form: no NaN, no
 * -0.0, zero bytes past every count and past every text's NUL. */
std::vector<std::string> edit_invariant_violations(const EDIT_PARAMS &e);

/* Fills e with hostile content: random bytes, NaN, infinities, -0.0, huge
 * and negative counts, texts without a terminator. */
void edit_fill_hostile(EDIT_PARAMS &e, std::mt19937_64 &rng);

/* Writes garbage where a sanitised record holds bytes nobody reads (past
 * counts and text terminators, unpicked colour ranges) and turns zeros into
 * -0.0; the result must compare equal to the input. */
void edit_scribble_ignored(EDIT_PARAMS &e, std::mt19937_64 &rng);

#endif
