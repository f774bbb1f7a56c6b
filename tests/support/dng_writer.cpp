/* dng_writer: the TIFF layout, the DNG directories and a DC-only JPEG
 * encoder for previews.
 *
 * Sections: TIFF directories, the DNG, the JPEG preview. */
#include "dng_writer.h"

#include <algorithm>
#include <cmath>
#include <fstream>

namespace {

// ---- TIFF directories ----

enum : uint16_t { T_BYTE = 1, T_ASCII = 2, T_SHORT = 3, T_LONG = 4, T_RATIONAL = 5, T_UNDEFINED = 7,
                  T_SRATIONAL = 10 };

// Low byte first, to match the "II" byte order mark build() writes. Bits above the low 16 are
// dropped, so 0x12345 comes out as 45 23.
std::string u16(uint32_t v)
{
    return std::string{(char)(v & 0xFF), (char)((v >> 8) & 0xFF)};
}
std::string u32(uint32_t v)
{
    return u16(v & 0xFFFF) + u16(v >> 16);
}

/* One directory entry: its values in file order, or a reference to a
 * directory or a data block whose offset is known only at layout time. */
struct Entry {
    // Normally values holds the finished bytes. An entry made by ifd_pointer() or blob_pointer()
    // leaves it empty and sets one of the two references, where -1 means unset because 0 is a
    // valid index.
    uint16_t tag, type;
    uint32_t count;
    std::string values;
    int ifd_ref = -1;  /* LONG offset of directory n */
    int blob_ref = -1; /* LONG offset of data block n */
};

// Collects entries by directory index and turns them into a file in one go. Offsets don't exist
// until build() knows the size of every directory and block, so callers pass around the indices
// from add_ifd() and add_blob() instead.
class Tiff {
public:
    // Directory 0 exists from the start, so the main image's tags can be added without calling
    // add_ifd().
    Tiff() : ifds_(1) {}
    int add_ifd()
    {
        ifds_.emplace_back();
        return (int)ifds_.size() - 1;
    }
    int add_blob(std::string bytes)
    {
        blobs_.push_back(std::move(bytes));
        return (int)blobs_.size() - 1;
    }

    void raw(int ifd, uint16_t tag, uint16_t type, uint32_t count, std::string values)
    {
        ifds_[ifd].push_back(Entry{tag, type, count, std::move(values)});
    }
    void ascii(int ifd, uint16_t tag, const std::string &text)
    {
        // The count of an ASCII value includes its closing NUL, hence the + 1 and the NUL appended
        // to the bytes.
        raw(ifd, tag, T_ASCII, (uint32_t)text.size() + 1, text + '\0');
    }
    void bytes(int ifd, uint16_t tag, std::vector<uint8_t> v, uint16_t type = T_BYTE)
    {
        raw(ifd, tag, type, (uint32_t)v.size(), std::string(v.begin(), v.end()));
    }
    // Takes 32-bit values for the convenience of callers, but u16() keeps just the low 16 bits, so
    // a value above 65535 must go through longs().
    void shorts(int ifd, uint16_t tag, std::vector<uint32_t> v)
    {
        std::string s;
        for (uint32_t x : v) s += u16(x);
        raw(ifd, tag, T_SHORT, (uint32_t)v.size(), s);
    }
    void longs(int ifd, uint16_t tag, std::vector<uint32_t> v)
    {
        std::string s;
        for (uint32_t x : v) s += u32(x);
        raw(ifd, tag, T_LONG, (uint32_t)v.size(), s);
    }
    void rationals(int ifd, uint16_t tag, std::vector<uint32_t> num_den, uint16_t type = T_RATIONAL)
    {
        std::string s;
        for (uint32_t x : num_den) s += u32(x);
        // One rational is two LONGs, so the count is half the number of integers; num_den must
        // hold complete pairs.
        raw(ifd, tag, type, (uint32_t)num_den.size() / 2, s);
    }
    /* Signed rationals over 10000 from floats (colour matrices). */
    void srationals(int ifd, uint16_t tag, const float *v, int n)
    {
        std::vector<uint32_t> nd;
        for (int i = 0; i < n; i++) {
            // Going through int32_t keeps the two's complement pattern of a negative value: -0.5
            // becomes -5000, stored as 0xFFFFEC78.
            nd.push_back((uint32_t)(int32_t)lround(v[i] * 10000.0));
            nd.push_back(10000);
        }
        rationals(ifd, tag, nd, T_SRATIONAL);
    }
    // The same scale of 10000 for the unsigned type, so the floats must not be negative.
    void unsigned_rationals(int ifd, uint16_t tag, const float *v, int n)
    {
        std::vector<uint32_t> nd;
        for (int i = 0; i < n; i++) {
            nd.push_back((uint32_t)lround(v[i] * 10000.0));
            nd.push_back(10000);
        }
        rationals(ifd, tag, nd);
    }
    void ifd_pointer(int ifd, uint16_t tag, int target)
    {
        Entry e{tag, T_LONG, 1, ""};
        e.ifd_ref = target;
        ifds_[ifd].push_back(e);
    }
    void blob_pointer(int ifd, uint16_t tag, int target)
    {
        Entry e{tag, T_LONG, 1, ""};
        e.blob_ref = target;
        ifds_[ifd].push_back(e);
    }

