/* sidecar_meta: the "metadata" object of a sidecar, the JSON form of
 * PHOTO_META.
 *
 * Written members, in order: the eight texts ("title", "caption",
 * "artist", "copyright", "location", "city", "state", "country") when not
 * empty, "captured" when set, "captured_camera" when both times are set,
 * both as the clock readings they are, "YYYY-MM-DDThh:mm:ss" (no zone),
 * and "keywords" when there are any. Earlier versions wrote the times as
 * moments, "YYYY-MM-DDThh:mm:ssZ", the camera's clock read in the zone the
 * computer was in: such a text is read as the clock it shows in the zone
 * the computer is in now, which is what it showed where it was written. A
 * record from a caller is not trusted to be terminated or counted within
 * its arrays: texts are read within their fields and the keyword count is
 * bounded. Reading never fails: a member that is missing or of another
 * JSON type leaves its field empty. Any thread; nothing is logged. */
#include "sidecar_int.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// ---- the texts ----

struct META_TEXT {
    const char *key;
    size_t offset;  /* of the char array in PHOTO_META */
    size_t size;    /* bytes of that array, NUL included */
};

#define META_TEXT_ROW(name) {#name, offsetof(PHOTO_META, name), sizeof(((PHOTO_META *)0)->name)}

static const META_TEXT meta_texts[] = {
    META_TEXT_ROW(title),    META_TEXT_ROW(caption), META_TEXT_ROW(artist), META_TEXT_ROW(copyright),
    META_TEXT_ROW(location), META_TEXT_ROW(city),    META_TEXT_ROW(state),  META_TEXT_ROW(country),
};

/* Adds item under key; the object owns it afterwards. 0 when it could not
 * be made or added. */
static int add_item(cJSON *object, const char *key, cJSON *item)
{
    if (!item) return 0;
    if (!cJSON_AddItemToObject(object, key, item)) {
        cJSON_Delete(item);
        return 0;
    }
    return 1;
}

/* A JSON string of the first len bytes of text. */
static cJSON *string_of(const char *text, size_t len)
{
    char buffer[1024];
    if (len >= sizeof buffer) len = sizeof buffer - 1;
    memcpy(buffer, text, len);
    buffer[len] = '\0';
    return cJSON_CreateString(buffer);
}

// ---- writing ----

static int add_time(cJSON *object, const char *key, int64_t clock)
{
    char text[32];
    /* a time outside the years 1..9999 has no text and is left out */
    if (meta_time_format_clock(clock, text, sizeof text) != 0) return 1;
    return add_item(object, key, cJSON_CreateString(text));
}

cJSON *sidecar_meta_to_json(const PHOTO_META *meta)
{
    if (!meta) return NULL;
    cJSON *object = cJSON_CreateObject();
    if (!object) return NULL;
    for (const META_TEXT &t : meta_texts) {
        const char *text = (const char *)meta + t.offset;
        size_t len = strnlen(text, t.size - 1);
        if (len && !add_item(object, t.key, string_of(text, len))) goto fail;
    }
    if (meta->captured != 0) {
        if (!add_time(object, "captured", meta->captured)) goto fail;
        if (meta->captured_camera != 0 && !add_time(object, "captured_camera", meta->captured_camera))
            goto fail;
    }
    if (meta->keyword_count > 0) {
        int count = meta->keyword_count < META_MAX_KEYWORDS ? meta->keyword_count : META_MAX_KEYWORDS;
        cJSON *array = cJSON_CreateArray();
        if (!add_item(object, "keywords", array)) goto fail;
        for (int i = 0; i < count; i++) {
            cJSON *item = string_of(meta->keywords[i], strnlen(meta->keywords[i], META_KEYWORD_SIZE - 1));
            if (!item) goto fail;
            if (!cJSON_AddItemToArray(array, item)) {
                cJSON_Delete(item);
                goto fail;
            }
        }
    }
    return object;
fail:
    cJSON_Delete(object);
    return NULL;
}

// ---- reading ----

/* 1 with the clock reading of a string member; 0 when it is missing, not
 * a string, or neither a clock text nor an earlier version's UTC text. */
static int read_time(const cJSON *object, const char *key, int64_t *out)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(object, key);
    if (!cJSON_IsString(item) || !item->valuestring) return 0;
    int64_t t = 0;
    if (meta_time_parse_clock(item->valuestring, &t) != 0) {
        if (meta_time_parse_utc(item->valuestring, &t) != 0) return 0;
        t = meta_time_to_clock(t);
    }
    /* a time the writer could not write back (outside the years 1 to 9999)
     * would be lost at the next write: it is ignored here instead */
    char text[32];
    if (meta_time_format_clock(t, text, sizeof text) != 0) return 0;
    *out = t;
    return 1;
}

void sidecar_meta_from_json(const cJSON *object, PHOTO_META *meta)
{
    if (!cJSON_IsObject(object) || !meta) return;
    for (const META_TEXT &t : meta_texts) {
        const cJSON *item = cJSON_GetObjectItemCaseSensitive(object, t.key);
        if (!cJSON_IsString(item) || !item->valuestring) continue;
        char *field = (char *)meta + t.offset;
        size_t len = strnlen(item->valuestring, t.size - 1);
        memset(field, 0, t.size);
        memcpy(field, item->valuestring, len);
    }
    int64_t captured = 0, camera = 0;
    /* The camera's time belongs to a correction: it is read only beside a
     * valid, non-zero corrected time, so captured_camera is never set
     * while captured is 0. */
    if (read_time(object, "captured", &captured) && captured != 0) {
        meta->captured = captured;
        if (read_time(object, "captured_camera", &camera)) meta->captured_camera = camera;
    }
    const cJSON *keywords = cJSON_GetObjectItemCaseSensitive(object, "keywords");
    if (cJSON_IsArray(keywords)) {
        const cJSON *item = NULL;
        cJSON_ArrayForEach(item, keywords) {
            if (cJSON_IsString(item) && item->valuestring) meta_keyword_add(meta, item->valuestring);
        }
    }
}
