/* q_common: the inline allocation, free and check macros of the foundation
 * library. None of them aborts: each logs a fixed message (with the caller's
 * line and file) and leaves the decision to fail to the code around it. */
#ifndef Q_COMMON_H
#define Q_COMMON_H

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "q_log.h"

/* Sets ptr to a zero-filled block of count elements of type; logs at level 3
 * and leaves ptr NULL on failure. */
#define q_calloc(__ptr, __type, __count)                                                       \
    do {                                                                                       \
        size_t __q_count = (size_t)(__count);                                                  \
        errno = 0;                                                                             \
        (__ptr) = (__type *)calloc(__q_count, sizeof(__type));                                 \
        if (!(__ptr)) {                                                                        \
            q_log(LOG_ERR, "( %s *)calloc( %zu , sizeof( %s ) ) %s at line %d of %s", #__ptr,  \
                  __q_count, #__type, errno ? strerror(errno) : "malloc error", __LINE__,      \
                  __FILE__);                                                                   \
        }                                                                                      \
    } while (0)

/* Reallocates ptr to count elements of type and sets ok (an int) to 1; on
 * failure logs at level 3, sets ok to 0, and ptr keeps the old block, which
 * the caller still owns. A block may grow in place, so only ok tells the
 * two apart. */
#define q_realloc_ok(__ptr, __type, __count, __ok)                                             \
    do {                                                                                       \
        size_t __q_count = (size_t)(__count);                                                  \
        void *__q_new = NULL;                                                                  \
        errno = 0;                                                                             \
        if (__q_count <= SIZE_MAX / sizeof(__type))                                            \
            __q_new = realloc((__ptr), __q_count * sizeof(__type));                            \
        if (!__q_new) {                                                                        \
            q_log(LOG_ERR, "( %s *)realloc( %s * sizeof( %zu ) ) %s at line %d of %s", #__ptr, \
                  #__type, __q_count, errno ? strerror(errno) : "realloc error", __LINE__,     \
                  __FILE__);                                                                   \
        } else {                                                                               \
            (__ptr) = (__type *)__q_new;                                                       \
        }                                                                                      \
        (__ok) = __q_new != NULL;                                                              \
    } while (0)

/* Reallocates ptr to count elements of type; on failure logs at level 3 and
 * ptr keeps the old block, which the caller still owns. */
#define q_realloc(__ptr, __type, __count)                                                      \
    do {                                                                                       \
        int __q_ok;                                                                            \
        q_realloc_ok(__ptr, __type, __count, __q_ok);                                          \
        (void)__q_ok;                                                                          \
    } while (0)

/* A new copy of text, or NULL (logged). The caller frees it. */
static inline char *q_dup_text_at(const char *text, const char *file, const char *func, int line)
{
    size_t len = strlen(text);
    errno = 0;
    char *copy = (char *)calloc(len + 1, 1);
    if (!copy) {
        _q_log(LOG_ERR, file, func, line, "( %s *)calloc( %zu , sizeof( %s ) ) %s at line %d of %s",
               "__local_strdup_str", len + 1, "char", errno ? strerror(errno) : "malloc error",
               line, file);
        _q_log(LOG_ERR, file, func, line, "Couldn't allocate %d byte for duplicating \"%s\"",
               (int)(len + 1), text);
        return NULL;
    }
    memcpy(copy, text, len);
    return copy;
}
#define q_dup_text(__text) q_dup_text_at((__text), __FILE__, __func__, __LINE__)

/* Frees ptr and sets it to NULL; a NULL ptr is logged at level 7. */
#define Free(__ptr)                                                                            \
    do {                                                                                       \
        if (__ptr) {                                                                           \
            free((void *)(__ptr));                                                             \
        } else {                                                                               \
            q_log(LOG_DEBUG, "Free( %s ) already done or NULL at line %d of %s", #__ptr,      \
                  __LINE__, __FILE__);                                                         \
        }                                                                                      \
        (__ptr) = NULL;                                                                        \
    } while (0)

/* When cond is false, logs at level 7 and runs the failure statement. */
#define q_check(__cond, __fail)                                                                \
    do {                                                                                       \
        if (!(__cond)) {                                                                       \
            q_log(LOG_DEBUG, "if( !(%s) ) assert at line %d of %s", #__cond, __LINE__, __FILE__); \
            __fail;                                                                            \
        }                                                                                      \
    } while (0)

#endif