    /* Header, then each directory followed by its long values, then the
     * data blocks; every piece starts on an even offset. Only IFD 0 is in
     * the main chain: the others are reached through pointers. */
    std::string build()
    {
        // TIFF wants the entries of a directory in ascending tag order. Sorting here lets callers
        // add tags in whatever order suits them.
        for (auto &entries : ifds_)
            std::stable_sort(entries.begin(), entries.end(),
                             [](const Entry &a, const Entry &b) { return a.tag < b.tag; });
        // First pass: work out where each piece will start. Its sizes must match what the second
        // pass writes, byte for byte, or the pointers go astray.
        std::vector<uint32_t> ifd_at, blob_at;
        uint32_t at = 8;
        for (const auto &entries : ifds_) {
            ifd_at.push_back(at);
            // Entry count, 12 bytes per entry, then the offset of the next directory. With three
            // entries directory 0 takes 2 + 36 + 4 = 42 bytes, so its long values start at 8 + 42
            // = 50.
            at += 2 + 12 * (uint32_t)entries.size() + 4;
            for (const Entry &e : entries)
                if (e.values.size() > 4) at += (uint32_t)((e.values.size() + 1) & ~(size_t)1);
        }
        for (const std::string &b : blobs_) {
            blob_at.push_back(at);
            // Rounds an odd size up to the next even one, 5 to 6, matching the padding byte added
            // when the block is written.
            at += (uint32_t)((b.size() + 1) & ~(size_t)1);
        }

        std::string out = "II" + u16(42) + u32(ifd_at[0]);
        for (size_t i = 0; i < ifds_.size(); i++) {
            const auto &entries = ifds_[i];
            std::string table = u16((uint32_t)entries.size()), data;
            // Long values follow their own directory's table, so an entry's offset is this start
            // plus what data already holds.
            uint32_t data_at = ifd_at[i] + 2 + 12 * (uint32_t)entries.size() + 4;
            for (const Entry &e : entries) {
                table += u16(e.tag) + u16(e.type) + u32(e.count);
                if (e.ifd_ref >= 0) {
                    table += u32(ifd_at[e.ifd_ref]);
                } else if (e.blob_ref >= 0) {
                    table += u32(blob_at[e.blob_ref]);
                } else if (e.values.size() <= 4) {
                    // Up to four bytes sit in the entry itself, at the low end of the field: the
                    // SHORT 16 is stored as 10 00 00 00.
                    table += e.values + std::string(4 - e.values.size(), '\0');
                } else {
                    table += u32(data_at + (uint32_t)data.size());
                    data += e.values;
                    if (data.size() & 1) data += '\0';
                }
            }
            // The zero is the next-directory offset, which ends the chain.
            out += table + u32(0) + data;
        }
        for (const std::string &b : blobs_) {
            out += b;
            if (out.size() & 1) out += '\0';
        }
        return out;
    }

private:
    std::vector<std::vector<Entry>> ifds_;
    std::vector<std::string> blobs_;
};

/* Degrees as three rationals: degrees, minutes, seconds in thousandths. */
std::vector<uint32_t> dms(double degrees)
{
    // The sign is dropped here; the caller records it as the hemisphere letter. For 12.51 the
    // result is 12/1, 30/1, 36000/1000, that is 12 degrees 30 minutes 36 seconds.
    double a = std::fabs(degrees);
    uint32_t d = (uint32_t)a;
    double m = (a - d) * 60.0;
    uint32_t mi = (uint32_t)m;
    uint32_t s = (uint32_t)lround((m - mi) * 60.0 * 1000.0);
    return {d, 1, mi, 1, s, 1000};
}

} // namespace

