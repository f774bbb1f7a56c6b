/* q_str: the Q_STR growable byte string (creation, appends, formatted
 * writes, plain buffer growth, whole files, template expansion and URL
 * encoding). The text functions live in q_str_func.cpp.
 *
 * Sections: creation and release, appending, files, producers. */
#include "q_str.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "q_common.h"
#include "q_files.h"

#include "q_hash.h"

// Builds, grows and converts heap-owned byte strings that track capacity and content length
// separately. The appending functions work out the room for old content, new bytes and a NUL,
// enlarge the buffer when it is too small, then write and advance the content count. Existing
// blocks grow through one realloc helper that leaves the old block in place on failure, so each
// caller decides what becomes of the string. File loading, template expansion and URL encoding are
// built on these parts. Functions that take a pointer to the string pointer may create the string
// or clear the pointer, so callers must read it again after the call.
static_assert(sizeof(size_t) == 8, "Q_STR sizes are 64-bit");

/* realloc with the allocation macro's message on failure (expr names the
 * pointer); NULL on failure with the old block untouched. */
static void *str_realloc(void *ptr, size_t size, const char *expr, int line)
{
    // Cleared first so that the message below reports the reason for this call and not an errno
    // left by an earlier one.
    errno = 0;
    void *grown = realloc(ptr, size);
    if (!grown)
        q_log(LOG_ERR, "( %s *)realloc( %s * sizeof( %zu ) ) %s at line %d of %s", expr, "char",
              size, errno ? strerror(errno) : "realloc error", line, __FILE__);
    return grown;
}

// ---- creation and release ----

Q_STR *new_qstr(size_t size)
{
    // The buffer gets size + 1 bytes, and for SIZE_MAX that sum would wrap to 0.
    if (size == SIZE_MAX) {
        q_log(LOG_ERR, "new_qstr: size %zu would wrap the terminator allocation", size);
        return NULL;
    }
    Q_STR *str = NULL;
    q_calloc(str, Q_STR, 1);
    if (!str) return NULL;
    // A size of 0 gives a valid record with no buffer, so data stays NULL until an append or
    // resize makes one.
    if (size == 0) return str;
    // The extra byte is not counted in length. Strings that went through a resize or growth have
    // exactly length bytes, so treat length as the limit and don't rely on the spare one.
    q_calloc(str->data, char, size + 1);
    if (!str->data) {
        free(str);
        return NULL;
    }
    str->length = size;
    return str;
}

int _free_qstr(Q_STR **ptr)
{
    // A NULL string is reported and gives 0 here, where free_qstr_nolog takes it as success. Use
    // that one when the string may already be gone.
    q_check(ptr && (*ptr), return 0);
    free((*ptr)->data);
    free(*ptr);
    *ptr = NULL;
    return 1;
}

int free_qstr_nolog(Q_STR **ptr)
{
    if (!*ptr) return 1;
    free((*ptr)->data);
    free(*ptr);
    *ptr = NULL;
    return 1;
}

void free_qstr_ptr(void *ptr)
{
    // The pointer arrives by value, so the holder's own copy is not cleared and must not be used
    // afterwards.
    Q_STR *str = (Q_STR *)ptr;
    if (!str) return;
    free(str->data);
    free(str);
}

void free_qstr_ptr_nolog(void *ptr)
{
    free_qstr_ptr(ptr);
}

int empty_qstr(Q_STR *qstr)
{
    q_check(qstr, return 0);
    // A string without a buffer counts as a failure, although it is already empty.
    q_check(qstr->data, return 0);
    qstr->written = 0;
    // Clears the whole counted capacity, not just the old content, and keeps the buffer for reuse,
    // so the cost follows length.
    memset(qstr->data, 0, qstr->length);
    return 1;
}

