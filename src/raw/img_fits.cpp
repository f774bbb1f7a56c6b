/* img_fits: the FITS reader and writer (see img_fits.h for the contract).
 * Files are read and written one row at a time through a single row
 * buffer, the byte-order conversion done in that buffer; 16-bit counts for
 * the sensor plane of a mosaic are read in chunks of rows on the parallel
 * loop, straight into their places, and converted there. Sizes declared by
 * a header are checked against the file and the pixel cap before anything
 * is allocated.
 *
 * Sections: cards, header, images, one plane, writing, card formatters. */
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pipe/pipe_image.h"
#include "q_common.h"
#include "q_files.h"
#include "q_log.h"
#include "q_parallel.h"
#include "q_time.h"
#include "raw/img_fits.h"
#include "raw/img_int.h"
#include "raw/img_open.h"

// Both writers print this text into the SWCREATE card with a 60-character limit and without
// passing it through fits_clean_text, so it must stay plain ASCII with no single quote.
#define FITS_CREATOR "Veltrano 0.23.9"

// ---- cards ----

/* Value text of one card (columns 11..80) into out (size at least 81). */
static void fits_value_text(const char *card, char *out)
{
    // Index 10 is column 11, just past the "= " of the card. The result has at most 70 characters,
    // so 81 bytes hold it and its terminator.
    size_t i = 10, o = 0;
    while (i < FITS_CARD && card[i] == ' ') i++;
    if (i < FITS_CARD && card[i] == '\'') {
        for (i++; i < FITS_CARD; i++) {
            if (card[i] == '\'') {
                // A doubled quote inside a string stands for one quote: 'it''s' gives it's. A
                // single quote ends the string, so a slash inside the quotes stays in the value.
                if (i + 1 < FITS_CARD && card[i + 1] == '\'') {
                    out[o++] = '\'';
                    i++;
                    continue;
                }
                break;
            }
            out[o++] = card[i];
        }
    } else {
        // An unquoted value runs up to the slash that opens the comment: "-32 / float" gives "-32"
        // once the trailing spaces are cut.
        for (; i < FITS_CARD && card[i] != '/'; i++) out[o++] = card[i];
    }
    while (o > 0 && out[o - 1] == ' ') o--;
    out[o] = 0;
}

/* Keyword of a card without trailing spaces into out (size at least 9). */
static void fits_keyword(const char *card, char *out)
{
    memcpy(out, card, 8);
    out[8] = 0;
    // Keywords are padded with spaces to eight columns; turning the trailing ones into terminators
    // lets callers compare with strcmp.
    for (int i = 7; i >= 0 && out[i] == ' '; i--) out[i] = 0;
}

// ---- header ----