// ---- the DNG ----

std::vector<uint16_t> test_dng_frame(const TEST_DNG &desc)
{
    // Pixels supplied by the test are returned untouched: black level, margins and white level are
    // not applied to them.
    if (!desc.pixels.empty()) return desc.pixels;
    // Signal above black, indexed by CFA colour: 0 red, 1 green, 2 blue.
    static const uint32_t level[3] = {1200, 2000, 900};
    std::vector<uint16_t> frame((size_t)desc.width * desc.height);
    for (uint32_t r = 0; r < desc.height; r++)
        for (uint32_t c = 0; c < desc.width; c++) {
            /* The tile's phase starts at the active area's top-left corner. */
            int pos = (int)(((r - desc.margin_top) & 1) * 2 + ((c - desc.margin_left) & 1));
            // Sites in the margins keep this bare black level. The phase above is right there too:
            // the unsigned subtraction may wrap, but wrapping modulo 2^32 preserves the lowest
            // bit.
            uint32_t v = desc.black[pos];
            // The far margins are added to the position, not subtracted from the size, so a margin
            // larger than the frame cannot wrap around.
            bool active = r >= desc.margin_top && r + desc.margin_bottom < desc.height &&
                          c >= desc.margin_left && c + desc.margin_right < desc.width;
            // A small repeatable ramp of 0 to 15 makes neighbouring sites differ. A green site at
            // row 2, column 3 over black 512 gets 512 + 2000 + 23 % 16 = 2519.
            if (active) v += level[desc.cfa[pos] % 3] + (7 * r + 3 * c) % 16;
            frame[(size_t)r * desc.width + c] = (uint16_t)std::min<uint32_t>(v, desc.white);
        }
    return frame;
}

