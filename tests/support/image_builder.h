/* Byte builders for test fixtures: TIFF structures (directories, pointers to
 * sub-directories, data blobs, raw value fields) in either byte order, and
 * the JPEG, PNG and WebP containers around them; hostile pictures (a line
 * of half a gigapixel, run-length BMP and TGA bombs). Header-only; every builder
 * returns the bytes as a std::string. */
#ifndef VELT_IMAGE_BUILDER_H
#define VELT_IMAGE_BUILDER_H

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>
#include <zlib.h>

namespace imgb {

inline std::string be16(uint32_t v)
{
    return std::string{(char)(v >> 8), (char)v};
}
inline std::string be32(uint32_t v)
{
    return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
}
inline std::string le32(uint32_t v)
{
    return std::string{(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)};
}

/* A TIFF structure: header, directories in order (directory 0 is IFD0), each
 * followed by the values that do not fit in an entry, then blobs. Entries
 * stay in the order added. */
class TiffBuilder {
public:
    explicit TiffBuilder(bool big_endian = false, uint16_t magic = 42)
        : big_(big_endian), magic_(magic), ifds_(1)
    {
    }

    int add_ifd()
    {
        ifds_.emplace_back();
        return (int)ifds_.size() - 1;
    }
    int add_blob(const std::string &bytes)
    {
        blobs_.push_back(bytes);
        return (int)blobs_.size() - 1;
    }

    std::string u16(uint32_t v) const
    {
        return big_ ? be16(v) : std::string{(char)v, (char)(v >> 8)};
    }
    std::string u32(uint32_t v) const { return big_ ? be32(v) : le32(v); }

    /* An entry with its values already in the file's byte order. */
    void entry(int ifd, uint16_t tag, uint16_t type, uint32_t count, const std::string &payload)
    {
        ifds_[ifd].push_back(Entry{tag, type, count, payload, Entry::VALUES, 0, 0});
    }
    /* An entry whose 4-byte value field is written as given (no data). */
    void raw_field(int ifd, uint16_t tag, uint16_t type, uint32_t count, uint32_t field)
    {
        ifds_[ifd].push_back(Entry{tag, type, count, "", Entry::FIELD, field, 0});
    }
    /* A LONG holding the offset of directory target. */
    void pointer(int ifd, uint16_t tag, int target)
    {
        ifds_[ifd].push_back(Entry{tag, 4, 1, "", Entry::IFD_OFFSET, 0, target});
    }
    /* A LONG holding the offset of blob target. */
    void blob_pointer(int ifd, uint16_t tag, int target)
    {
        ifds_[ifd].push_back(Entry{tag, 4, 1, "", Entry::BLOB_OFFSET, 0, target});
    }

    void ascii(int ifd, uint16_t tag, const std::string &text)
    {
        entry(ifd, tag, 2, (uint32_t)text.size() + 1, text + std::string(1, '\0'));
    }
    void bytes(int ifd, uint16_t tag, uint16_t type, const std::string &data)
    {
        entry(ifd, tag, type, (uint32_t)data.size(), data);
    }
    void shorts(int ifd, uint16_t tag, const std::vector<uint32_t> &v, uint16_t type = 3)
    {
        std::string p;
        for (uint32_t x : v) p += u16(x);
        entry(ifd, tag, type, (uint32_t)v.size(), p);
    }
    void longs(int ifd, uint16_t tag, const std::vector<uint32_t> &v, uint16_t type = 4)
    {
        std::string p;
        for (uint32_t x : v) p += u32(x);
        entry(ifd, tag, type, (uint32_t)v.size(), p);
    }
    /* RATIONAL (5) or, with type 10, SRATIONAL pairs. */
    void rationals(int ifd, uint16_t tag, const std::vector<std::pair<uint32_t, uint32_t>> &v,
                   uint16_t type = 5)
    {
        std::string p;
        for (auto &r : v) p += u32(r.first) + u32(r.second);
        entry(ifd, tag, type, (uint32_t)v.size(), p);
    }