int read_header_cards(FILE *file, FITS_HEADER *header, char **cards, size_t *card_count)
{
    // Reads whole blocks until the END card. On IMG_OK the callers may rely on a known BITPIX, on
    // naxis3 being 1 or 3 and on both sides lying in 1..65536; their size arithmetic depends on
    // it. On an error *cards may already hold blocks, and the caller frees them.
    if (!file || !header) return IMG_ERR_ARGS;
    memset(header, 0, sizeof(*header));
    // The zeroed header supplies the other defaults: BZERO 0, and rows stored bottom-up when there
    // is no ROWORDER card.
    header->bscale = 1.0;
    if (cards) *cards = NULL;
    if (card_count) *card_count = 0;
    char block[FITS_BLOCK], key[9], value[81];
    for (uint32_t blocks = 0; blocks < FITS_MAX_BLOCKS; blocks++) {
        // A file too short for even one block is not taken for FITS at all; one that ends in a
        // later block is a FITS file cut short.
        if (fread(block, 1, FITS_BLOCK, file) != FITS_BLOCK) return blocks == 0 ? IMG_ERR_KIND : IMG_ERR_READ;
        if (cards) {
            int grown;
            q_realloc_ok(*cards, char, (size_t)(blocks + 1) * FITS_BLOCK, grown);
            if (!grown) return IMG_ERR_MEMORY;
            memcpy(*cards + (size_t)blocks * FITS_BLOCK, block, FITS_BLOCK);
        }
        for (int c = 0; c < FITS_BLOCK / FITS_CARD; c++) {
            const char *card = block + c * FITS_CARD;
            fits_keyword(card, key);
            if (blocks == 0 && c == 0) {
                fits_value_text(card, value);
                // The very first card decides whether this is a FITS file. It must be SIMPLE with
                // the value T, and nothing after it is looked at otherwise.
                if (strcmp(key, "SIMPLE") != 0 || strcmp(value, "T") != 0) return IMG_ERR_KIND;
                continue;
            }
            if (strcmp(key, "END") == 0) {
                // The count includes the END card. With END as the fifth card of the second block,
                // blocks is 1 and c is 4, so there are 36 + 4 + 1 = 41 cards and the data start at
                // 2 * 2880 = 5760, on the next block boundary.
                if (card_count) *card_count = (size_t)blocks * 36 + (size_t)c + 1;
                header->data_offset = (blocks + 1) * FITS_BLOCK;
                if (header->bitpix != 8 && header->bitpix != 16 && header->bitpix != 32 && header->bitpix != -32 &&
                    header->bitpix != -64) {
                    q_log(LOG_ERR, "FITS: BITPIX %d is not one this reader knows", header->bitpix);
                    return IMG_ERR_LAYOUT;
                }
                // A two-axis image counts as one plane, so code that loops over or multiplies by
                // naxis3 needs no special case.
                if (header->naxis == 2) {
                    header->naxis3 = 1;
                } else if (header->naxis != 3 || (header->naxis3 != 1 && header->naxis3 != 3)) {
                    q_log(LOG_ERR, "FITS: %d axes, %ld planes: only a grey or an RGB image is read", header->naxis,
                          (long)header->naxis3);
                    return IMG_ERR_LAYOUT;
                }
                if (header->naxis1 < 1 || header->naxis1 > 65536 || header->naxis2 < 1 || header->naxis2 > 65536)
                    return IMG_ERR_KIND;
                return IMG_OK;
            }
            // Cards without "= " in columns 9 and 10, such as COMMENT and HISTORY, carry no value
            // to parse.
            if (card[8] != '=' || card[9] != ' ') continue;
            fits_value_text(card, value);
            long n = strtol(value, NULL, 10);
            // Where long has 64 bits, a plain cast could wrap a huge number into a plausible one:
            // 4294967298 would become 2. Clamped to 2147483647 it fails the checks made at END.
            int32_t clamped = n > 0x7FFFFFFFL ? 0x7FFFFFFF : n < -0x7FFFFFFFL ? -0x7FFFFFFF : (int32_t)n;
            if (strcmp(key, "BITPIX") == 0)
                header->bitpix = clamped;
            else if (strcmp(key, "NAXIS") == 0)
                header->naxis = clamped;
            else if (strcmp(key, "NAXIS1") == 0)
                header->naxis1 = clamped;
            else if (strcmp(key, "NAXIS2") == 0)
                header->naxis2 = clamped;
            else if (strcmp(key, "NAXIS3") == 0)
                header->naxis3 = clamped;
            else if (strcmp(key, "BZERO") == 0 || strcmp(key, "BSCALE") == 0) {
                // FITS allows a Fortran style D exponent, at which strtod would stop. "3.2768D4"
                // becomes "3.2768E4" and reads as 32768, not 3.2768.
                for (char *p = value; *p; p++)
                    if (*p == 'D' || *p == 'd') *p = 'E';
                double d = strtod(value, NULL);
                // The second letter tells BZERO from BSCALE, the two keywords that reach this
                // branch.
                if (key[1] == 'Z')
                    header->bzero = d;
                else
                    header->bscale = d;
            } else if (strcmp(key, "ROWORDER") == 0)
                header->top_down = strcmp(value, "TOP-DOWN") == 0;
        }
    }
    // No END card turned up within FITS_MAX_BLOCKS blocks, the limit that keeps the header loop
    // and the copy of the cards bounded.
    return IMG_ERR_KIND;
}

