/* export_meta: the metadata record every writer embeds from, and the two
 * blocks the JPEG writer puts in its APP1 markers: the EXIF payload (a
 * little-endian TIFF structure: IFD0, the Exif IFD and the GPS IFD) and
 * the XMP packet (Dublin Core, rights, IPTC and Photoshop place names, GPS,
 * flat and hierarchical keywords).
 *
 * Both builders are all-or-nothing: a block that does not fit its buffer
 * gives -1 and the writer leaves it out. Texts come from the user and from
 * photographs' own files; XML escaping makes them inert in the packet.
 *
 * Sections: helpers, XML escaping, the IFD serialiser, EXIF, XMP.
 * Reentrant; nothing logs. */
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "export/export.h"

// ---- helpers ----

#define T_BYTE 1
#define T_ASCII 2
#define T_SHORT 3
#define T_LONG 4
#define T_RATIONAL 5
#define T_UNDEFINED 7

#define EXIF_POINTER_TAG 34665
#define GPS_POINTER_TAG 34853

void export_meta_init(EXPORT_META *meta)
{
    if (!meta) return;
    memset(meta, 0, sizeof *meta);
    meta_clear(&meta->meta);
}

/* "%Y:%m:%d %H:%M:%S" of the capture time, the camera's clock reading;
 * empty for none or a failed conversion. */
static void exif_date(int64_t when, char out[20])
{
    out[0] = '\0';
    struct tm tm;
    if (when == 0 || meta_clock_fields(when, &tm) != 0) return;
    if (strftime(out, 20, "%Y:%m:%d %H:%M:%S", &tm) == 0) out[0] = '\0';
}

/* A non-negative value rounded into the range of an unsigned 32-bit
 * numerator (NaN counts as 0). */
static uint32_t round_u32(double x)
{
    if (!(x > 0.0)) return 0;
    if (x >= 4294967295.0) return 4294967295u;
    return (uint32_t)llround(x);
}

static void put16(unsigned char *p, uint16_t v)
{
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}