Q_STR *qstrdup(const Q_STR *str)
{
    q_check(str, return NULL);
    // A string with no buffer cannot be duplicated: it gives NULL, not an empty copy.
    q_check(str->data, return NULL);
    Q_STR *copy = new_qstr(str->length);
    if (!copy) {
        q_log(LOG_ERR, "Error duplicating Q_STR %p", (const void *)str);
        return NULL;
    }
    if (!copy->data) {
        q_log(LOG_ERR, "Error duplicating Q_STR %p -> data", (const void *)str);
        free_qstr_nolog(&copy);
        return NULL;
    }
    /* written + 1 <= length holds for the source, so the copy (length + 1
     * bytes) always takes the content and its terminator. */
    memcpy(copy->data, str->data, str->written);
    copy->length = str->length;
    copy->written = str->written;
    return copy;
}

int resize_qstr(Q_STR *qstr, size_t size)
{
    q_check(qstr, return 0);
    // Size 0 drops the content as well, so written must go back to 0 with the buffer; the next
    // append then starts at offset 0.
    if (size == 0) {
        Free(qstr->data);
        qstr->length = 0;
        qstr->written = 0;
        return 1;
    }
    if (!qstr->data) {
        q_calloc(qstr->data, char, size);
        if (!qstr->data) return 0;
        qstr->length = size;
        return 1;
    }
    char *data = (char *)str_realloc(qstr->data, size, "qstr->data", __LINE__);
    if (!data) return 0;
    qstr->data = data;
    // realloc leaves added bytes undefined, so they are zeroed from the old length on, which keeps
    // the bytes after the content zero for later readers.
    if (size > qstr->length) memset(qstr->data + qstr->length, 0, size - qstr->length);
    qstr->length = size;
    /* a shrink below the content keeps the invariant: the content is cut so
     * that its terminator still fits */
    if (qstr->written >= size) {
        // For example, 10 content bytes resized to 4 leave written at 3 and the NUL in data[3], so
        // one of the 4 bytes goes to the terminator.
        qstr->written = size - 1;
        qstr->data[qstr->written] = 0;
    }
    return 1;
}

int char_to_qstr_ex(const char *from, size_t count, Q_STR **to)
{
    // An existing string is refused, because overwriting the pointer would leak it.
    if (*to) {
        q_log(LOG_ERR,
              "destination Q_STR **str is not NULL (%p), it contain (%s). You must provide an "
              "empty destination.",
              (void *)*to, (*to)->data ? (*to)->data : "DATA_IS_NULL");
        q_log(LOG_ERR, "Data to copy: %s", from ? from : "NULL");
        return 0;
    }
    if (count == SIZE_MAX) return 0;
    *to = new_qstr(count + 1);
    q_check(to && (*to), return 0);
    // With a count of 0 from is not touched and may be NULL. The result still has a one-byte
    // buffer holding the NUL, so it reads as an empty text.
    if (count) memcpy((*to)->data, from, count);
    (*to)->written = count;
    return 1;
}

Q_STR *char_to_qstr(const char *src)
{
    q_check(src, return NULL);
    Q_STR *str = NULL;
    if (!char_to_qstr_ex(src, strlen(src), &str)) return NULL;
    return str;
}

Q_STR *char_to_qstr_nocopy(char *src)
{
    // The buffer is later passed to realloc and free, so it must come from the malloc family. When
    // this function returns NULL, the caller still owns src.
    q_check(src, return NULL);
    Q_STR *str = NULL;
    q_calloc(str, Q_STR, 1);
    if (!str) return NULL;
    str->data = src;
    str->written = strlen(src);
    str->length = str->written + 1;
    return str;
}

// ---- appending ----

/* Grows the buffer to exactly need bytes, zeroing the new bytes; 1 or 0
 * (the old buffer stays on failure). */
static int qstr_grow_exact(Q_STR *str, size_t need)
{
    char *grown = (char *)str_realloc(str->data, need, "(*dest)->data", __LINE__);
    if (!grown) return 0;
    str->data = grown;
    // Zeroing starts at the end of the content, not at the old length, so leftovers behind the old
    // terminator are wiped too.
    if (need > str->written) memset(str->data + str->written, 0, need - str->written);
    str->length = need;
    return 1;
}