/* One stored sample of a big-endian row as a double. */
static double fits_sample(const unsigned char *p, int bitpix)
{
    // Samples of 8 bits are unsigned, while those of 16 and 32 bits are two's complement: the
    // bytes FF FE give -2. BSCALE and BZERO are left to the caller.
    switch (bitpix) {
    case 8: return p[0];
    case 16: return (int16_t)(uint16_t)((p[0] << 8) | p[1]);
    case 32: return (int32_t)(((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3]);
    case -32: {
        uint32_t u = ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
        float f;
        // Copying the bits reinterprets them as a float without breaking the aliasing rules.
        memcpy(&f, &u, 4);
        return f;
    }
    // Only -64 gets here, because read_header_cards refuses every BITPIX without a case above.
    default: {
        uint64_t u = 0;
        for (int i = 0; i < 8; i++) u = (u << 8) | p[i];
        double d;
        memcpy(&d, &u, 8);
        return d;
    }
    }
}

/* 1 when the file holds every data byte the header declares. */
static int fits_data_fits(FILE *file, const FITS_HEADER *h)
{
    struct stat st;
    if (fstat(fileno(file), &st) != 0) return 0;
    // The product is formed in 64 bits. With sides up to 65536, three planes and 64 bits a sample
    // it stays below 2^40, so it cannot wrap.
    uint64_t need = (uint64_t)h->data_offset + (uint64_t)h->naxis1 * (uint64_t)h->naxis2 * (uint64_t)h->naxis3 *
                                                    (uint64_t)(h->bitpix < 0 ? -h->bitpix : h->bitpix) / 8;
    return (uint64_t)st.st_size >= need;
}

// ---- images ----

PIPE_IMAGE *img_fits_read(const char *path, int *code)
{
    // From here on rc holds the error that the next failing step would report. It is set ahead of
    // each group of steps, and each failure just jumps to done. The variables are declared up here
    // because C++ forbids a goto past an initialisation.
    int rc = IMG_ERR_READ;
    FITS_HEADER h;
    PIPE_IMAGE *image = NULL;
    unsigned char *row = NULL;
    size_t bytes = 0, row_bytes = 0, n = 0;
    double d = 1.0;
    FILE *file = path ? q_file_fopen_regular(path, NULL) : NULL;
    if (!path) rc = IMG_ERR_ARGS;
    if (!file) goto done;
    rc = read_header_cards(file, &h, NULL, NULL);
    if (rc) goto done;
    // Checked before the image is allocated, so a small file that declares a huge image costs no
    // memory.
    if (!fits_data_fits(file, &h)) {
        q_log(LOG_ERR, "%s: the FITS data stop short", path);
        rc = IMG_ERR_READ;
        goto done;
    }
    rc = img_size_allowed(path, (uint64_t)h.naxis1, (uint64_t)h.naxis2, 0, 0, NULL, 0);
    if (rc) goto done;
    rc = IMG_ERR_MEMORY;
    image = pipe_image_new((uint32_t)h.naxis1, (uint32_t)h.naxis2);
    if (!image) goto done;
    bytes = (size_t)(h.bitpix < 0 ? -h.bitpix : h.bitpix) / 8;
    row_bytes = (size_t)h.naxis1 * bytes;
    q_calloc(row, unsigned char, row_bytes);
    if (!row) goto done;
    rc = IMG_ERR_READ;
    if (fseeko(file, (off_t)h.data_offset, SEEK_SET) != 0) goto done;
    // d is the value that maps to 1.0. Unsigned 16-bit data are stored as signed with BZERO 32768:
    // a stored 32767 means 65535, and 65535 / 65535 = 1. Without that offset the largest sample is
    // 32767, so that is the divisor. 32-bit data follow the same pattern, and float data keep 1.0.
    if (h.bitpix == 8)
        d = 255.0;
    else if (h.bitpix == 16)
        d = h.bzero >= 32768.0 ? 65535.0 : 32767.0;
    else if (h.bitpix == 32)
        d = h.bzero >= 2147483648.0 ? 4294967295.0 : 2147483647.0;
    // The file holds whole planes one after another, while the image interleaves its channels;
    // plane p therefore fills every third float, starting at p.
    for (int p = 0; p < h.naxis3; p++) {
        for (int i = 0; i < h.naxis2; i++) {
            if (fread(row, 1, row_bytes, file) != row_bytes) {
                q_log(LOG_ERR, "%s: the FITS data stop short", path);
                goto done;
            }
            // Image row 0 is the top. In a bottom-up file of 100 rows the first stored row goes to
            // y = 99.
            int y = h.top_down ? i : h.naxis2 - 1 - i;
            float *dst = image->rgb + (size_t)y * h.naxis1 * 3;
            for (int x = 0; x < h.naxis1; x++) {
                double v = (fits_sample(row + (size_t)x * bytes, h.bitpix) * h.bscale + h.bzero) / d;
                // The second test catches doubles that are finite but too large for a float.
                // These, NaN and infinity become 0, so no such value reaches the maximum search
                // below.
                float f = std::isfinite(v) && std::isfinite((float)v) ? (float)v : 0.0f;
                if (h.naxis3 == 3) {
                    dst[x * 3 + p] = f;
                } else {
                    // A grey image fills all three channels with the same value.
                    dst[x * 3] = dst[x * 3 + 1] = dst[x * 3 + 2] = f;
                }
            }
        }
    }
    if (h.bitpix < 0) {
        /* float data on a 0..65535 scale come down to 0..1; data reaching more
         * than 1% above 65535 are scaled by their own maximum */
        n = (size_t)image->width * image->height * 3;
        // Counting the values above 1 keeps a few bright highlights in 0..1 data from triggering
        // the scaling; more than half of all values must exceed 1.
        size_t above = 0;
        float m = 0.0f;
        for (size_t k = 0; k < n; k++) {
            if (image->rgb[k] > 1.0f) above++;
            if (image->rgb[k] > m) m = image->rgb[k];
        }
        if (above > n / 2) {
            // 66190.35 is 65535 * 1.01. A maximum of 60000 divides by 65535, which keeps exposures
            // comparable; a maximum of 100000 divides by 100000, so the brightest value becomes 1.
            float s = 1.0f / (m > 66190.35f ? m : 65535.0f);
            for (size_t k = 0; k < n; k++) image->rgb[k] *= s;
        }
    }
    rc = IMG_OK;
done:
    if (file) fclose(file);
    free(row);
    if (rc) pipe_image_free(&image);
    if (code) *code = rc;
    return image;
}

// Reads the header alone and never compares it with the file's length, so a file whose data stop
// short still reports its size. Either pointer may be NULL, and neither target is touched on
// failure.
int img_fits_size(const char *path, int *width, int *height)
{
    if (!path) return IMG_ERR_ARGS;
    FILE *file = q_file_fopen_regular(path, NULL);
    if (!file) return IMG_ERR_READ;
    FITS_HEADER h;
    int rc = read_header_cards(file, &h, NULL, NULL);
    fclose(file);
    if (rc == IMG_OK) {
        if (width) *width = h.naxis1;
        if (height) *height = h.naxis2;
    }
    return rc;
}

// ---- one plane ----

/* The header part shared by both one-plane readers; file left open at the
 * end of the header in *out_file on success. */
static int fits_plane_header(const char *path, FITS_PLANE *plane, FITS_HEADER *h, FILE **out_file)
{
    if (!plane) return IMG_ERR_ARGS;
    // Cleared before anything else can fail, so img_fits_plane_free may be called on the plane
    // after every later outcome.
    memset(plane, 0, sizeof(*plane));
    if (!path) return IMG_ERR_ARGS;
    FILE *file = q_file_fopen_regular(path, NULL);
    if (!file) return IMG_ERR_READ;
    char *cards = NULL;
    size_t count = 0;
    int rc = read_header_cards(file, h, &cards, &count);
    if (rc == IMG_OK && h->naxis3 != 1) {
        _q_log(LOG_ERR, __FILE__, "img_fits_read_header", __LINE__, "%s: %ld planes, one was expected", path,
               (long)h->naxis3);
        rc = IMG_ERR_LAYOUT;
    }
    // A refused header can still have left blocks in cards, so they are freed here; the plane does
    // not own them yet.
    if (rc != IMG_OK) {
        free(cards);
        fclose(file);
        return rc;
    }
    plane->width = (uint32_t)h->naxis1;
    plane->height = (uint32_t)h->naxis2;
    plane->bottom_up = !h->top_down;
    // The plane takes over the card copy, and img_fits_plane_free releases it.
    plane->cards = cards;
    plane->card_count = count;
    *out_file = file;
    return IMG_OK;
}

// Fills in the size, row order and cards but no pixels: v stays NULL. The caller still has to free
// the plane for its cards.
int img_fits_read_header(const char *path, FITS_PLANE *plane)
{
    FITS_HEADER h;
    FILE *file = NULL;
    int rc = fits_plane_header(path, plane, &h, &file);
    if (file) fclose(file);
    return rc;
}

// Gives physical values, sample * BSCALE + BZERO, without the scaling to 0..1 that img_fits_read
// applies. The plane is filled top row first whatever the file's order.
int img_fits_read_plane(const char *path, FITS_PLANE *plane)
{
    FITS_HEADER h;
    FILE *file = NULL;
    unsigned char *row = NULL;
    size_t bytes, row_bytes;
    int rc = fits_plane_header(path, plane, &h, &file);
    // On failure the header helper has already closed the file and freed the cards, so there is
    // nothing to undo here.
    if (rc) return rc;
    rc = IMG_ERR_READ;
    if (!fits_data_fits(file, &h)) {
        q_log(LOG_ERR, "%s: the FITS data stop short", path);
        goto done;
    }
    rc = img_size_allowed(path, plane->width, plane->height, 0, 0, NULL, 0);
    if (rc) goto done;
    rc = IMG_ERR_READ;
    if (fseeko(file, (off_t)h.data_offset, SEEK_SET) != 0) goto done;
    bytes = (size_t)(h.bitpix < 0 ? -h.bitpix : h.bitpix) / 8;
    row_bytes = (size_t)plane->width * bytes;
    rc = IMG_ERR_MEMORY;
    q_calloc(row, unsigned char, row_bytes);
    if (!row) goto done;
    {
        FITS_PLANE *out = plane; /* the name the allocation message shows */
        q_calloc(out->v, float, (size_t)out->width * out->height);
        if (!out->v) goto done;
    }
    rc = IMG_ERR_READ;
    for (uint32_t i = 0; i < plane->height; i++) {
        if (fread(row, 1, row_bytes, file) != row_bytes) {
            q_log(LOG_ERR, "%s: the FITS data stop short", path);
            goto done;
        }
        // Stored rows are read in file order and only their destination is mirrored, so the file
        // needs no seek between rows.
        uint32_t y = plane->bottom_up ? plane->height - 1 - i : i;
        float *dst = plane->v + (size_t)y * plane->width;
        for (uint32_t x = 0; x < plane->width; x++) {
            double v = fits_sample(row + (size_t)x * bytes, h.bitpix) * h.bscale + h.bzero;
            dst[x] = std::isfinite(v) && std::isfinite((float)v) ? (float)v : 0.0f;
        }
    }
    rc = IMG_OK;
done:
    fclose(file);
    free(row);
    // A failure also drops the cards and clears the size, so the caller never sees a half-filled
    // plane.
    if (rc) img_fits_plane_free(plane);
    return rc;
}

/* Turns n stored big-endian 16-bit samples into counts: the sample plus
 * zero, clamped to 0..65535. */
static inline uint16_t fits_count(uint16_t stored, int32_t zero)
{
    // The two bytes are swapped unconditionally, which suits a little-endian host. File bytes 80
    // 00 become -32768, and with zero 32768 that gives 0; 7F FF gives 32767 + 32768 = 65535. The
    // sum is done in 32 bits, so it is clamped before it can wrap.
    const int32_t v = (int32_t)(int16_t)(uint16_t)((stored >> 8) | (stored << 8)) + zero;
    return (uint16_t)(v < 0 ? 0 : v > 65535 ? 65535 : v);
}

/* One read of the counts reader: rows of the data read in parallel chunks
 * straight into their places in the plane, converted there while they are
 * still in the cache. */
struct COUNTS_JOB {
    // Shared by all chunks. They read with pread, which takes its own offset and leaves the file
    // position alone, so no lock is needed.
    int fd;
    uint16_t *out;         /* width x height counts, row 0 the top */
    size_t width;
    uint32_t height;
    uint64_t data_offset;  /* bytes before the first stored row */
    int32_t zero;          /* whole BZERO, limited as in img_fits_read_counts */
    uint32_t bottom_up;    /* stored row i is row height - 1 - i */
    std::atomic<int> failed; /* set when a read came up short */
};

// Handles stored rows [first, end) of one chunk. Different chunks map to separate plane rows, so
// they never write the same memory. The range must not be empty, because the turning over below
// starts from rows - 1.
static void counts_rows(uint64_t first, uint64_t end, void *user)
{
    COUNTS_JOB *job = (COUNTS_JOB *)user;
    const size_t w = job->width, rows = (size_t)(end - first);
    /* stored rows [first, end) fill plane rows [top, top + rows), turned
     * over when the file is bottom-up */
    const size_t top = job->bottom_up ? job->height - end : first;
    // With height 100, stored rows 0..15 of a bottom-up file land in plane rows 84..99. They
    // arrive there in file order and still have to be reversed within the block.
    uint16_t *block = job->out + top * w;
    char *at = (char *)block;
    size_t left = rows * w * sizeof(uint16_t);
    off_t from = (off_t)(job->data_offset + first * w * sizeof(uint16_t));
    // pread may return fewer bytes than asked, so the loop goes on from where it stopped. An
    // interrupted call is repeated; end of file or another error marks the job as failed. Other
    // chunks are not stopped, and the caller checks the flag after the loop.
    while (left > 0) {
        const ssize_t got = pread(job->fd, at, left, from);
        if (got <= 0) {
            if (got < 0 && errno == EINTR) continue;
            job->failed.store(1);
            return;
        }
        at += got;
        left -= (size_t)got;
        from += got;
    }
    const int32_t zero = job->zero;
    if (!job->bottom_up) {
        for (size_t i = 0; i < rows * w; i++) block[i] = fits_count(block[i], zero);
        return;
    }
    // Swaps rows from both ends inwards and converts them in the same pass, so no second buffer is
    // needed. With an odd count the middle row is converted once on its own. The break there also
    // matters for a single row: b is 0, and decrementing it would wrap to a huge index.
    for (size_t a = 0, b = rows - 1; a <= b; a++, b--) {
        uint16_t *ra = block + a * w, *rb = block + b * w;
        if (a == b) {
            for (size_t i = 0; i < w; i++) ra[i] = fits_count(ra[i], zero);
            break;
        }
        for (size_t i = 0; i < w; i++) {
            const uint16_t t = ra[i];
            ra[i] = fits_count(rb[i], zero);
            rb[i] = fits_count(t, zero);
        }
    }
}

// Fast path for whole-number 16-bit data. IMG_OK with *counts still NULL means that the format
// does not qualify: the plane then holds its size and cards, and the caller has to read the pixels
// another way, such as with img_fits_read_plane. On success the caller frees *counts.
int img_fits_read_counts(const char *path, FITS_PLANE *plane, uint16_t **counts)
{
    FITS_HEADER h;
    FILE *file = NULL;
    uint16_t *out = NULL;
    size_t n, rows_per_chunk;
    int32_t zero;
    if (counts) *counts = NULL;
    if (!counts) {
        // The plane is cleared even when counts is missing, so freeing it afterwards works as
        // after other failures.
        if (plane) memset(plane, 0, sizeof(*plane));
        return IMG_ERR_ARGS;
    }
    int rc = fits_plane_header(path, plane, &h, &file);
    if (rc) return rc;
    /* Stored values whose physical value is the stored one plus a whole
     * offset; anything else is read as floats. */
    if (h.bitpix != 16 || h.bscale != 1.0 || !(fabs(h.bzero) <= 2147483648.0) || h.bzero != floor(h.bzero)) {
        // Not an error: the plane keeps its header. The negated comparison above also sends a NaN
        // offset this way, since comparing NaN with <= is false.
        fclose(file);
        return IMG_OK;
    }
    /* An offset beyond these limits clamps every sample alike. */
    zero = h.bzero < -70000.0 ? -70000 : h.bzero > 140000.0 ? 140000 : (int32_t)h.bzero;
    // With zero at -70000 even the sample 32767 ends below 0, and with 140000 even -32768 ends
    // above 65535. Limiting the offset therefore changes no result and keeps fits_count within 32
    // bits.
    rc = IMG_ERR_READ;
    if (!fits_data_fits(file, &h)) {
        q_log(LOG_ERR, "%s: the FITS data stop short", path);
        goto done;
    }
    rc = img_size_allowed(path, plane->width, plane->height, 0, 0, NULL, 0);
    if (rc) goto done;
    n = (size_t)plane->width * plane->height;
    rc = IMG_ERR_MEMORY;
    q_calloc(out, uint16_t, n);
    if (!out) goto done;
    /* A frame of megapixels in 4 KiB pages is thousands of page faults;
     * huge pages where the system gives them. Only a hint. */
    if (n * sizeof(uint16_t) >= ((size_t)4 << 20)) {
        // The start is rounded up and the end down to 2 MiB, so the advice covers only whole huge
        // pages inside this allocation and never touches neighbouring memory.
        const uintptr_t huge = (uintptr_t)2 << 20, a = ((uintptr_t)out + huge - 1) & ~(huge - 1),
                        e = ((uintptr_t)(out + n)) & ~(huge - 1);
        if (e > a) madvise((void *)a, e - a, MADV_HUGEPAGE);
    }
    {
        // The extra scope lets the earlier gotos jump to done without passing the initialisation
        // of the atomic member. The job may live on the stack because its flag is read after the
        // parallel call returns.
        COUNTS_JOB job;
        job.fd = fileno(file);
        job.out = out;
        job.width = plane->width;
        job.height = plane->height;
        job.data_offset = h.data_offset;
        job.zero = zero;
        job.bottom_up = plane->bottom_up;
        job.failed.store(0);
        /* chunks of about 256 KiB, which stay in the cache while converted */
        rows_per_chunk = ((size_t)256 << 10) / (job.width * sizeof(uint16_t));
        q_parallel_for_chunks(0, plane->height, rows_per_chunk ? rows_per_chunk : 1, counts_rows, &job);
        if (job.failed.load()) {
            q_log(LOG_ERR, "%s: the FITS data stop short", path);
            rc = IMG_ERR_READ;
            goto done;
        }
    }
    *counts = out;
    // Ownership has passed to the caller; clearing out keeps the free at done from releasing the
    // counts.
    out = NULL;
    rc = IMG_OK;
done:
    fclose(file);
    free(out);
    if (rc) img_fits_plane_free(plane);
    return rc;
}

// Clearing the structure after freeing makes a second call harmless and lets the plane be reused.
void img_fits_plane_free(FITS_PLANE *plane)
{
    if (!plane) return;
    free(plane->v);
    free(plane->cards);
    memset(plane, 0, sizeof(*plane));
}

// Returns 1 for the first card with this keyword that has a value. value is emptied first, so it
// is a valid string even when nothing is found, and a longer text is cut to size. Keywords are
// compared case-sensitively.
int img_fits_card_find(const FITS_PLANE *plane, const char *keyword, char *value, size_t size)
{
    if (value && size) value[0] = 0;
    if (!plane || !plane->cards || !keyword) return 0;
    size_t k = strlen(keyword);
    if (k < 1 || k > 8) return 0;
    for (size_t c = 0; c < plane->card_count; c++) {
        const char *card = plane->cards + c * FITS_CARD;
        if (memcmp(card, keyword, k) != 0) continue;
        size_t i = k;
        while (i < 8 && card[i] == ' ') i++;
        // The rest of the eight keyword columns must be blank. Searching for NAXIS therefore
        // passes over NAXIS1, where i stops at 5.
        if (i < 8 || card[8] != '=' || card[9] != ' ') continue;
        if (value && size) {
            char text[81];
            fits_value_text(card, text);
            snprintf(value, size, "%s", text);
        }
        return 1;
    }
    return 0;
}

// ---- writing ----

/* Copies text into the next 80 columns of a space-filled header. */
static void fits_put_card(char *head, size_t *index, const char *text)
{
    size_t n = strlen(text);
    // Longer text is cut at 80 columns. The terminator is not copied, so the spaces already in the
    // header pad a shorter card. The caller must have room for the card at *index.
    memcpy(head + *index * FITS_CARD, text, n > FITS_CARD ? FITS_CARD : n);
    (*index)++;
}

static void fits_be_float(unsigned char *p, float f)
{
    // FITS stores numbers with the highest byte first; shifting gives that order on any host, so
    // 1.0f becomes 3F 80 00 00.
    uint32_t u;
    memcpy(&u, &f, 4);
    p[0] = (unsigned char)(u >> 24);
    p[1] = (unsigned char)(u >> 16);
    p[2] = (unsigned char)(u >> 8);
    p[3] = (unsigned char)u;
}

/* Printable ASCII without quotes, for string values. */
static void fits_clean_text(char *text)
{
    // A quote would end the string value early. Characters are replaced rather than removed, so
    // the length stays the same; the unsigned casts make bytes above 127 count as non-printable
    // too.
    for (char *p = text; *p; p++)
        if ((unsigned char)*p < ' ' || (unsigned char)*p > '~' || *p == '\'') *p = ' ';
}

/* Writes the header, then rows of one plane from a source row by row, then
 * the zero padding. row_of gives the source of file row i of plane p. */
struct FITS_SOURCE {
    const float *data;  /* first value */
    uint32_t width;     /* values a row */
    uint32_t height;    /* rows */
    uint32_t stride;    /* floats between neighbouring values: 3 interleaved, 1 plane */
    uint32_t planes;    /* 3 or 1 */
    int bottom_up;      /* 1: file row 0 is the last row */
};

/* The file is written under a new unique name beside path (created with
 * O_EXCL, so a link or a file planted there is never opened), flushed to
 * the disk and then renamed over path: a link at path is replaced, never
 * written through, and a reader sees the old file or the whole new one. */
static int fits_write_file(const char *path, const char *head, size_t head_bytes, const FITS_SOURCE *src,
                           unsigned char *row)
{
    // sizeof of the literal includes its terminator, so this is the exact room for path plus
    // suffix.
    const size_t temp_size = strlen(path) + sizeof ".XXXXXX.tmp";
    char *temp = NULL;
    q_calloc(temp, char, temp_size);
    if (!temp) return IMG_ERR_MEMORY;
    snprintf(temp, temp_size, "%s.XXXXXX.tmp", path);
    // The 4 is the length of ".tmp", which follows the six X characters to be replaced.
    const int fd = mkostemps(temp, 4, O_CLOEXEC);
    FILE *file = fd >= 0 ? fdopen(fd, "wb") : NULL;
    if (!file) {
        q_log(LOG_ERR, "cannot open %s for writing", path);
        if (fd >= 0) {
            close(fd);
            unlink(temp);
        }
        free(temp);
        return IMG_ERR_READ;
    }
    // mkostemps creates the file readable by its owner alone; this gives it the usual permissions
    // of a written file.
    fchmod(fd, 0644);
    int ok = fwrite(head, 1, head_bytes, file) == head_bytes;
    uint64_t data = 0;
    for (uint32_t p = 0; ok && p < src->planes; p++) {
        for (uint32_t i = 0; ok && i < src->height; i++) {
            uint32_t y = src->bottom_up ? src->height - 1 - i : i;
            // Adding p picks the channel and stride steps over the others: for plane 1 of an
            // interleaved image, s starts at the green value of the row's first pixel.
            const float *s = src->data + ((size_t)y * src->width) * src->stride + p;
            for (uint32_t x = 0; x < src->width; x++) fits_be_float(row + (size_t)x * 4, s[(size_t)x * src->stride]);
            ok = fwrite(row, 1, (size_t)src->width * 4, file) == (size_t)src->width * 4;
            data += (uint64_t)src->width * 4;
        }
    }
    if (ok && data % FITS_BLOCK) {
        static const unsigned char zeros[FITS_BLOCK] = {0};
        // Data must fill whole blocks. A 100 x 100 image of three planes has 120000 bytes, 1920
        // past a multiple of 2880, so 960 zeros follow.
        size_t pad = FITS_BLOCK - (size_t)(data % FITS_BLOCK);
        ok = fwrite(zeros, 1, pad, file) == pad;
    }
    if (ok && fflush(file) != 0) ok = 0;
    // fflush has to come first, because fsync covers only what has left the stdio buffer. EINVAL
    // and EROFS are tolerated, as they report a file that cannot be synchronised rather than lost
    // data.
    if (ok && fsync(fd) != 0 && errno != EINVAL && errno != EROFS) ok = 0;
    // Closes the file on the failure path too, and its result counts because a write error may
    // show up only here.
    if (fclose(file) != 0) ok = 0;
    if (!ok) {
        q_log(LOG_ERR, "cannot write %s, is the disk full?", path);
        unlink(temp);
        free(temp);
        return IMG_ERR_READ;
    }
    // The temporary file lies in the same folder, so the rename stays on one file system and
    // replaces path in a single step.
    if (rename(temp, path) != 0) {
        q_log(LOG_ERR, "cannot put the written file in place as %s: %s", path, strerror(errno));
        unlink(temp);
        free(temp);
        return IMG_ERR_READ;
    }
    free(temp);
    return IMG_OK;
}

int img_fits_write(const PIPE_IMAGE *image, const char *path, const FITS_META *meta)
{
    if (!image || !image->rgb || !path || !image->width || !image->height) return IMG_ERR_ARGS;
    // One block is enough: nine fixed cards, at most four optional ones and END make 14 of the 36
    // places.
    char head[FITS_BLOCK];
    char card[128];
    size_t index = 0;
    memset(head, ' ', sizeof(head));
    fits_put_card(head, &index, "SIMPLE  =                    T / conforms to FITS standard");
    fits_put_card(head, &index, "BITPIX  =                  -32 / IEEE single precision float");
    fits_put_card(head, &index, "NAXIS   =                    3 / red, green and blue planes");
    snprintf(card, sizeof(card), "NAXIS1  = %20u / width", image->width);
    fits_put_card(head, &index, card);
    snprintf(card, sizeof(card), "NAXIS2  = %20u / height", image->height);
    fits_put_card(head, &index, card);
    fits_put_card(head, &index, "NAXIS3  =                    3 / planes");
    fits_put_card(head, &index, "EXTEND  =                    T");
    fits_put_card(head, &index, "ROWORDER= 'BOTTOM-UP'          / first row is the bottom of the image");
    snprintf(card, sizeof(card), "SWCREATE= '%.60s'", FITS_CREATOR);
    fits_put_card(head, &index, card);
    if (meta && meta->exposure > 0) {
        snprintf(card, sizeof(card), "EXPTIME = %20.6f / seconds, one frame", meta->exposure);
        fits_put_card(head, &index, card);
    }
    char when[40];
    if (meta && meta->date_obs != 0 && time_to_iso8601(meta->date_obs, 0, when, sizeof(when))) {
        // Keeps YYYY-MM-DDThh:mm:ss, which is 19 characters, and drops what follows, since the
        // card names the time zone in its comment.
        when[19] = 0;
        snprintf(card, sizeof(card), "DATE-OBS= '%s' / UTC", when);
        fits_put_card(head, &index, card);
    }
    if (meta && meta->camera_name[0]) {
        char name[64];
        // meta is const, so the name is cleaned in a copy.
        snprintf(name, sizeof(name), "%s", meta->camera_name);
        fits_clean_text(name);
        snprintf(card, sizeof(card), "INSTRUME= '%.60s'", name);
        fits_put_card(head, &index, card);
    }
    if (meta && meta->stack_count > 0) {
        snprintf(card, sizeof(card), "STACKCNT= %20d / frames stacked", meta->stack_count);
        fits_put_card(head, &index, card);
    }
    fits_put_card(head, &index, "END");
    unsigned char *row = NULL;
    q_calloc(row, unsigned char, (size_t)image->width * 4);
    if (!row) return IMG_ERR_MEMORY;
    // Three floats between neighbours, three planes, last row first; the final 1 must agree with
    // the ROWORDER card above, or the image would read back upside down.
    FITS_SOURCE src = {image->rgb, image->width, image->height, 3, 3, 1};
    int rc = fits_write_file(path, head, sizeof(head), &src, row);
    free(row);
    return rc;
}

int img_fits_write_plane(const float *plane, uint32_t width, uint32_t height, const char *path,
                         const char *const *cards, size_t card_count)
{
    if (!plane || !path || !width || !height || (!cards && card_count)) return IMG_ERR_ARGS;
    // Eight fixed cards and END make nine, and adding 35 rounds up to whole blocks. 27 extra cards
    // give 71 / 36 = 1 block, exactly full; 28 give 72 / 36 = 2.
    size_t blocks = (card_count + 44) / 36;
    char *head = NULL;
    unsigned char *row = NULL;
    int rc = IMG_ERR_MEMORY;
    char card[128];
    size_t index = 0;
    q_calloc(head, char, blocks * FITS_BLOCK);
    if (!head) goto done;
    // Unused header columns must be spaces, not the zeros of the fresh allocation.
    memset(head, ' ', blocks * FITS_BLOCK);
    q_calloc(row, unsigned char, (size_t)width * 4);
    if (!row) goto done;
    fits_put_card(head, &index, "SIMPLE  =                    T / conforms to FITS standard");
    fits_put_card(head, &index, "BITPIX  =                  -32 / IEEE single precision float");
    fits_put_card(head, &index, "NAXIS   =                    2 / one plane");
    snprintf(card, sizeof(card), "NAXIS1  = %20u / width", width);
    fits_put_card(head, &index, card);
    snprintf(card, sizeof(card), "NAXIS2  = %20u / height", height);
    fits_put_card(head, &index, card);
    fits_put_card(head, &index, "EXTEND  =                    T");
    fits_put_card(head, &index, "ROWORDER= 'TOP-DOWN'           / first row is the top of the image");
    snprintf(card, sizeof(card), "SWCREATE= '%.60s'", FITS_CREATOR);
    fits_put_card(head, &index, card);
    for (size_t i = 0; i < card_count; i++)
        if (cards[i]) fits_put_card(head, &index, cards[i]);
    fits_put_card(head, &index, "END");
    {
        // Neighbouring values are adjacent, there is one plane and rows go out top first, matching
        // the TOP-DOWN card.
        FITS_SOURCE src = {plane, width, height, 1, 1, 0};
        rc = fits_write_file(path, head, blocks * FITS_BLOCK, &src, row);
    }
done:
    free(head);
    free(row);
    return rc;
}

// ---- card formatters ----

void img_fits_card_number(char card[81], const char *keyword, double value, const char *comment)
{
    if (!card) return;
    const char *c = comment ? comment : "";
    // The widths add up to the 80 columns of a card: 8 for the keyword, 2 for "= ", 20 for the
    // number, 3 for the separator and 47 for the comment. Longer keywords and comments are cut.
    snprintf(card, 81, "%-8.8s= %20.10g%s%.47s", keyword ? keyword : "", value, c[0] ? " / " : "", c);
}

void img_fits_card_string(char card[81], const char *keyword, const char *value, const char *comment)
{
    if (!card) return;
    char text[61];
    snprintf(text, sizeof(text), "%s", value ? value : "");
    // Cleaning after the cut also blanks a multi-byte character that was split at the limit.
    fits_clean_text(text);
    const char *c = comment ? comment : "";
    // Keyword, "= '", 60 characters and the closing quote take at most 72 columns, so the quote
    // always survives and only the comment is cut at column 80. Short values are padded to eight
    // characters inside the quotes.
    snprintf(card, 81, "%-8.8s= '%-8s'%s%.40s", keyword ? keyword : "", text, c[0] ? " / " : "", c);
}
