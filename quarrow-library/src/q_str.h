/* q_str: the growable byte string Q_STR and the library's functions on
 * NUL-terminated texts.
 *
 * A Q_STR owns its buffer; every writer keeps `written` + 1 bytes inside the
 * buffer and a NUL at data[written], so the content may be used as a C text
 * (content may still hold NUL bytes: appends copy by count). Appends grow the
 * buffer to exactly the size needed; callers that append often size it first.
 *
 * Results follow the library's rule: 1 success, 0 failure, or the new object
 * or NULL. Checked NULL arguments are reported through q_check (debug level),
 * allocation failures through q_calloc / q_realloc (error level); nothing
 * aborts. No shared state: a Q_STR belongs to one thread at a time, and the
 * text functions may run on any thread. */
#ifndef Q_STR_H
#define Q_STR_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "q_list.h"

struct HASH_TABLE;

struct Q_STR {
    char *data;     /* owned bytes; NULL only for a size-0 string or after a resize to 0 */
    size_t length;  /* bytes allocated for data (content plus terminator room) */
    size_t written; /* content bytes; data[written] is 0 after every write */
};

// ---- string buffer ----

/* A new Q_STR with size + 1 zeroed bytes (length = size), or with no buffer
 * for size 0; NULL on failure or for SIZE_MAX. */
Q_STR *new_qstr(size_t size);
/* Frees *ptr and its text and sets *ptr to NULL; 1, or 0 for NULL. */
int _free_qstr(Q_STR **ptr);
/* The same without any message; 1 for a NULL *ptr. */
int free_qstr_nolog(Q_STR **ptr);
/* List destructor form (void * for LIST_DESTRUCTOR); NULL does nothing. */
void free_qstr_ptr(void *ptr);
void free_qstr_ptr_nolog(void *ptr);
/* written = 0 and the first length bytes zeroed; 1 or 0. */
int empty_qstr(Q_STR *qstr);
/* A deep copy carrying length and written; NULL on failure. */
Q_STR *qstrdup(const Q_STR *str);
/* Sets the buffer to exactly size bytes (0 frees it); written is kept.
 * 1, or 0 with the old buffer kept. */
int resize_qstr(Q_STR *qstr, size_t size);

/* *to must be NULL: makes a Q_STR holding count bytes of from. 1 or 0. */
int char_to_qstr_ex(const char *from, size_t count, Q_STR **to);
/* A new Q_STR holding a copy of src, or NULL. */
Q_STR *char_to_qstr(const char *src);
/* Wraps src (malloc'ed; the Q_STR takes ownership) without copying. */
Q_STR *char_to_qstr_nocopy(char *src);

/* Appends count bytes of src to *dest (made when NULL and resize is set);
 * returns *dest or NULL. A failed reallocation frees *dest and clears it. */