Q_STR *qstrcat_ex(Q_STR **dest, const char *src, size_t count, int resize)
{
    q_check(src, return NULL);
    // Leaves room for two additions of 1: the terminator counted here, and the spare byte new_qstr
    // adds to the size it is given.
    if (count > SIZE_MAX - 2) {
        q_log(LOG_ERR, "size too large in qstrcat_ex: %zu", count);
        return NULL;
    }
    if (!*dest) {
        if (!resize) {
            q_log(LOG_ERR, "%p to %p: not enough space. Resize forbidden. %zu needed, destination is NULL",
                  (const void *)src, (void *)NULL, count + 1);
            return NULL;
        }
        *dest = new_qstr(count + 1);
        if (!*dest) {
            q_log(LOG_ERR, "could not allocate new Q_STR of size %zu", count + 1);
            return NULL;
        }
    }
    Q_STR *str = *dest;
    // Checked before the sum below is formed, since a wrapped need would look small and let the
    // copy run past the buffer.
    if (str->written > SIZE_MAX - count - 1) {
        q_log(LOG_ERR, "integer overflow in qstrcat_ex size calculation");
        return NULL;
    }
    // With 5 bytes written and 3 to add, need is 9: the new bytes land at 5 to 7 and the NUL at 8.
    // A length of 8 therefore still has to grow.
    size_t need = str->written + count + 1;
    if (str->length < need || !str->data) {
        if (!resize) {
            q_log(LOG_ERR, "%p to %p: not enough space. Resize forbidden. %zu needed, %zu available",
                  (const void *)src, (void *)str, need, str->length);
            return NULL;
        }
        // A failed growth destroys the string and its earlier content, leaving *dest NULL. Other
        // pointers the caller kept to the same string are then dangling.
        if (!qstr_grow_exact(str, need)) {
            _free_qstr(dest);
            return NULL;
        }
    }
    // src must not point into this string's own buffer, because the growth above may have moved or
    // freed that block.
    if (count) memcpy(str->data + str->written, src, count);
    str->written += count;
    str->data[str->written] = 0;
    return str;
}

Q_STR *qstrcat_bytes_ex(Q_STR **dest, const char *src, size_t count)
{
    q_check(dest, return NULL);
    // An empty piece is logged as an error, so callers whose pieces may be empty should use
    // qstrcat_ex, which accepts a count of 0.
    if (count == 0) {
        q_log(LOG_ERR, "Could not copy 0 or less (%zu) octet!", count);
        return NULL;
    }
    return qstrcat_ex(dest, src, count, 1);
}

Q_STR *qstrprintf_ex(Q_STR **dest, const char *format, ...)
{
    q_check(format, return NULL);
    va_list args, copy;
    va_start(args, format);
    va_copy(copy, args);
    // The first pass only measures. It uses up its argument list, hence the copy; the original
    // list is kept for the real write. n does not count the NUL.
    int n = vsnprintf(NULL, 0, format, copy);
    va_end(copy);
    if (n < 0) {
        q_log(LOG_ERR,
              "there was an error while computing the new size according to format \"%s\" for Q_STR %p",
              format, (void *)*dest);
        va_end(args);
        return NULL;
    }
    size_t need = (size_t)n + 1;
    if (*dest) {
        // The buffer only grows here, so a shorter text reuses the larger one. Old bytes may then
        // remain behind the new terminator, and only written tells where the content ends.
        if ((*dest)->length < need || !(*dest)->data) {
            if (!resize_qstr(*dest, need)) {
                q_log(LOG_ERR, "could not resize Q_STR %p to size %zu", (void *)*dest, need);
                va_end(args);
                return NULL;
            }
        }
    } else {
        *dest = new_qstr(need);
        if (!*dest) {
            q_log(LOG_ERR, "could not allocate Q_STR of size %zu", need);
            va_end(args);
            return NULL;
        }
    }
    // Format arguments must not point into this string's buffer, as it is overwritten here and may
    // have moved during the resize.
    vsnprintf((*dest)->data, need, format, args);
    va_end(args);
    (*dest)->written = (size_t)n;
    return *dest;
}

