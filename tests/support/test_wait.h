/* A bounded wait on a condition that another process or thread makes
 * true: it comes later on a busy machine, so the limit is generous and the
 * wait ends as soon as the condition holds. */
#ifndef VELT_TEST_WAIT_H
#define VELT_TEST_WAIT_H

#include <functional>

/* Looks every 10 ms, at most limit seconds, until done() holds; whether it
 * held at the end. */
bool test_wait_until(const std::function<bool()> &done, double limit = 30);

#endif
