/* pipe_bitmap: the memory bitmaps the program makes, and Allegro's own,
 * made so that memory running out is a NULL the caller says in words for
 * that photograph, never an abort.
 *
 * Allegro does not check the allocation of a bitmap's pixels: a bitmap
 * whose pixels could not be had is handed out all the same, and the first
 * lock of it (its loaders and its font add-on lock what they make) stops
 * the program on an assertion. It also counts a bitmap's bytes in an int.
 * So the program hands Allegro an allocator of its own
 * (pipe_bitmap_install): it notes every allocation that failed on the
 * calling thread, and lends an allocation that failed a spare block when
 * one large enough is free (the large one for pixels, small ones for the
 * records Allegro keeps of a bitmap, which it does not check either), so
 * that Allegro's own use of the bitmap cannot abort before the caller
 * looks. Every bitmap made here is checked against
 * those notes and against Allegro's int, and a loader is handed the bytes
 * of the bitmap it is about to make up front (pipe_bitmap_reserve).
 *
 * Any thread; the notes and the reserve are the calling thread's own. */
#ifndef PIPE_BITMAP_H
#define PIPE_BITMAP_H

#include <cstddef>
#include <cstdint>

struct ALLEGRO_BITMAP;

/* The spare block lent to an allocation of Allegro's that failed: 16 MB,
 * a 2048 x 2048 thumbnail's pixels; and the small ones, for the records
 * Allegro keeps around its bitmaps. */
#define PIPE_BITMAP_SPARE (16u << 20)
#define PIPE_BITMAP_SMALL_SPARES 16
#define PIPE_BITMAP_SMALL_SPARE 4096u

/* Hands Allegro the program's allocator (plain malloc and free, with the
 * notes and the spare block). Once, before the first bitmap; later calls do
 * nothing. pipe_bitmap_new and pipe_bitmap_reserve call it themselves. */
void pipe_bitmap_install(void);
/* A new memory bitmap of width x height in format (an Allegro pixel format
 * of 4 bytes a pixel), the caller's new-bitmap settings left as they were;
 * NULL (logged) for a side below 1, pixels of more bytes than Allegro
 * counts (2^31 - 1), or when its memory could not be had. */
ALLEGRO_BITMAP *pipe_bitmap_new(int width, int height, int format);
/* The allocations of Allegro's that failed on this thread so far: a mark
 * for pipe_bitmap_failed_since. */
uint64_t pipe_bitmap_mark(void);
/* 1 when an allocation of Allegro's failed on this thread since mark: what
 * Allegro made meanwhile cannot be trusted and is to be destroyed. */
int pipe_bitmap_failed_since(uint64_t mark);
/* Holds bytes for the next allocation of exactly that size Allegro asks
 * for on this thread (a loader's bitmap, whose size its header declared),
 * which then cannot fail: 0, or -1 (logged, and noted as a failure) when
 * they cannot be had or are more than Allegro counts. pipe_bitmap_unreserve gives back what was not
 * taken. */
int pipe_bitmap_reserve(uint64_t bytes);
void pipe_bitmap_unreserve(void);
/* Test hook: every allocation of Allegro's of at least bytes fails from
 * now on (lent the spare block when it fits, and noted); 0 none. */
void _pipe_bitmap_fail_from(uint64_t bytes);
/* Test hook: the next count allocations of Allegro's (of any thread) are
 * made, and every one after them fails as above; -1 none. The count that
 * was left of the one set before (-1 none). */
int64_t _pipe_bitmap_fail_after(int64_t count);

#endif
