/* q_room: the room kept free under a bound on the process's addresses
 * (ulimit -v, RLIMIT_AS) for what the program does not allocate itself.
 *
 * The drawing driver (Mesa's software renderer), the decoders' libraries
 * and the toolkit allocate as they draw and decode, and some of them use
 * what they asked for without checking it: when the program's own large
 * blocks (pictures, planes, bitmaps' pixels) had taken the bound to its
 * last byte, the driver wrote through a null pointer in an ordinary draw
 * and ended the process. A large block of the program's own is therefore
 * taken only while Q_ROOM_KEPT bytes of the bound stay free after it;
 * refused, its caller says "out of memory" as for any failed allocation.
 * Without a bound nothing is weighed.
 *
 * Any thread. Blocks being allocated are counted (an atomic) until they
 * are in the process's mapped size, so two threads cannot both take the
 * last room. */
#ifndef Q_ROOM_H
#define Q_ROOM_H

#include <cstddef>
#include <cstdint>

#define Q_ROOM_LARGE (1u << 20)     /* blocks of this size and more are weighed */
#define Q_ROOM_KEPT (256ull << 20)  /* bytes of the bound kept free for the libraries */

/* Takes room for a block of bytes about to be allocated: 1 when it may be
 * (call q_room_give with the same bytes once the allocation is done,
 * whether it succeeded or not), 0 when it would leave less than
 * Q_ROOM_KEPT of the bound free (errno ENOMEM, logged). Blocks smaller
 * than Q_ROOM_LARGE and processes without a bound always may. */
int q_room_take(size_t bytes);
/* Gives back what q_room_take took for bytes. */
void q_room_give(size_t bytes);
/* calloc through q_room_take: NULL (errno ENOMEM) when refused. */
void *q_room_calloc(size_t count, size_t size);

/* Stands in for the bound (bytes, 0 none; -1 the process's own) and for
 * the process's mapped size (bytes; -1 the process's own). Tests only. */
void _q_room_set(int64_t bound, int64_t mapped);

#endif