// Describes the raw image in directory 0 and hangs the EXIF, GPS and preview directories off it
// through pointers. Optional text that is empty leaves its tag out instead of writing an empty
// string.
std::string test_dng_build(const TEST_DNG &desc)
{
    Tiff t;
    const int raw = 0;

    std::string sites;
    // Samples are serialised as 16-bit little-endian, matching BitsPerSample 16 below.
    for (uint16_t v : test_dng_frame(desc)) sites += u16(v);
    int pixels = t.add_blob(sites);

    t.longs(raw, 254, {0}); /* NewSubFileType: the main image */
    t.longs(raw, 256, {desc.width});
    t.longs(raw, 257, {desc.height});
    t.shorts(raw, 258, {16});
    t.shorts(raw, 259, {1});     /* uncompressed */
    t.shorts(raw, 262, {32803}); /* colour filter array */
    if (!desc.description.empty()) t.ascii(raw, 270, desc.description);
    t.ascii(raw, 271, desc.make);
    t.ascii(raw, 272, desc.model);
    t.blob_pointer(raw, 273, pixels);
    t.shorts(raw, 274, {desc.orientation});
    t.shorts(raw, 277, {1});
    // Rows per strip equals the height, so the whole image is one strip: a single offset and a
    // single byte count, which must be the size of the data block.
    t.longs(raw, 278, {desc.height});
    t.longs(raw, 279, {(uint32_t)sites.size()});
    t.shorts(raw, 284, {1});
    if (!desc.software.empty()) t.ascii(raw, 305, desc.software);
    if (!desc.date_time.empty()) t.ascii(raw, 306, desc.date_time);
    if (!desc.artist.empty()) t.ascii(raw, 315, desc.artist);
    t.shorts(raw, 33421, {2, 2}); /* CFARepeatPatternDim */
    t.bytes(raw, 33422, {desc.cfa[0], desc.cfa[1], desc.cfa[2], desc.cfa[3]});
    if (!desc.copyright.empty()) t.ascii(raw, 33432, desc.copyright);

    t.bytes(raw, 50706, {1, 4, 0, 0}); /* DNGVersion */
    t.bytes(raw, 50707, {1, 1, 0, 0}); /* DNGBackwardVersion */
    t.ascii(raw, 50708, desc.unique_model.empty() ? desc.make + " " + desc.model : desc.unique_model);
    t.bytes(raw, 50710, {0, 1, 2}); /* CFAPlaneColor */
    t.shorts(raw, 50711, {1});      /* CFALayout: rectangular */
    const uint16_t *b = desc.black;
    // Four equal levels are written as one value; otherwise a 2 x 2 repeat size goes with four
    // values in the same row-by-row order as cfa.
    if (b[0] == b[1] && b[0] == b[2] && b[0] == b[3]) {
        t.shorts(raw, 50714, {b[0]});
    } else {
        t.shorts(raw, 50713, {2, 2}); /* BlackLevelRepeatDim */
        t.shorts(raw, 50714, {b[0], b[1], b[2], b[3]});
    }
    t.shorts(raw, 50717, {desc.white});
    t.srationals(raw, 50721, desc.color_matrix1, 9);
    if (desc.has_matrix2) t.srationals(raw, 50722, desc.color_matrix2, 9);
    if (desc.has_neutral) t.unsigned_rationals(raw, 50728, desc.as_shot_neutral, 3);
    if (desc.illuminant1) t.shorts(raw, 50778, {desc.illuminant1});
    if (desc.has_matrix2 && desc.illuminant2) t.shorts(raw, 50779, {desc.illuminant2});
    // ActiveArea takes edges, not margins: top, left, bottom, right, with the last two exclusive.
    // A height of 100 with a bottom margin of 4 gives 96, the same limit test_dng_frame() uses.
    if (desc.margin_top || desc.margin_left || desc.margin_bottom || desc.margin_right)
        t.longs(raw, 50829, {desc.margin_top, desc.margin_left, desc.height - desc.margin_bottom,
                             desc.width - desc.margin_right});

    if (desc.exif) {
        int exif = t.add_ifd();
        t.ifd_pointer(raw, 34665, exif);
        t.rationals(exif, 33434, {desc.exposure[0], desc.exposure[1]});
        t.rationals(exif, 33437, {desc.fnumber[0], desc.fnumber[1]});
        t.shorts(exif, 34850, {desc.exposure_program});
        t.shorts(exif, 34855, {desc.iso});
        // Four characters with no NUL, which is why this goes through raw() and not ascii().
        t.raw(exif, 36864, T_UNDEFINED, 4, "0231");
        if (!desc.date_time.empty()) t.ascii(exif, 36867, desc.date_time);
        t.shorts(exif, 37383, {desc.metering_mode});
        t.rationals(exif, 37386, {desc.focal[0], desc.focal[1]});
        if (!desc.body_serial.empty()) t.ascii(exif, 42033, desc.body_serial);
        // Four rationals: shortest and longest focal length, then the f-numbers at those two ends,
        // both written as 0/1.
        if (desc.lens_min_focal || desc.lens_max_focal)
            t.rationals(exif, 42034, {desc.lens_min_focal, 1, desc.lens_max_focal, 1, 0, 1, 0, 1});
        if (!desc.lens_make.empty()) t.ascii(exif, 42035, desc.lens_make);
        if (!desc.lens.empty()) t.ascii(exif, 42036, desc.lens);
        if (!desc.lens_serial.empty()) t.ascii(exif, 42037, desc.lens_serial);
    }

    if (desc.gps) {
        int gps = t.add_ifd();
        t.ifd_pointer(raw, 34853, gps);
        t.bytes(gps, 0, {2, 3, 0, 0});
        t.ascii(gps, 1, desc.latitude < 0 ? "S" : "N");
        t.rationals(gps, 2, dms(desc.latitude));
        t.ascii(gps, 3, desc.longitude < 0 ? "W" : "E");
        t.rationals(gps, 4, dms(desc.longitude));
        // The altitude is stored as a magnitude, so this byte carries the sign: -12.34 m becomes 1
        // here and 1234/100 below.
        t.bytes(gps, 5, {(uint8_t)(desc.altitude < 0 ? 1 : 0)});
        t.rationals(gps, 6, {(uint32_t)lround(std::fabs(desc.altitude) * 100.0), 100});
    }

    if (desc.preview_width > 0 && desc.preview_height > 0) {
        std::vector<uint8_t> rgb = desc.preview_rgb;
        // Mid grey by default. A supplied preview_rgb must hold width x height x 3 bytes, because
        // the encoder indexes it without checking.
        if (rgb.empty()) rgb.assign((size_t)desc.preview_width * desc.preview_height * 3, 128);
        std::string jpeg = test_jpeg_blocks(desc.preview_width, desc.preview_height, rgb);
        int preview = t.add_ifd();
        int data = t.add_blob(jpeg);
        t.ifd_pointer(raw, 330, preview); /* SubIFDs */
        t.longs(preview, 254, {1});       /* a reduced-resolution copy */
        t.longs(preview, 256, {desc.preview_width});
        t.longs(preview, 257, {desc.preview_height});
        t.shorts(preview, 258, {8, 8, 8});
        t.shorts(preview, 259, {7}); /* JPEG */
        t.shorts(preview, 262, {6}); /* YCbCr */
        t.blob_pointer(preview, 273, data);
        t.shorts(preview, 277, {3});
        t.longs(preview, 278, {desc.preview_height});
        t.longs(preview, 279, {(uint32_t)jpeg.size()});
        t.shorts(preview, 284, {1});
    }
    return t.build();
}