    /* Offset of directory index in the built bytes. */
    uint32_t ifd_offset(int index) const { return layout().first[index]; }

    std::string build() const
    {
        auto [ifd_at, blob_at] = layout();
        std::string out = big_ ? "MM" : "II";
        out += u16(magic_);
        out += u32(ifd_at[0]);
        for (size_t i = 0; i < ifds_.size(); i++) {
            out.resize(ifd_at[i], '\0');
            const auto &entries = ifds_[i];
            std::string table = u16((uint32_t)entries.size()), data;
            uint32_t data_at = ifd_at[i] + 2 + 12 * (uint32_t)entries.size() + 4;
            for (const Entry &e : entries) {
                table += u16(e.tag) + u16(e.type) + u32(e.count);
                switch (e.kind) {
                case Entry::FIELD: table += u32(e.field); break;
                case Entry::IFD_OFFSET: table += u32(ifd_at[e.target]); break;
                case Entry::BLOB_OFFSET: table += u32(blob_at[e.target]); break;
                case Entry::VALUES:
                    if (e.payload.size() <= 4) {
                        table += e.payload + std::string(4 - e.payload.size(), '\0');
                    } else {
                        table += u32(data_at + (uint32_t)data.size());
                        data += e.payload;
                        if (data.size() & 1) data += '\0';
                    }
                    break;
                }
            }
            table += u32(0);
            out += table + data;
        }
        for (size_t i = 0; i < blobs_.size(); i++) {
            out.resize(blob_at[i], '\0');
            out += blobs_[i];
        }
        return out;
    }

private:
    struct Entry {
        enum Kind { VALUES, FIELD, IFD_OFFSET, BLOB_OFFSET };
        uint16_t tag, type;
        uint32_t count;
        std::string payload;
        Kind kind;
        uint32_t field;
        int target;
    };

    std::pair<std::vector<uint32_t>, std::vector<uint32_t>> layout() const
    {
        std::vector<uint32_t> ifd_at, blob_at;
        uint32_t at = 8;
        for (const auto &entries : ifds_) {
            ifd_at.push_back(at);
            at += 2 + 12 * (uint32_t)entries.size() + 4;
            for (const Entry &e : entries)
                if (e.kind == Entry::VALUES && e.payload.size() > 4)
                    at += (uint32_t)((e.payload.size() + 1) & ~(size_t)1);
            at = (at + 1) & ~1u;
        }
        for (const auto &b : blobs_) {
            blob_at.push_back(at);
            at += (uint32_t)((b.size() + 1) & ~(size_t)1);
        }
        return {ifd_at, blob_at};
    }

    bool big_;
    uint16_t magic_;
    std::vector<std::vector<Entry>> ifds_;
    std::vector<std::string> blobs_;
};

// ---- JPEG ----

/* One marker segment: FF, marker, big-endian length (counting itself), body. */
inline std::string jpeg_segment(unsigned marker, const std::string &body)
{
    return std::string{(char)0xFF, (char)marker} + be16((uint32_t)body.size() + 2) + body;
}
inline std::string jpeg_app1_exif(const std::string &tiff)
{
    return jpeg_segment(0xE1, std::string("Exif\0\0", 6) + tiff);
}
inline std::string jpeg_app2_icc(int seq, int total, const std::string &data)
{
    return jpeg_segment(0xE2, std::string("ICC_PROFILE\0", 12) + (char)seq + (char)total + data);
}
/* A baseline frame header of the given size, three components. */
inline std::string jpeg_sof0(uint32_t width, uint32_t height)
{
    return jpeg_segment(0xC0, std::string(1, (char)8) + be16(height) + be16(width) +
                                  std::string("\x03\x01\x11\x00\x02\x11\x00\x03\x11\x00", 10));
}
/* SOI, the segments, SOF0, SOS with a few bytes of scan data, EOI. */
inline std::string jpeg_file(const std::string &segments, uint32_t width = 64, uint32_t height = 48)
{
    return std::string("\xFF\xD8", 2) + segments + jpeg_sof0(width, height) +
           jpeg_segment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6)) +
           std::string("\x12\x34\x56", 3) + std::string("\xFF\xD9", 2);
}

