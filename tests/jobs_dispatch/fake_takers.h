/* The fake screens that this test program links in place of the
 * program's own (see fake_takers.cpp). */
#ifndef FAKE_TAKERS_H
#define FAKE_TAKERS_H

#include <set>
#include <string>
#include <vector>

#include "app/task.h"
#include "app/velt_jobs.h"

/* Every call, in order: the function's name (and what it was given). */
extern std::vector<std::string> journal;
/* Takers named here take what they are offered. */
extern std::set<std::string> takers_that_take;
/* What ui_develop_path answers ("" for none). */
extern std::string fake_develop_path;
/* Calls of the mask requester. */
extern int masks_asked;
void fake_mask_requester(const char *path, int role, void *context);

#endif