// Replaces an existing file. The folder must already exist, as opening the stream does not create
// it and the result is then false.
bool test_dng_write(const std::string &path, const TEST_DNG &desc)
{
    std::string bytes = test_dng_build(desc);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), (std::streamsize)bytes.size());
    return (bool)out;
}

// ---- the JPEG preview ----

namespace {

// JPEG stores its numbers high byte first, the opposite of the TIFF around it.
std::string be16(uint32_t v)
{
    return std::string{(char)((v >> 8) & 0xFF), (char)(v & 0xFF)};
}

// The length field counts its own two bytes but not the marker: a 14-byte body is written with
// length 16.
std::string segment(uint8_t marker, const std::string &body)
{
    return std::string{(char)0xFF, (char)marker} + be16((uint32_t)body.size() + 2) + body;
}

/* The typical luminance DC table of the JPEG standard (categories 0..11)
 * and an AC table holding only end-of-block, as the code "0". */
const uint8_t dc_bits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const uint8_t ac_bits[16] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// The code sits in the low length bits of bits, as BitWriter::put() expects.
struct Code {
    uint16_t bits;
    int length;
};

/* Canonical codes of the DC table's symbols 0..11, in symbol order. */
std::vector<Code> dc_codes()
{
    std::vector<Code> codes;
    uint16_t code = 0;
    for (int len = 1; len <= 16; len++) {
        // Codes count up within a length and are doubled when moving to the next. Symbol 0 gets
        // 00, symbols 1 to 5 get 010 to 110, then 7 doubled gives 1110 for symbol 6.
        for (int i = 0; i < dc_bits[len - 1]; i++) codes.push_back(Code{code++, len});
        code <<= 1;
    }
    return codes;
}

// Packs bits into bytes, highest bit first. Call finish() after the last put(), or a partly filled
// byte is missing from the result.
class BitWriter {
public:
    void put(uint32_t bits, int length)
    {
        for (int i = length - 1; i >= 0; i--) {
            byte_ = (uint8_t)((byte_ << 1) | ((bits >> i) & 1));
            if (++filled_ == 8) flush_byte();
        }
    }
    std::string finish()
    {
        while (filled_ != 0) put(1, 1); /* pad with ones */
        return out_;
    }

private:
    void flush_byte()
    {
        out_ += (char)byte_;
        // A 0xFF in the scan data would read as the start of a marker, so a zero byte follows it.
        if (byte_ == 0xFF) out_ += '\0'; /* stuffing */
        byte_ = 0;
        filled_ = 0;
    }
    std::string out_;
    uint8_t byte_ = 0;
    int filled_ = 0;
};

} // namespace