Q_STR *qstrcat_ex(Q_STR **dest, const char *src, size_t count, int resize);
/* qstrcat_ex with resizing; a count of 0 is refused. */
Q_STR *qstrcat_bytes_ex(Q_STR **dest, const char *src, size_t count);
/* Replaces the content of *dest with the formatted text (made when NULL). */
Q_STR *qstrprintf_ex(Q_STR **dest, const char *format, ...) __attribute__((format(printf, 2, 3)));
/* Appends the formatted text to *dest (made when NULL). */
Q_STR *qstrprintf_cat_ex(Q_STR **dest, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

/* Appends count bytes to a plain buffer triple (*dest of *size bytes with
 * *written used), growing it to written + count + 1 + spare bytes when it is
 * too small; a NUL follows the content. 1, or 0 (buffer kept). */
int write_and_fit_ex(char **dest, size_t *size, size_t *written, const char *src, size_t count,
                     size_t spare);
/* write_and_fit_ex of a whole text with 8 spare bytes. */
int write_and_fit(char **dest, size_t *size, size_t *written, const char *src);

/* A new Q_STR holding the whole file (under 2 GiB), or NULL. */
Q_STR *file_to_qstr(const char *filename);
/* Writes the content to out; 1 or 0. The flag is unused on this platform. */
int qstr_to_fd(const Q_STR *str, FILE *out, int flag);
/* Creates or truncates filename (mode 0600) with the content; 1 or 0. */
int qstr_to_file(const Q_STR *str, const char *filename);

/* A new Q_STR of the template with every "{{key}}" (key of at most 255
 * bytes) replaced by the table's string for the key; keys the table does not
 * hold as a non-NULL string stay as written, and without a table the result
 * equals the template. NULL for a NULL template. */
Q_STR *template_to_qstr(const char *tmpl, HASH_TABLE *table);
/* A new Q_STR with text percent-encoded (RFC 3986 unreserved bytes kept,
 * every other byte "%XX"), or NULL. */
Q_STR *q_str_url_encode(const char *text);

// ---- text functions ----

/* First place in s1 where s2 matches ignoring ASCII case, or NULL. An empty
 * s2 matches at the start of a non-empty s1; an empty s1 gives NULL. */
char *q_strcasestr(const char *s1, const char *s2);
/* Cuts trailing white space in place; returns the first non-space byte. */
char *trim_nocopy(char *s);
/* A new trimmed copy (free it), or NULL. */
char *trim(const char *s);
/* fgets with a 64-bit size check (refuses INT_MAX or more). */
char *qfgets(char *buffer, size_t size, FILE *stream);
/* ASCII upper / lower case of string into dest of dest_size bytes (may be
 * string itself). 1, or 0 when dest cannot hold the text and its NUL. */
int strup(const char *string, char *dest, size_t dest_size);
int strlo(const char *string, char *dest, size_t dest_size);

/* Moves *it by step (not 0) while the byte at it is c (any space when c is
 * ' '). 1 when it stopped inside the text, 0 when it ran out. */
int skipw(const char *string, char c, size_t *it, int step);
/* Moves *it by step until the byte at it is c (any space when c is ' '). */
int skipu(const char *string, char c, size_t *it, int step);
/* Copies from[*it] into to (size bytes with the NUL, at least 1) up to delim
 * or the end, advancing *it; 1 when it stopped on delim. */
int strcpy_u(const char *from, char *to, size_t size, char delim, size_t *it);

/* A new NULL-ended array of new texts: str cut at every delim. Empty pieces
 * are kept only when keep_empty is 1. Free with free_split_result. */
char **split(const char *str, const char *delim, int keep_empty);
/* Entries before the NULL; -1 for NULL or an empty array. */
int split_count(char **split_result);
int free_split_result(char ***tab);
/* A new text of the entries with delim (or nothing) between neighbours. */
char *join(char **tab, const char *delim);

/* A new text with every pattern replaced by replacement, or NULL. */
char *str_replace(const char *string, const char *pattern, const char *replacement);
/* Every byte of string[0..len) found in mask[0..masklen) becomes replacement. */
int str_sanitize_ex(char *string, size_t string_len, const char *mask, size_t masklen,
                    char replacement);
int str_sanitize(char *string, const char *mask, char replacement);

/* 1 when the whole text matches the wildcard pattern (? * [set] \x), 0 when
 * not, -2 when the text ran out first. A '[' without a closing ']' is an
 * ordinary byte. */
int str_wildcard_match(const char *text, const char *pattern);
int str_wildcard_match_nocase(const char *text, const char *pattern);

/* Converts s[start..end) with base; the value is stored only on success. */
int str_to_int_ex(const char *s, size_t start, size_t end, int *i, int base);
int str_to_int(const char *s, int *i, int base);
/* As str_to_int_ex, the refusal text written into *infos instead of logged. */
int str_to_int_nolog(const char *s, size_t start, size_t end, int *i, int base, Q_STR **infos);
int str_to_long_ex(const char *s, size_t start, size_t end, long *i, int base);
int str_to_long(const char *s, long *i, int base);
int str_to_long_long_ex(const char *s, size_t start, size_t end, int64_t *i, int base);
int str_to_long_long(const char *s, int64_t *i, int base);

/* Appends the regular files of dir whose whole path matches pattern (no
 * case) to result: mode 0 new texts (free), mode 1 Q_STR records. */
int scan_dir_ex(const char *dir, const char *pattern, LIST *result, int recurse, int mode);
int scan_dir(const char *dir, LIST *result, int recurse);

/* 1 when the count bytes are well-formed UTF-8 (RFC 3629). */
int str_is_valid_utf8(const char *bytes, size_t count);
/* Bytes of the well-formed UTF-8 character (RFC 3629: no overlong form, no
 * surrogate, nothing past U+10FFFF) the count bytes at s start with: 1 to
 * 4, or 0 when they start with none (a byte no character starts with, or a
 * character cut short by the count). Any thread. */
size_t q_utf8_char(const char *s, size_t count);
/* Copies text into out (size bytes) with every byte that is no part of a
 * well-formed UTF-8 character written as "\xhh" (two lower-case hex
 * digits); every other byte, a control byte or a backslash too, is kept.
 * What comes out is well-formed UTF-8 whatever came in, so no reader of it
 * (a font's measure, a cut at a character's end) meets a sequence it
 * would read wrong. Ends before a character or escape that would not fit
 * whole and terminates out (size above 0); the number of bytes written,
 * the NUL not counted. NULL text: "". Any thread. */
size_t q_utf8_escape(const char *text, char *out, size_t size);
/* The bytes q_utf8_escape writes for the whole of text, the NUL not
 * counted (0 for NULL). */
size_t q_utf8_escaped_length(const char *text);
/* How many of the first length bytes of text to keep so that they fit in
 * room bytes without ending inside a UTF-8 character: length when it fits,
 * else room, stepped back (three bytes at most) while the first byte left
 * out continues a character, so that character is left out whole. 0 for a
 * NULL text. Any thread. */
size_t q_utf8_fit(const char *text, size_t length, size_t room);

#endif