Q_STR *qstrprintf_cat_ex(Q_STR **dest, const char *format, ...)
{
    q_check(format, return NULL);
    va_list args, copy;
    va_start(args, format);
    va_copy(copy, args);
    int n = vsnprintf(NULL, 0, format, copy);
    va_end(copy);
    if (n < 0) {
        q_log(LOG_ERR, "vsnprintf size estimation failed for format \"%s\"", format);
        va_end(args);
        return NULL;
    }
    if (!*dest) {
        *dest = new_qstr((size_t)n + 1);
        if (!*dest) {
            va_end(args);
            return NULL;
        }
    }
    Q_STR *str = *dest;
    if (str->written > SIZE_MAX - (size_t)n - 1) {
        q_log(LOG_ERR, "integer overflow computing total_needed in qstrprintf_cat_ex");
        va_end(args);
        return NULL;
    }
    size_t total = str->written + (size_t)n + 1;
    // Unlike in qstrcat_ex, a failed resize here keeps the string and its content, so a NULL
    // result does not mean that *dest is NULL.
    if (str->length < total || !str->data) {
        if (!resize_qstr(str, total)) {
            q_log(LOG_ERR, "could not resize Q_STR %p to size %zu", (void *)str, total);
            va_end(args);
            return NULL;
        }
    }
    // The space from the end of the content is at least n + 1 bytes after the check above, so the
    // text fits whole and its first byte replaces the old NUL.
    int w = vsnprintf(str->data + str->written, str->length - str->written, format, args);
    va_end(args);
    if (w < 0) {
        q_log(LOG_ERR, "vsnprintf failed while writing at offset %zu in Q_STR %p", str->written,
              (void *)str);
        return NULL;
    }
    str->written += (size_t)w;
    str->data[str->written] = 0;
    return str;
}

int write_and_fit_ex(char **dest, size_t *size, size_t *written, const char *src, size_t count,
                     size_t spare)
{
    // Nothing to add succeeds without allocating, so a NULL *dest stays NULL and the two counters
    // keep their values.
    if (count == 0) return 1;
    if (!*dest) {
        *written = 0;
        *size = 0;
    }
    if (*written > SIZE_MAX - count - 1) return 0;
    size_t need = *written + count + 1;
    if (need > SIZE_MAX - spare) return 0;
    size_t new_size = need + spare;
    // Also grows when need equals the size exactly. Appending 3 bytes to 4 in an 8-byte buffer
    // gives need 8, and with 8 spare bytes the buffer becomes 16.
    if (need >= *size || !*dest) {
        char *grown = (char *)str_realloc(*dest, new_size, "(*dest)", __LINE__);
        if (!grown) {
            q_log(LOG_ERR, "reallocation error !!!!");
            return 0;
        }
        memset(grown + *size, 0, new_size - *size);
        *dest = grown;
        *size = new_size;
    }
    memcpy(*dest + *written, src, count);
    *written += count;
    (*dest)[*written] = 0;
    return 1;
}

int write_and_fit(char **dest, size_t *size, size_t *written, const char *src)
{
    return write_and_fit_ex(dest, size, written, src, strlen(src), 8);
}

// ---- files ----

