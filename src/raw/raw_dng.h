/* raw_dng: the DNG that stands in for a RAW the decoder refuses.
 *
 * The DNG is either a sibling file the user put beside the RAW (same stem,
 * extension ".dng" or ".DNG"), or one made by the outside DNG converter
 * (dnglab unless the settings name another) and kept in the disk cache
 * folder "dng" of the user's cache directory, under a key made from the
 * RAW's path, size and modification time: touching, moving or rewriting the
 * RAW gives a new key, so a stale conversion is never used.
 *
 * Process-wide state: the converter, a flag set when it cannot be run, a
 * ring of the last 64 RAWs whose conversion failed, the cache and one lock.
 * raw_dng_init, raw_dng_set_converter and raw_dng_shutdown run on the UI
 * thread while no open is in progress; raw_dng_find may be called from any
 * thread at once. Sibling and cache hits take no lock; conversions run one
 * at a time under the lock, on the calling thread.
 *
 * The converter is started with an argument vector, never through a shell,
 * with absolute paths, standard input on the null device and a time limit;
 * its program comes only from raw_dng_set_converter (the settings). This
 * module never writes beside the photograph. */
#ifndef RAW_DNG_H
#define RAW_DNG_H

#include <cstddef>
#include <cstdint>

#include "q_disk_cache.h"

#define RAW_DNG_CONVERTER_DEFAULT "dnglab"
#define RAW_DNG_CONVERTER_SIZE 1024      /* converter text: at most 1023 bytes and a NUL */
#define RAW_DNG_RING 64                  /* failed RAWs remembered, oldest forgotten first */
#define RAW_DNG_TIME_LIMIT_MS 300000     /* default: a converter still running after 5 min is stopped */
#define RAW_DNG_CANNOT_RUN 127           /* exit code of a converter that cannot be started */

/* Opens the cache (removing conversions under their old names) and makes
 * the lock. 0, or -1 when the lock could not be made (then sibling and
 * cached DNGs are still found, but nothing is converted). A second call
 * while initialised does nothing and returns 0. UI thread. */
int raw_dng_init(void);
/* Destroys the lock and closes the cache. UI thread, no finds running. */
void raw_dng_shutdown(void);
/* Sets the converter program (RAW_DNG_CONVERTER_DEFAULT for NULL or "";
 * cut to 1023 bytes), clears the missing flag and every ring slot. */
void raw_dng_set_converter(const char *program);
/* Removes conversions not used for `seconds`; the number removed (0
 * without a cache; a negative cache result is returned as is). */
int raw_dng_expire(int64_t seconds);
/* The DNG disk cache, or NULL; the thumbnail cache's pruning bounds
 * thumbnails and DNGs together through it. Not owned by the caller. */
Q_DISK_CACHE *raw_dng_cache(void);

/* Finds the DNG of a RAW: a sibling, else a cached conversion, else (when
 * may_convert) a new conversion. 1 with its path in dng_path (size bytes),
 * else 0. A ".dng" path and a path that is not a RAW give 0 at once. Any
 * thread; blocks while a conversion runs. */
int raw_dng_find(const char *raw_path, int may_convert, char *dng_path, size_t size);
/* 1 for a cache file name of the earlier form: 16 lower-case hexadecimal
 * digits then ".dng" or "-part.dng". */
int raw_dng_is_legacy_name(const char *file_name);
/* The cache key of a RAW: 64-bit FNV-1a (start 0x14650fb0739d0383) over
 * the path's bytes, the size and the modification time (each 8 bytes,
 * little-endian); never 0. */
uint64_t raw_dng_key(const char *path, uint64_t size, int64_t mtime);

/* Test hook: the converter's time limit in milliseconds (<= 0 restores
 * RAW_DNG_TIME_LIMIT_MS). */
void _raw_dng_set_time_limit(int64_t milliseconds);

#endif