// ---- PNG ----

inline std::string png_chunk(const char *type, const std::string &data)
{
    std::string td = std::string(type, 4) + data;
    uLong crc = crc32(0L, (const Bytef *)td.data(), (uInt)td.size());
    return be32((uint32_t)data.size()) + td + be32((uint32_t)crc);
}
inline std::string png_signature()
{
    return std::string("\x89PNG\r\n\x1A\n", 8);
}
inline std::string png_ihdr(uint32_t width, uint32_t height)
{
    return png_chunk("IHDR", be32(width) + be32(height) + std::string("\x08\x02\x00\x00\x00", 5));
}
inline std::string zlib_compress(const std::string &data)
{
    uLongf size = compressBound((uLong)data.size());
    std::string out(size, '\0');
    compress((Bytef *)out.data(), &size, (const Bytef *)data.data(), (uLong)data.size());
    out.resize(size);
    return out;
}
/* Signature, IHDR, the chunks, a one-row IDAT and IEND. */
inline std::string png_file(const std::string &chunks, uint32_t width = 1, uint32_t height = 1,
                            const std::string &after_idat = "")
{
    std::string row(1 + 3 * (size_t)width, '\0');
    std::string raw;
    for (uint32_t y = 0; y < height; y++) raw += row;
    return png_signature() + png_ihdr(width, height) + chunks +
           png_chunk("IDAT", zlib_compress(raw)) + after_idat + png_chunk("IEND", "");
}

/* A PNG of side x side RGB pixels, every row zero, in one zlib stream
 * made a row at a time: under a megabyte for a side of 20000. */
