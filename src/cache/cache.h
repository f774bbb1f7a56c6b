/* cache: the thumbnail cache, one process-wide folder of PNG files that
 * keeps every thumbnail made (of the browser grid, the compare view, the
 * develop view's stand-in picture) under a key of the photograph's path,
 * file time and size, the hash of the edit it shows and its long edge,
 * and for a JPEG, PNG, WebP or TIFF tagged to be turned or mirrored, the
 * turn (img_orientation_flip), and the file's stamp (THUMB_CACHE_STAMP:
 * its modification and change times to the nanosecond), so that a file
 * replaced within the same second is never shown its predecessor's.
 *
 * The folder is the one the settings name, else the per-user cache
 * folder's "thumbs" (shared with the DNG conversion cache under the same
 * cache root). Entries are written whole through a unique temporary file
 * and a rename, so concurrent writers and readers never see half a file;
 * every hit touches the entry's access time, which least-recently-used
 * pruning reads, whatever the mount's atime policy. Entries are read by
 * the program's own PNG reader (img_png_whole), never by Allegro's loader,
 * into bitmaps it makes and checks; an entry that is cut short, has a
 * chunk whose CRC does not match, cannot be decoded or declares a picture
 * larger than the long edge of its key is deleted when it is met and
 * costs nothing but the reading; one whose bitmap's memory cannot be had
 * is a miss that stays.
 *
 * Module state (folder texts and the open Q_DISK_CACHE) is under one
 * mutex; only path computation and the prune, size and expire calls run
 * under it, PNG decoding and encoding outside. Any thread may load and
 * store; thumb_cache_init, thumb_cache_set_dir and thumb_cache_shutdown
 * belong to the UI thread. Never writes anything but its own entries.
 * Storing needs Allegro's image add-on (PNG). */
#ifndef CACHE_H
#define CACHE_H

#include <cstddef>
#include <cstdint>

#include "q_disk_cache.h"

struct ALLEGRO_BITMAP;
struct EDIT_PARAMS;

#define THUMB_CACHE_KEY_MAX 4159   /* bytes of an entry key; longer keys miss */
#define THUMB_CACHE_DIR_SIZE 4096  /* folder texts, NUL included */
#define THUMB_CACHE_SUFFIX ".png"

#define THUMB_CACHE_SUBFOLDER "veltrano-thumbnails" /* the entries' folder inside a configured one */
#define THUMB_CACHE_MARKER ".veltrano-cache"        /* the file that marks it as the program's own */

/* Opens the configured folder (made when missing; the entries go into its
 * sub-folder THUMB_CACHE_SUBFOLDER, made and marked by this program, and a
 * sub-folder of that name without the mark makes the folder unusable),
 * else the default "thumbs" folder. 0 when a cache is open, -1 when it
 * runs without. */
int thumb_cache_init(void);
/* Configures a folder (NULL or "" for the default) and runs
 * thumb_cache_init. An unusable folder is forgotten. */
int thumb_cache_set_dir(const char *folder);
/* Copies the folder in use ("" when none) into buffer; returns buffer. */
const char *thumb_cache_dir(char *buffer, size_t size);
/* Closes the cache; loads and stores then miss until the next init. */
void thumb_cache_shutdown(void);

/* The hash of the edit of a photograph version as its sidecar stores it;
 * 0 when there is no sidecar, the edit cannot be read, or it is the
 * default edit (the thumbnail then shows the embedded preview). */
int64_t thumb_cache_edit_hash(const char *path, int version);
int64_t thumb_cache_file_hash(const char *path);
/* The same hash of an edit already read, into a record zeroed first (every
 * byte is hashed); 0 for the default edit. */
int64_t thumb_cache_hash_of(const EDIT_PARAMS *edit);
/* The hash that stands for the default edit when developed thumbnails are
 * on (never 0). */
int64_t thumb_cache_default_hash(void);