// Encodes each 8 x 8 block as its mean colour alone, giving a flat-tiled but valid baseline JPEG.
// Both sizes must fit in 16 bits, and rgb must be tightly packed rows.
std::string test_jpeg_blocks(uint32_t width, uint32_t height, const std::vector<uint8_t> &rgb)
{
    std::string out("\xFF\xD8", 2);
    // The explicit length is needed because the body contains NUL bytes, at which a plain literal
    // would be cut short.
    out += segment(0xE0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
    // Table 0 with 64 divisors of 1, so the DC values computed below go into the stream unscaled.
    out += segment(0xDB, std::string(1, '\0') + std::string(64, '\x01'));
    std::string sof = std::string(1, 8) + be16(height) + be16(width) + std::string(1, 3);
    // Sampling 1 x 1 and quantisation table 0 for the three components. Without subsampling, the
    // scan interleaves one block of Y, Cb and Cr in turn, which is the order of the loop below.
    for (int c = 1; c <= 3; c++) sof += std::string{(char)c, (char)0x11, 0};
    out += segment(0xC0, sof);
    std::string dht = std::string(1, 0x00) + std::string((const char *)dc_bits, 16);
    for (int s = 0; s < 12; s++) dht += (char)s;
    dht += std::string(1, 0x10) + std::string((const char *)ac_bits, 16) + std::string(1, 0);
    out += segment(0xC4, dht);
    // Three components, all using DC table 0 and AC table 0, over coefficients 0 to 63.
    out += segment(0xDA, std::string("\x03\x01\x00\x02\x00\x03\x00\x00\x3F\x00", 10));

    const std::vector<Code> codes = dc_codes();
    BitWriter bits;
    int previous[3] = {0, 0, 0};
    for (uint32_t by = 0; by < height; by += 8)
        for (uint32_t bx = 0; bx < width; bx += 8) {
            double sum[3] = {0, 0, 0};
            int n = 0;
            // Blocks cut off by the right or bottom edge average just the pixels that exist: at
            // width 20 the third block covers 4 columns. The count n keeps the mean right.
            for (uint32_t y = by; y < std::min(by + 8, height); y++)
                for (uint32_t x = bx; x < std::min(bx + 8, width); x++, n++) {
                    const uint8_t *p = &rgb[((size_t)y * width + x) * 3];
                    double r = p[0], g = p[1], b = p[2];
                    sum[0] += 0.299 * r + 0.587 * g + 0.114 * b;
                    sum[1] += -0.168736 * r - 0.331264 * g + 0.5 * b + 128.0;
                    sum[2] += 0.5 * r - 0.418688 * g - 0.081312 * b + 128.0;
                }
            for (int c = 0; c < 3; c++) {
                /* DC of an 8x8 block is 8 times its mean level-shifted sample. */
                int dc = (int)lround(8.0 * (sum[c] / n - 128.0));
                // JPEG codes DC as the change from the previous block of the same component,
                // starting from 0.
                int diff = dc - previous[c];
                previous[c] = dc;
                // The category is the bit length of the magnitude: 0 for 0, 3 for 5. Differences
                // here stay within 2040, so it is at most 11, the last symbol in the table.
                int magnitude = diff < 0 ? -diff : diff, category = 0;
                while (magnitude >> category) category++;
                bits.put(codes[category].bits, codes[category].length);
                // A negative difference is sent offset by 2^category - 1: with category 3, 5 is
                // sent as 101 and -5 as 2, or 010. The leading 0 tells the decoder the sign.
                if (category) bits.put((uint32_t)(diff < 0 ? diff + (1 << category) - 1 : diff), category);
                bits.put(0, 1); /* end of block */
            }
        }
    out += bits.finish();
    out += std::string("\xFF\xD9", 2);
    return out;
}