Q_STR *file_to_qstr(const char *filename)
{
    q_check(filename, q_log(LOG_ERR, "Unable to make a string from NULL filename"); return NULL);
    struct stat st;
    int fd = q_file_open_regular(filename, &st);
    if (fd == Q_FILE_NOT_REGULAR) return NULL; /* logged */
    if (fd < 0) {
        q_log(LOG_ERR, "Unable to open %s for reading. Errno: %s", filename, strerror(errno));
        return NULL;
    }
    // Refused before anything is allocated; the descriptor is still a plain one here and has to be
    // closed by hand.
    if (st.st_size > INT32_MAX) {
        q_log(LOG_ERR, "file size >= 4GB is not possible yet. %s is %lld oct", filename,
              (long long)st.st_size);
        close(fd);
        return NULL;
    }
    long long size = (long long)st.st_size;
    q_log(LOG_DEBUG, "%s file size is: %lld", filename, size);
    // From here the stream owns the descriptor, so later exits use fclose alone; closing both
    // would close the number twice.
    FILE *in = fdopen(fd, "rb");
    if (!in) {
        q_log(LOG_ERR, "fdopen failed on %s (fd=%d)", filename, fd);
        close(fd);
        return NULL;
    }
    // The extra byte gives even an empty file a real buffer with a terminator, since new_qstr(0)
    // would make none.
    Q_STR *tmpstr = new_qstr((size_t)size + 1);
    q_check(tmpstr, q_log(LOG_ERR, "Unable to get a new qstr of %lld octets", size + 1);
            fclose(in); return NULL);
    tmpstr->written = (size_t)size;
    if (size == 0) {
        fclose(in);
        return tmpstr;
    }
    size_t got = fread(tmpstr->data, 1, (size_t)size, in);
    // Reading nothing from a file that reported a size is a failure. Freeing sets tmpstr to NULL,
    // so the shared return at the end hands back NULL.
    if (got == 0) {
        q_log(LOG_ERR, "Couldn't read %s, fread return 0", filename);
        free_qstr_nolog(&tmpstr);
    } else if (ferror(in)) {
        q_log(LOG_ERR, "There were some errors when reading %s", filename);
        free_qstr_nolog(&tmpstr);
    } else if (got < (size_t)size) {
        /* the file shrank since fstat: keep what was read */
        tmpstr->written = got;
        tmpstr->data[got] = 0;
    }
    fclose(in);
    return tmpstr;
}

int qstr_to_fd(const Q_STR *str, FILE *out, int flag)
{
    (void)flag;
    q_check(out, return 0);
    q_check(str, return 0);
    int ok = 1;
    if (str->written) {
        size_t put = fwrite(str->data, 1, str->written, out);
        if (put != str->written) {
            q_log(LOG_ERR, "Couldn't write file, fwrite %zu of %zu octets", put, str->written);
            ok = 0;
        }
    }
    // The stream's error flag stays set, so an error from an earlier write on the same stream also
    // gives 0 here, even for an empty string.
    if (ferror(out)) {
        q_log(LOG_ERR, "There were some errors when writing to %d", fileno(out));
        ok = 0;
    }
    return ok;
}

int qstr_to_file(const Q_STR *str, const char *filename)
{
    q_check(str, return 0);
    q_check(filename, return 0);
    // An existing file is emptied before the first byte is written, so a failed write loses its
    // old content. The 0600 mode applies only when the file is created.
    int fd = open(filename, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        q_log(LOG_ERR, "Couldn't open %s for writing (0600). Errno: %s", filename, strerror(errno));
        return 0;
    }
    FILE *out = fdopen(fd, "wb");
    if (!out) {
        q_log(LOG_ERR, "fdopen failed for %s (fd=%d). Errno: %s", filename, fd, strerror(errno));
        close(fd);
        return 0;
    }
    int ok = qstr_to_fd(str, out, 1);
    // fwrite may leave bytes in the stream's buffer, and an error such as a full disk can first
    // show when fclose flushes them.
    if (fclose(out) != 0) ok = 0;
    q_log(LOG_DEBUG, "%s file size is: %lld", filename, (long long)str->written);
    return ok;
}

// ---- producers ----

/* Looks key (key_len bytes) up: 1 with *value set (lent, may be NULL), or 0. */
typedef int (*TEMPLATE_LOOKUP_FN)(void *user, const char *key, size_t key_len, const char **value);