inline std::string png_of_zero_rows(uint32_t side)
{
    std::string packed;
    z_stream z;
    memset(&z, 0, sizeof z);
    if (deflateInit(&z, 9) != Z_OK) return "";
    const std::string row((size_t)side * 3 + 1, '\0');
    std::string out(1 << 20, '\0');
    for (uint32_t y = 0; y <= side; y++) {
        z.next_in = (Bytef *)row.data();
        z.avail_in = y < side ? (uInt)row.size() : 0;
        const int flush = y < side ? Z_NO_FLUSH : Z_FINISH;
        do {
            z.next_out = (Bytef *)out.data();
            z.avail_out = (uInt)out.size();
            deflate(&z, flush);
            packed.append(out.data(), out.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return png_signature() + png_ihdr(side, side) + png_chunk("IDAT", packed) + png_chunk("IEND", "");
}

/* A TIFF of one line of length grey pixels, its first half black and the
 * rest white, in one Deflate strip (522 KB for 536870912 pixels): one row
 * (length x 1), or one column (1 x length) when column is set; "" when
 * zlib fails. */
inline std::string tiff_of_one_line(uint32_t length, bool column)
{
    std::string packed;
    z_stream z;
    memset(&z, 0, sizeof z);
    if (deflateInit(&z, 9) != Z_OK) return std::string();
    const std::string black(1 << 22, '\0'), white(1 << 22, '\xff');
    std::string out(1 << 20, '\0');
    for (uint64_t done = 0;;) {
        const std::string &part = done < length / 2 ? black : white;
        const uint64_t end = done < length / 2 ? length / 2 : length;
        const uint64_t n = end - done < part.size() ? end - done : part.size();
        z.next_in = (Bytef *)part.data();
        z.avail_in = (uInt)n;
        done += n;
        do {
            z.next_out = (Bytef *)out.data();
            z.avail_out = (uInt)out.size();
            deflate(&z, done < length ? Z_NO_FLUSH : Z_FINISH);
            packed.append(out.data(), out.size() - z.avail_out);
        } while (z.avail_out == 0);
        if (done >= length) break;
    }
    deflateEnd(&z);
    TiffBuilder b;
    b.longs(0, 256, {column ? 1u : length});
    b.longs(0, 257, {column ? length : 1u});
    b.shorts(0, 258, {8});
    b.shorts(0, 259, {8});
    b.shorts(0, 262, {1});
    b.blob_pointer(0, 273, b.add_blob(packed));
    b.longs(0, 278, {column ? length : 1u});
    b.longs(0, 279, {(uint32_t)packed.size()});
    return b.build();
}

inline std::string tiff_of_one_row(uint32_t width)
{
    return tiff_of_one_line(width, false);
}

/* A run-length (8-bit) BMP of side x side pixels in runs of 255 (4.26 MB
 * for 23170, half a gigapixel), its top half white and the rest red. */
inline std::string bmp_rle8_bomb(uint32_t side)
{
    std::string top, bottom;
    for (uint32_t left = side; left > 0;) {
        const uint32_t n = left < 255 ? left : 255;
        top += std::string{(char)n, 1};
        bottom += std::string{(char)n, 2};
        left -= n;
    }
    top += std::string(2, '\0'); /* the end of a row */
    bottom += std::string(2, '\0');
    std::string data;
    data.reserve((size_t)side * top.size() + 2);
    for (uint32_t i = 0; i < side; i++) data += side - 1 - i >= side / 2 ? bottom : top; /* bottom row first */
    data += std::string{0, 1};                                                       /* the end of the picture */
    /* palette B, G, R, 0: black, white, red */
    const std::string palette = std::string(4, '\0') + std::string{(char)255, (char)255, (char)255, 0} +
                                std::string{0, 0, (char)200, 0};
    const uint32_t offset = 14 + 40 + (uint32_t)palette.size();
    auto le16 = [](uint32_t v) { return std::string{(char)v, (char)(v >> 8)}; };
    return "BM" + le32(offset + (uint32_t)data.size()) + le32(0) + le32(offset) + le32(40) + le32(side) + le32(side) +
           le16(1) + le16(8) + le32(1) + le32((uint32_t)data.size()) + le32(2835) + le32(2835) + le32(3) + le32(0) +
           palette + data;
}

/* A run-length 24-bit TGA of side x side pixels (side at most 65535) in
 * runs of 128 (8.4 MB for 16383), stored bottom row first, its top half
 * blue and the rest green. */
inline std::string tga_rle_bomb(uint32_t side)
{
    std::string top, bottom;
    for (uint32_t left = side; left > 0;) {
        const uint32_t n = left < 128 ? left : 128;
        top += std::string{(char)(0x80 | (n - 1)), (char)220, 0, 0};
        bottom += std::string{(char)(0x80 | (n - 1)), 0, (char)180, 0};
        left -= n;
    }
    std::string data;
    data.reserve((size_t)side * top.size());
    for (uint32_t i = 0; i < side; i++) data += side - 1 - i >= side / 2 ? bottom : top;
    return std::string{0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0} + std::string{(char)side, (char)(side >> 8)} +
           std::string{(char)side, (char)(side >> 8)} + std::string{24, 0} + data;
}

// ---- WebP ----

inline std::string webp_chunk(const char *fourcc, const std::string &data)
{
    std::string c = std::string(fourcc, 4) + le32((uint32_t)data.size()) + data;
    if (data.size() & 1) c += '\0';
    return c;
}
inline std::string webp_file(const std::string &chunks)
{
    return "RIFF" + le32((uint32_t)chunks.size() + 4) + "WEBP" + chunks;
}

// ---- ICC ----

/* A profile-shaped block: size field, "acsp" at 36, a pattern elsewhere. */
inline std::string icc_profile(size_t length, uint32_t size_field = 0)
{
    std::string p(length, '\0');
    for (size_t i = 0; i < length; i++) p[i] = (char)(i * 7 + 3);
    std::string size = be32(size_field ? size_field : (uint32_t)length);
    memcpy(&p[0], size.data(), 4);
    if (length >= 40) memcpy(&p[36], "acsp", 4);
    return p;
}

// ---- RGB TIFF ----

/* A little-endian one-strip 16-bit RGB TIFF of width x height from its
 * samples (R, G, B of each pixel, row by row), with an ICC profile (tag
 * 34675) unless icc is empty. */
inline std::string tiff16_rgb(uint32_t width, uint32_t height, const std::vector<uint16_t> &samples,
                              const std::string &icc)
{
    TiffBuilder b;
    std::string pixels;
    for (uint16_t v : samples) pixels += std::string{(char)(v & 255), (char)(v >> 8)};
    const int strip = b.add_blob(pixels);
    b.longs(0, 256, {width});
    b.longs(0, 257, {height});
    b.shorts(0, 258, {16, 16, 16});
    b.shorts(0, 259, {1});
    b.shorts(0, 262, {2});
    b.blob_pointer(0, 273, strip);
    b.shorts(0, 277, {3});
    b.longs(0, 278, {height});
    b.longs(0, 279, {(uint32_t)pixels.size()});
    b.shorts(0, 284, {1});
    if (!icc.empty()) b.bytes(0, 34675, 7, icc);
    return b.build();
}

// ---- DNG ----

/* Facts written into a generated DNG. */
struct DngFacts {
    uint32_t width = 64, height = 48;     /* CFA sites, RGGB */
    std::string make = "Veltrano", model = "Test Body";
    std::string artist, copyright, description;
    std::pair<uint32_t, uint32_t> exposure = {1, 250}; /* seconds */
    std::pair<uint32_t, uint32_t> fnumber = {28, 10};
    uint32_t iso = 400;
    std::pair<uint32_t, uint32_t> focal = {50, 1}; /* mm */
    std::string date = "2024:05:17 14:30:05"; /* DateTimeOriginal; empty: none */
    std::string date_digitized, date_time;    /* DateTimeDigitized and IFD0's DateTime; empty: none */
    std::string subsec = "25";
    std::string lens = "Test Lens 50mm";
    uint32_t orientation = 1;
    bool gps = true; /* 48 51 29.5 N, 2 17 40 E, 35 m */
};

/* An uncompressed 16-bit CFA DNG, little-endian, with an EXIF and a GPS
 * directory: enough for LibRaw to open and for the EXIF walk. */
inline std::string dng_file(const DngFacts &f = DngFacts())
{
    TiffBuilder b;
    int exif = b.add_ifd();
    int gps = f.gps ? b.add_ifd() : -1;
    std::string pixels;
    for (uint32_t y = 0; y < f.height; y++)
        for (uint32_t x = 0; x < f.width; x++) {
            uint32_t v = 1000 + ((x + y) % 7) * 100;
            pixels += std::string{(char)v, (char)(v >> 8)};
        }
    int blob = b.add_blob(pixels);
    b.longs(0, 254, {0});
    b.longs(0, 256, {f.width});
    b.longs(0, 257, {f.height});
    b.shorts(0, 258, {16});
    b.shorts(0, 259, {1});
    b.shorts(0, 262, {32803});
    if (!f.description.empty()) b.ascii(0, 270, f.description);
    b.ascii(0, 271, f.make);
    b.ascii(0, 272, f.model);
    b.blob_pointer(0, 273, blob);
    b.shorts(0, 274, {f.orientation});
    b.shorts(0, 277, {1});
    b.longs(0, 278, {f.height});
    b.longs(0, 279, {(uint32_t)pixels.size()});
    b.shorts(0, 284, {1});
    if (!f.date_time.empty()) b.ascii(0, 306, f.date_time);
    if (!f.artist.empty()) b.ascii(0, 315, f.artist);
    b.shorts(0, 33421, {2, 2});
    b.bytes(0, 33422, 1, std::string("\x00\x01\x01\x02", 4));
    if (!f.copyright.empty()) b.ascii(0, 33432, f.copyright);
    b.pointer(0, 34665, exif);
    if (gps >= 0) b.pointer(0, 34853, gps);
    b.bytes(0, 50706, 1, std::string("\x01\x04\x00\x00", 4));
    b.ascii(0, 50708, f.make + " " + f.model);
    b.shorts(0, 50717, {65535});
    b.rationals(0, 50721,
                {{(uint32_t)8000, 10000}, {(uint32_t)-2000, 10000}, {(uint32_t)-1000, 10000},
                 {(uint32_t)-4000, 10000}, {(uint32_t)12000, 10000}, {(uint32_t)2000, 10000},
                 {(uint32_t)-500, 10000}, {(uint32_t)1500, 10000}, {(uint32_t)6000, 10000}},
                10);
    b.rationals(0, 50728, {{1, 2}, {1, 1}, {2, 3}});
    b.shorts(0, 50778, {21});

    b.rationals(exif, 33434, {f.exposure});
    b.rationals(exif, 33437, {f.fnumber});
    b.shorts(exif, 34850, {3});
    b.shorts(exif, 34855, {f.iso});
    if (!f.date.empty()) b.ascii(exif, 36867, f.date);
    if (!f.date_digitized.empty()) b.ascii(exif, 36868, f.date_digitized);
    b.shorts(exif, 37383, {5});
    b.rationals(exif, 37386, {f.focal});
    if (!f.subsec.empty()) b.ascii(exif, 37521, f.subsec);
    b.ascii(exif, 42033, "SN-0001");
    b.ascii(exif, 42036, f.lens);

    if (gps >= 0) {
        b.bytes(gps, 0, 1, std::string("\x02\x03\x00\x00", 4));
        b.ascii(gps, 1, "N");
        b.rationals(gps, 2, {{48, 1}, {51, 1}, {295, 10}});
        b.ascii(gps, 3, "E");
        b.rationals(gps, 4, {{2, 1}, {17, 1}, {40, 1}});
        b.bytes(gps, 5, 1, std::string(1, '\0'));
        b.rationals(gps, 6, {{35, 1}});
    }
    return b.build();
}

/* A Panasonic RW2 of 64 x 48 sites: the raw directory (TIFF magic 0x55)
 * with the sensor's size, borders, colour pattern, white-balance levels,
 * make, model and, when date_time is not empty, DateTime, and no EXIF
 * directory; the sites are zeros in Panasonic's packed form, which LibRaw
 * reads as a black frame. */
inline std::string rw2_file(const std::string &date_time)
{
    const uint32_t width = 64, height = 48;
    TiffBuilder b(false, 0x55);
    const int blob = b.add_blob(std::string((size_t)width * height * 2 + 0x4000, '\0'));
    b.bytes(0, 0x01, 7, "0310");
    b.shorts(0, 0x02, {width});
    b.shorts(0, 0x03, {height});
    b.shorts(0, 0x04, {0});
    b.shorts(0, 0x05, {0});
    b.shorts(0, 0x06, {height});
    b.shorts(0, 0x07, {width});
    b.shorts(0, 0x09, {1});
    b.shorts(0, 0x0a, {12});
    b.shorts(0, 0x0b, {34316});
    b.shorts(0, 0x17, {200});
    b.shorts(0, 0x24, {500});
    b.shorts(0, 0x25, {256});
    b.shorts(0, 0x26, {400});
    b.ascii(0, 271, "Panasonic");
    b.ascii(0, 272, "DMC-GH1");
    b.blob_pointer(0, 273, blob);
    b.shorts(0, 274, {1});
    b.longs(0, 278, {height});
    b.longs(0, 279, {width * height * 2 + 0x4000});
    b.blob_pointer(0, 280, blob);
    if (!date_time.empty()) b.ascii(0, 306, date_time);
    return b.build();
}

} // namespace imgb

#endif