static void put32(unsigned char *p, uint32_t v)
{
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

// ---- XML escaping ----

/* Bytes of the UTF-8 character a lead byte starts; 1 for anything else. */
static size_t utf8_length(unsigned char c)
{
    if (c >= 0xF0 && c <= 0xF4) return 4;
    if (c >= 0xE0) return c <= 0xEF ? 3 : 1;
    if (c >= 0xC2) return 2;
    return 1;
}

void export_xml_escape(char *out, size_t size, const char *text)
{
    if (!out || size == 0) return;
    out[0] = '\0';
    if (!text) return;
    size_t used = 0;
    for (const unsigned char *s = (const unsigned char *)text; *s; s++) {
        const char *piece;
        char one[2] = {(char)*s, '\0'};
        switch (*s) {
        case '&': piece = "&amp;"; break;
        case '<': piece = "&lt;"; break;
        case '>': piece = "&gt;"; break;
        case '"': piece = "&quot;"; break;
        case '\'': piece = "&apos;"; break;
        default:
            if (*s < 32 && *s != '\n') continue;
            piece = one;
        }
        size_t n = strlen(piece);
        if (used + n + 8 > size) break; /* fewer than 8 bytes would remain */
        memcpy(out + used, piece, n);
        used += n;
    }
    /* A cut inside a UTF-8 character drops its lead and continuation bytes
     * rather than leaving half a character, which no XML reader takes. */
    size_t start = used, trailing = 0;
    while (start > 0 && trailing < 3 && ((unsigned char)out[start - 1] & 0xC0) == 0x80) {
        start--;
        trailing++;
    }
    if (start > 0) {
        unsigned char lead = (unsigned char)out[start - 1];
        if (lead >= 0xC0 && trailing + 1 < utf8_length(lead)) used = start - 1;
    }
    out[used] = '\0';
}

// ---- the IFD serialiser ----

static size_t value_size(const EXPORT_EXIF_ENTRY *e)
{
    switch (e->type) {
    case T_SHORT: return (size_t)e->count * 2;
    case T_LONG: return (size_t)e->count * 4;
    case T_RATIONAL: return (size_t)e->count * 8;
    default: return e->count; /* BYTE, ASCII, UNDEFINED */
    }
}

/* The bytes of one entry's values, little-endian, into p. */
static void put_values(unsigned char *p, const EXPORT_EXIF_ENTRY *e)
{
    if (e->type == T_SHORT) {
        const uint16_t *v = (const uint16_t *)e->data;
        for (uint32_t i = 0; i < e->count; i++) put16(p + 2 * i, v[i]);
    } else if (e->type == T_LONG || e->type == T_RATIONAL) {
        const uint32_t *v = (const uint32_t *)e->data;
        uint32_t words = e->type == T_LONG ? e->count : e->count * 2;
        for (uint32_t i = 0; i < words; i++) put32(p + 4 * i, v[i]);
    } else {
        memcpy(p, e->data, e->count);
    }
}

/* Bytes an IFD of these entries takes with its values (and with a pointer
 * entry when has_pointer). */
static size_t ifd_size(const EXPORT_EXIF_ENTRY *entries, int count, int has_pointer)
{
    size_t n = 2 + 12 * (size_t)(count + (has_pointer ? 1 : 0)) + 4;
    for (int i = 0; i < count; i++) {
        size_t v = value_size(&entries[i]);
        if (v > 4) n += v + (v & 1);
    }
    return n;
}

size_t export_exif_ifd_write(const EXPORT_EXIF_ENTRY *entries, int count, unsigned char *tiff, size_t capacity,
                             size_t offset, uint16_t pointer_tag, uint32_t pointer_value)
{
    if (!tiff || count < 0 || (count > 0 && !entries) || (offset & 1)) return 0;
    size_t total = ifd_size(entries, count, pointer_tag != 0);
    if (offset > capacity || total > capacity - offset || offset + total > 0xFFFFFFFFu) return 0;

    int n = count + (pointer_tag != 0 ? 1 : 0);
    unsigned char *p = tiff + offset;
    put16(p, (uint16_t)n);
    p += 2;
    size_t data_at = offset + 2 + 12 * (size_t)n + 4; /* out-of-line values go here */
    int pointer_done = pointer_tag == 0;
    for (int i = 0; i <= count; i++) {
        if (!pointer_done && (i == count || entries[i].tag > pointer_tag)) {
            uint32_t ptr[1] = {pointer_value};
            EXPORT_EXIF_ENTRY pe = {pointer_tag, T_LONG, 1, ptr};
            put16(p, pe.tag);
            put16(p + 2, pe.type);
            put32(p + 4, 1);
            memset(p + 8, 0, 4);
            put_values(p + 8, &pe);
            p += 12;
            pointer_done = 1;
        }
        if (i == count) break;
        const EXPORT_EXIF_ENTRY *e = &entries[i];
        put16(p, e->tag);
        put16(p + 2, e->type);
        put32(p + 4, e->count);
        memset(p + 8, 0, 4);
        size_t v = value_size(e);
        if (v <= 4) {
            put_values(p + 8, e);
        } else {
            put32(p + 8, (uint32_t)data_at);
            put_values(tiff + data_at, e);
            data_at += v;
            if (v & 1) tiff[data_at++] = 0;
        }
        p += 12;
    }
    put32(p, 0); /* next IFD */
    return data_at;
}

// ---- EXIF ----

/* One rational as numerator round(x * scale), at least 1, over scale; 0
 * when x is not positive or x * scale passes 4294967000. */
static int make_rational(double x, double scale, uint32_t out[2])
{
    if (!(x > 0.0) || !(x * scale <= 4294967000.0)) return 0;
    uint32_t num = round_u32(x * scale);
    out[0] = num < 1 ? 1 : num;
    out[1] = (uint32_t)scale;
    return 1;
}

/* Degrees, minutes and thousandths of seconds of an angle; seconds that
 * round to 60 carry into the minutes, and minutes into the degrees. */
static void dms(double angle, uint32_t out[6])
{
    double a = fabs(angle);
    if (!(a < 360.0)) a = 0.0; /* NaN, or no angle at all */
    double deg = floor(a);
    double f = (a - deg) * 60.0;
    double min = floor(f);
    uint32_t sec = round_u32((f - min) * 60.0 * 1000.0);
    uint32_t d = (uint32_t)deg, m = (uint32_t)min;
    if (sec >= 60000) {
        sec -= 60000;
        m++;
    }
    if (m >= 60) {
        m -= 60;
        d++;
    }
    out[0] = d, out[1] = 1;
    out[2] = m, out[3] = 1;
    out[4] = sec, out[5] = 1000;
}

static void add_entry(EXPORT_EXIF_ENTRY *list, int *n, uint16_t tag, uint16_t type, uint32_t count,
                      const void *data)
{
    list[*n] = EXPORT_EXIF_ENTRY{tag, type, count, data};
    (*n)++;
}

static void add_text(EXPORT_EXIF_ENTRY *list, int *n, uint16_t tag, const char *text, size_t cap)
{
    size_t len = strnlen(text, cap);
    if (len == 0 || len == cap) return; /* empty, or not terminated within its field */
    add_entry(list, n, tag, T_ASCII, (uint32_t)len + 1, text);
}

int export_exif_build(const EXPORT_META *meta, int space, unsigned char *out, size_t capacity, size_t *length)
{
    if (!meta || !out || !length) return -1;
    *length = 0;
    if (capacity < 14) return -1;

    char date[20];
    exif_date(meta->captured, date);
    static const uint16_t orientation = 1;
    static const char software[] = EXPORT_SOFTWARE;
    const PHOTO_META *pm = &meta->meta;
    const char *description = pm->caption[0] ? pm->caption : pm->title;
    size_t description_cap = pm->caption[0] ? sizeof pm->caption : sizeof pm->title;

    /* IFD0 without its two pointers, the GPS pointer added below */
    EXPORT_EXIF_ENTRY ifd0[10];
    int n0 = 0;
    add_text(ifd0, &n0, 270, description, description_cap);
    add_text(ifd0, &n0, 271, meta->make, sizeof meta->make);
    add_text(ifd0, &n0, 272, meta->model, sizeof meta->model);
    add_entry(ifd0, &n0, 274, T_SHORT, 1, &orientation);
    add_entry(ifd0, &n0, 305, T_ASCII, sizeof software, software);
    add_text(ifd0, &n0, 306, date, sizeof date);
    add_text(ifd0, &n0, 315, pm->artist, sizeof pm->artist);
    add_text(ifd0, &n0, 33432, pm->copyright, sizeof pm->copyright);

    /* the Exif IFD */
    uint32_t exposure[2], fnumber[2], focal[2];
    uint16_t iso = 0;
    static const char exif_version[4] = {'0', '2', '3', '0'};
    uint16_t colour_space = space == 0 ? 1 : 0xFFFF;
    EXPORT_EXIF_ENTRY exif[8];
    int ne = 0;
    if (make_rational(meta->shutter, 100000.0, exposure)) add_entry(exif, &ne, 33434, T_RATIONAL, 1, exposure);
    if (make_rational(meta->aperture, 100.0, fnumber)) add_entry(exif, &ne, 33437, T_RATIONAL, 1, fnumber);
    if (meta->iso > 0.0 && meta->iso < 65535.0) {
        iso = (uint16_t)meta->iso;
        add_entry(exif, &ne, 34855, T_SHORT, 1, &iso);
    }
    add_entry(exif, &ne, 36864, T_UNDEFINED, 4, exif_version);
    add_text(exif, &ne, 36867, date, sizeof date);
    if (make_rational(meta->focal, 100.0, focal)) add_entry(exif, &ne, 37386, T_RATIONAL, 1, focal);
    add_entry(exif, &ne, 40961, T_SHORT, 1, &colour_space);
    add_text(exif, &ne, 42036, meta->lens, sizeof meta->lens);

    /* the GPS IFD */
    static const unsigned char gps_version[4] = {2, 3, 0, 0};
    const char *lat_ref = meta->latitude < 0.0 ? "S" : "N";
    const char *lon_ref = meta->longitude < 0.0 ? "W" : "E";
    uint32_t lat[6], lon[6], alt[2];
    unsigned char alt_ref = meta->altitude < 0.0 ? 1 : 0;
    EXPORT_EXIF_ENTRY gps[7];
    int ng = 0;
    uint32_t gps_pointer[1] = {0};
    if (meta->has_gps) {
        dms(meta->latitude, lat);
        dms(meta->longitude, lon);
        alt[0] = round_u32(fabs(meta->altitude) * 100.0);
        alt[1] = 100;
        add_entry(gps, &ng, 0, T_BYTE, 4, gps_version);
        add_entry(gps, &ng, 1, T_ASCII, 2, lat_ref);
        add_entry(gps, &ng, 2, T_RATIONAL, 3, lat);
        add_entry(gps, &ng, 3, T_ASCII, 2, lon_ref);
        add_entry(gps, &ng, 4, T_RATIONAL, 3, lon);
        add_entry(gps, &ng, 5, T_BYTE, 1, &alt_ref);
        add_entry(gps, &ng, 6, T_RATIONAL, 1, alt);
        add_entry(ifd0, &n0, GPS_POINTER_TAG, T_LONG, 1, gps_pointer);
    }

    /* offsets count from the TIFF header at byte 6 */
    size_t exif_at = 8 + ifd_size(ifd0, n0, 1);
    size_t gps_at = exif_at + ifd_size(exif, ne, 0);
    gps_pointer[0] = (uint32_t)gps_at;
    size_t end = gps_at + (meta->has_gps ? ifd_size(gps, ng, 0) : 0);
    if (end + 6 > capacity) return -1;

    memcpy(out, "Exif\0\0", 6);
    unsigned char *tiff = out + 6;
    size_t cap = capacity - 6;
    tiff[0] = 'I', tiff[1] = 'I';
    put16(tiff + 2, 42);
    put32(tiff + 4, 8);
    if (export_exif_ifd_write(ifd0, n0, tiff, cap, 8, EXIF_POINTER_TAG, (uint32_t)exif_at) != exif_at) return -1;
    if (export_exif_ifd_write(exif, ne, tiff, cap, exif_at, 0, 0) != gps_at) return -1;
    if (meta->has_gps && export_exif_ifd_write(gps, ng, tiff, cap, gps_at, 0, 0) != end) return -1;
    *length = end + 6;
    return 0;
}

// ---- XMP ----

#define XMP_FIELD_SIZE 6144  /* one escaped text */
#define XMP_KEYWORD_SIZE 384 /* one escaped keyword */
#define XMP_MAX_SUBJECTS 128 /* flat keyword parts */

struct XMP_OUT {
    char *out;
    size_t capacity;
    size_t used;
    int failed;
};

static void xmp_put(XMP_OUT *x, const char *text)
{
    if (x->failed) return;
    size_t n = strlen(text);
    if (x->used + n + 1 > x->capacity) {
        x->failed = 1;
        return;
    }
    memcpy(x->out + x->used, text, n + 1);
    x->used += n;
}

static void xmp_printf(XMP_OUT *x, const char *format, ...) __attribute__((format(printf, 2, 3)));
static void xmp_printf(XMP_OUT *x, const char *format, ...)
{
    if (x->failed) return;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(x->out + x->used, x->capacity - x->used, format, args);
    va_end(args);
    if (n < 0 || (size_t)n >= x->capacity - x->used) {
        x->failed = 1;
        x->out[x->used] = '\0';
        return;
    }
    x->used += (size_t)n;
}

/* A language alternative (dc:title, dc:description, dc:rights). */
static void xmp_alt(XMP_OUT *x, const char *element, const char *text, char *scratch)
{
    if (!text[0]) return;
    export_xml_escape(scratch, XMP_FIELD_SIZE, text);
    xmp_printf(x, "<%s><rdf:Alt><rdf:li xml:lang=\"x-default\">%s</rdf:li></rdf:Alt></%s>", element, scratch,
               element);
}

static void xmp_simple(XMP_OUT *x, const char *element, const char *text, char *scratch)
{
    if (!text[0]) return;
    export_xml_escape(scratch, XMP_FIELD_SIZE, text);
    xmp_printf(x, "<%s>%s</%s>", element, scratch, element);
}

/* "%d,%.4f%c": whole degrees, minutes with four decimals, the hemisphere;
 * minutes that print as 60 carry into the degrees. */
static void xmp_gps(XMP_OUT *x, const char *element, double angle, char positive, char negative)
{
    double a = fabs(angle);
    if (!(a < 360.0)) a = 0.0;
    int deg = (int)a;
    double min = (a - deg) * 60.0;
    if (min >= 59.99995) {
        min = 0.0;
        deg++;
    }
    xmp_printf(x, "<%s>%d,%.4f%c</%s>", element, deg, min, angle < 0.0 ? negative : positive, element);
}

int export_xmp_build(const EXPORT_META *meta, char *out, size_t capacity, size_t *length)
{
    if (!meta || !out || !length || capacity == 0) return -1;
    *length = 0;
    out[0] = '\0';
    char *scratch = (char *)malloc(XMP_FIELD_SIZE);
    char(*subjects)[META_KEYWORD_SIZE] = (char(*)[META_KEYWORD_SIZE])malloc(XMP_MAX_SUBJECTS * META_KEYWORD_SIZE);
    if (!scratch || !subjects) {
        free(scratch);
        free(subjects);
        return -1;
    }
    XMP_OUT x = {out, capacity, 0, 0};
    const PHOTO_META *pm = &meta->meta;

    xmp_put(&x, "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
                "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
                "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                "<rdf:Description rdf:about=\"\""
                " xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
                " xmlns:xmpRights=\"http://ns.adobe.com/xap/1.0/rights/\""
                " xmlns:lr=\"http://ns.adobe.com/lightroom/1.0/\""
                " xmlns:Iptc4xmpCore=\"http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/\""
                " xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\""
                " xmlns:exif=\"http://ns.adobe.com/exif/1.0/\">");
    xmp_alt(&x, "dc:title", pm->title, scratch);
    xmp_alt(&x, "dc:description", pm->caption, scratch);
    if (pm->artist[0]) {
        export_xml_escape(scratch, XMP_FIELD_SIZE, pm->artist);
        xmp_printf(&x, "<dc:creator><rdf:Seq><rdf:li>%s</rdf:li></rdf:Seq></dc:creator>", scratch);
    }
    if (pm->copyright[0]) {
        xmp_alt(&x, "dc:rights", pm->copyright, scratch);
        xmp_put(&x, "<xmpRights:Marked>True</xmpRights:Marked>");
    }
    xmp_simple(&x, "Iptc4xmpCore:Location", pm->location, scratch);
    xmp_simple(&x, "photoshop:City", pm->city, scratch);
    xmp_simple(&x, "photoshop:State", pm->state, scratch);
    xmp_simple(&x, "photoshop:Country", pm->country, scratch);
    if (meta->has_gps) {
        xmp_gps(&x, "exif:GPSLatitude", meta->latitude, 'N', 'S');
        xmp_gps(&x, "exif:GPSLongitude", meta->longitude, 'E', 'W');
    }
    if (pm->keyword_count > 0) {
        char item[XMP_KEYWORD_SIZE];
        int count = meta_keywords_flatten(pm, subjects, XMP_MAX_SUBJECTS);
        xmp_printf(&x, "<%s><rdf:Bag>", "dc:subject");
        for (int i = 0; i < count; i++) {
            export_xml_escape(item, sizeof item, subjects[i]);
            xmp_printf(&x, "<rdf:li>%s</rdf:li>", item);
        }
        xmp_printf(&x, "</rdf:Bag></%s>", "dc:subject");
        if (meta_keywords_have_hierarchy(pm)) {
            int kc = pm->keyword_count < META_MAX_KEYWORDS ? pm->keyword_count : META_MAX_KEYWORDS;
            xmp_printf(&x, "<%s><rdf:Bag>", "lr:hierarchicalSubject");
            for (int i = 0; i < kc; i++) {
                export_xml_escape(item, sizeof item, pm->keywords[i]);
                xmp_printf(&x, "<rdf:li>%s</rdf:li>", item);
            }
            xmp_printf(&x, "</rdf:Bag></%s>", "lr:hierarchicalSubject");
        }
    }
    xmp_put(&x, "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>");

    free(scratch);
    free(subjects);
    if (x.failed) {
        out[0] = '\0';
        return -1;
    }
    *length = x.used;
    return 0;
}