static Q_STR *template_expand(const char *tmpl, TEMPLATE_LOOKUP_FN lookup, void *user)
{
    if (!tmpl) return NULL;
    size_t len = strlen(tmpl);
    // The 256 bytes are only a head start for inserted values; the appends enlarge the buffer if
    // the result is longer.
    Q_STR *out = new_qstr(len + 256);
    if (!out) return NULL;
    size_t i = 0;
    while (i < len) {
        // Looking one byte ahead stays inside the text, because after the last byte comes its NUL.
        // A "{{" with no "}}" after it is copied as ordinary bytes.
        if (tmpl[i] == '{' && tmpl[i + 1] == '{') {
            const char *close = strstr(tmpl + i + 2, "}}");
            if (close) {
                size_t key_len = (size_t)(close - (tmpl + i + 2));
                // template_hash_lookup copies the key into 256 bytes with a NUL, so this limit has
                // to stay in step with that array. A longer key falls through and is copied byte
                // by byte.
                if (key_len <= 255) {
                    const char *key = tmpl + i + 2;
                    const char *value = NULL;
                    // The key is not terminated, so lookups must go by key_len. An inserted value
                    // is not scanned again, so braces inside it are left as they are.
                    if (lookup && lookup(user, key, key_len, &value) == 1 && value)
                        qstrprintf_cat_ex(&out, "%s", value);
                    else
                        qstrprintf_cat_ex(&out, "{{%.*s}}", (int)key_len, key);
                    if (!out) return NULL;
                    // Moves past the closing braces. In "{{a}}b" the close is at 3 and key_len is
                    // 1, so i becomes 5 and the scan goes on at "b".
                    i = (size_t)(close - tmpl) + 2;
                    continue;
                }
            }
        }
        qstrprintf_cat_ex(&out, "%c", tmpl[i]);
        if (!out) return NULL;
        i++;
    }
    return out;
}

static int template_hash_lookup(void *user, const char *key, size_t key_len, const char **value)
{
    char name[256];
    memcpy(name, key, key_len);
    name[key_len] = 0;
    char *text = NULL;
    // Copying the key first gives the table a terminated name. The text found is lent by the
    // table, and template_expand copies it into the output straight away.
    if (ht_get_string((HASH_TABLE *)user, name, &text) != 1) return 0;
    *value = text;
    return 1;
}

Q_STR *template_to_qstr(const char *tmpl, HASH_TABLE *table)
{
    // Without a table no lookup is passed, so each placeholder is written back with its braces.
    return template_expand(tmpl, table ? template_hash_lookup : NULL, table);
}

Q_STR *q_str_url_encode(const char *text)
{
    if (!text) return NULL;
    size_t len = strlen(text);
    // Keeps len * 3 + 1, and the further byte new_qstr adds, from wrapping.
    if (len > (SIZE_MAX - 2) / 3) return NULL;
    // Sized for the worst case of three output bytes per input byte plus the NUL, so the appends
    // below do not have to reallocate.
    Q_STR *out = new_qstr(len * 3 + 1);
    if (!out) return NULL;
    for (size_t i = 0; i < len; i++) {
        // Must be unsigned: a negative char would be widened to int and print as eight hex digits.
        // Byte 0xC3 gives "%C3", and "a b" becomes "a%20b".
        unsigned char c = (unsigned char)text[i];
        int keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   c == '-' || c == '.' || c == '_' || c == '~';
        Q_STR *r = keep ? qstrprintf_cat_ex(&out, "%c", c) : qstrprintf_cat_ex(&out, "%%%02X", c);
        if (!r) {
            // A failed append leaves the partial string in place, so it is freed here and the
            // caller gets NULL, not a shortened result.
            if (out)
                free_qstr_nolog(&out);
            else
                q_log(LOG_DEBUG, "%s is already NULL", "&out");
            return NULL;
        }
    }
    return out;
}
