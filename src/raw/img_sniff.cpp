/* img_sniff: what a file the RAW decoder refused is, told by its first
 * bytes, and the words its refusal is given in. The kind table decides by
 * extension alone, so a file it does not know, or one named as a RAW, goes
 * to the decoder; when the decoder refuses it, these first bytes tell a
 * picture of a kind this program does not read (HEIC, AVIF, GIF, FlashPix;
 * a Casio QV camera's .cam by its name) or a text from a RAW the decoder
 * does not know, so that only a RAW is given the advice to put a DNG of
 * it beside it.
 *
 * Reads at most the first 512 bytes of a regular file and never a pipe or
 * a device. Pure and reentrant: any thread. */
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "q_files.h"
#include "raw/img_kind.h"
#include "raw/img_open.h"
#include "raw/raw.h"

#define SNIFF_BYTES 512 /* what is read of a file's start */

// ---- the first bytes ----

static uint32_t be32(const unsigned char *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

/* The brand of an ISO media file (HEIF's container) that names a still
 * picture: its major brand and every compatible brand of the 'ftyp' box
 * read. AVIF before HEIC: an AVIF lists HEIF's general brand 'mif1' too. */
static int sniff_ftyp(const unsigned char *b, size_t n)
{
    if (n < 16 || memcmp(b + 4, "ftyp", 4) != 0) return IMG_CONTENT_UNKNOWN;
    size_t end = be32(b);
    if (end < 16) return IMG_CONTENT_UNKNOWN;
    if (end > n) end = n;
    int heic = 0, avif = 0;
    for (size_t at = 8; at + 4 <= end; at += 4) {
        if (at == 12) continue; /* the minor version */
        const char *brand = (const char *)b + at;
        static const char *const heic_brands[] = {"heic", "heix", "hevc", "hevx", "heim",
                                                  "heis", "hevm", "hevs", "mif1", "msf1"};
        for (const char *h : heic_brands)
            if (memcmp(brand, h, 4) == 0) heic = 1;
        if (memcmp(brand, "avif", 4) == 0 || memcmp(brand, "avis", 4) == 0) avif = 1;
    }
    return avif ? IMG_CONTENT_AVIF : heic ? IMG_CONTENT_HEIC : IMG_CONTENT_UNKNOWN;
}

/* 1 when the bytes read as text: no NUL, no control character but the
 * white space ones, and every byte above 127 in a UTF-8 sequence (one cut
 * short by the end of what was read counts). A little-endian TIFF's mark
 * ("II*", all printable) is the start of a RAW, not a text. */
static int sniff_text(const unsigned char *b, size_t n)
{
    if (n == 0 || (n >= 3 && memcmp(b, "II*", 3) == 0)) return 0;
    size_t i = n >= 3 && memcmp(b, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
    while (i < n) {
        const unsigned char c = b[i];
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return 0;
            if (c == 0x7F) return 0;
            i++;
            continue;
        }
        size_t more = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
        if (more == 0 || c == 0xC0 || c == 0xC1 || c > 0xF4) return 0;
        for (size_t k = 1; k <= more; k++) {
            if (i + k >= n) return 1; /* cut short by the read */
            if ((b[i + k] & 0xC0) != 0x80) return 0;
        }
        i += more + 1;
    }
    return 1;
}

static int has_extension(const char *path, const char *ext)
{
    const char *dot = strrchr(path, '.');
    return dot && strcasecmp(dot + 1, ext) == 0;
}

int img_sniff_content(const char *path)
{
    if (!path) return IMG_CONTENT_UNKNOWN;
    FILE *f = q_file_fopen_regular(path, NULL); /* never a pipe or a device */
    if (!f) return IMG_CONTENT_UNKNOWN;
    unsigned char b[SNIFF_BYTES];
    const size_t n = fread(b, 1, sizeof b, f);
    fclose(f);
    const int media = sniff_ftyp(b, n);
    if (media != IMG_CONTENT_UNKNOWN) return media;
    if (n >= 6 && (memcmp(b, "GIF87a", 6) == 0 || memcmp(b, "GIF89a", 6) == 0)) return IMG_CONTENT_GIF;
    /* FlashPix is an OLE compound file, as are documents of many kinds:
     * only one named as FlashPix is taken for one */
    if (n >= 8 && memcmp(b, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) == 0 && has_extension(path, "fpx"))
        return IMG_CONTENT_FLASHPIX;
    if (sniff_text(b, n)) return IMG_CONTENT_TEXT;
    /* the pictures of Casio's QV cameras (QV-10, QV-11 ...) as their
     * software saved them carry no mark a reader here takes: a file of that
     * name the decoder turned down is one */
    if (has_extension(path, "cam")) return IMG_CONTENT_CASIO;
    return IMG_CONTENT_UNKNOWN;
}

const char *img_content_name(int content)
{
    switch (content) {
    case IMG_CONTENT_TEXT: return "text";
    case IMG_CONTENT_HEIC: return "HEIC";
    case IMG_CONTENT_AVIF: return "AVIF";
    case IMG_CONTENT_GIF: return "GIF";
    case IMG_CONTENT_FLASHPIX: return "FlashPix";
    case IMG_CONTENT_CASIO: return "Casio QV .cam";
    default: return "";
    }
}

// ---- the words of a refusal ----

void img_raw_failure(const char *path, int code, char *error, size_t size)
{
    if (!error || size == 0) return;
    error[0] = 0;
    if (!path) return;
    const char *name = path;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\') name = p + 1;
    const char *own = raw_open_strerror(code);
    const char *reason = img_failure_reason(path, code == RAW_ERR_READ, own);
    /* a folder, a file that is empty, missing or may not be read says so
     * first; only a file whose bytes the decoder turned down is looked at */
    const int refused = code == RAW_ERR_UNSUPPORTED || code == RAW_ERR_UNPACK || code == RAW_ERR_DAMAGED;
    if (refused && reason == own) {
        const int content = img_sniff_content(path);
        if (content != IMG_CONTENT_UNKNOWN && content != IMG_CONTENT_TEXT) {
            snprintf(error, size, "%.180s: %s pictures are not read by this program", name, img_content_name(content));
            return;
        }
        /* a file the kind table does not know is never read through a DNG
         * (none is looked for beside it): the advice would lead nowhere */
        if (content == IMG_CONTENT_TEXT ||
            (code == RAW_ERR_UNSUPPORTED && img_kind_of_path(path) == IMG_KIND_UNKNOWN)) {
            snprintf(error, size, "%.180s is not a picture this program opens", name);
            return;
        }
    }
    snprintf(error, size, "%.180s: %s", name, reason);
}