/* The key a thumbnail is filed under, into out: "path|mtime|size|hash|edge",
 * and "|flip" after it when the photograph's turn (img_orientation_flip)
 * is not 0 (the entry's file name is the hash of this key, "|icc" for a
 * JPEG, PNG or WebP with a profile, and "|m<ns>|c<ns>" of the file's
 * stamp when it can be read). Its length, or 0 (out emptied) when it is longer than
 * THUMB_CACHE_KEY_MAX or out. */
int thumb_cache_key(const char *path, int64_t mtime, int64_t size, int64_t edit_hash, int long_edge, int flip,
                    char *out, size_t out_size);
/* What tells a photograph's file from another put at its path later with
 * the same size and the same modification second: its modification time
 * to the nanosecond, and its change time, which a copy that keeps the
 * times still sets anew. (Not its inode number, which a FAT card or a
 * FUSE mount gives anew at every mount: their thumbnails would be made
 * again each time.) */
struct THUMB_CACHE_STAMP {
    int64_t mtime_ns; /* modification time, ns since 1970 */
    int64_t ctime_ns; /* change time, ns since 1970 */
    int known;        /* 0: the file could not be read, and the key holds no stamp */
};
/* The stamp of the file at path now, into stamp: 1, or 0 (stamp zeroed)
 * when the file cannot be read. Any thread. */
int thumb_cache_stamp(const char *path, THUMB_CACHE_STAMP *stamp);
/* Loads, tests and stores go by the file's stamp as it is at the call. */
/* A new memory bitmap (ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, bytes R, G, B,
 * A) the caller frees, at most long_edge a side, or NULL on a miss. */
ALLEGRO_BITMAP *thumb_cache_load(const char *path, int64_t mtime, int64_t size, int64_t edit_hash,
                                 int long_edge);
/* 1 when the cache holds an entry under this key, 0 on a miss. Reads
 * no picture: the entry is only touched as a load touches it, so that
 * least-recently-used pruning sees it wanted. A damaged entry is found
 * out by the load that later reads it. */
int thumb_cache_has(const char *path, int64_t mtime, int64_t size, int64_t edit_hash, int long_edge);
/* 0, or -1 (no cache, bad arguments, key too long, write failed). */
int thumb_cache_store(const char *path, int64_t mtime, int64_t size, int64_t edit_hash,
                      int long_edge, ALLEGRO_BITMAP *bitmap);
/* thumb_cache_store under the stamp the file had before its picture was
 * read (thumb_cache_stamp; NULL: the stamp now): a file replaced while its
 * thumbnail was made leaves the entry under its predecessor's stamp, where
 * nothing looks, rather than the old picture under the new file's. */
int thumb_cache_store_stamped(const char *path, int64_t mtime, int64_t size, int64_t edit_hash, int long_edge,
                              const THUMB_CACHE_STAMP *stamp, ALLEGRO_BITMAP *bitmap);
/* Bytes of the entries; 0 without a cache. */
int64_t thumb_cache_size(void);
/* Deletes least recently used entries until the total is within budget
 * bytes (0: all). The number removed, -1 without a cache. */
int thumb_cache_prune(uint64_t budget);
/* The same over the thumbnails and dng (the DNG conversion cache, may be
 * NULL) as one group under one budget. */
int thumb_cache_prune_with(uint64_t budget, Q_DISK_CACHE *dng);
/* The key of one entry, as a thumbnail job makes it. */
struct THUMB_CACHE_KEY {
    const char *path;
    int64_t mtime, size, edit_hash;
    int long_edge;
};
/* thumb_cache_prune_with deleting what is least likely to be shown first:
 * DNG conversions and the pictures larger than grid_edge (previews) that
 * no key of shown names, then the grid's thumbnails (long edge up to
 * grid_edge) that none names, then the previews shown names, and the
 * thumbnails shown names last; least recently used first within each.
 * shown: the entries of the folder open in the grid (count of them, NULL
 * for none). */
int thumb_cache_prune_shown(uint64_t budget, Q_DISK_CACHE *dng, const THUMB_CACHE_KEY *shown, size_t count,
                            int grid_edge);
/* Deletes the entries not used for age seconds. The number removed, -1
 * without a cache. */
int thumb_cache_expire(int64_t age);

#endif
