/* The stacking benchmarks' FITS writer: a 16-bit Bayer (RGGB) frame of
 * counts, stored with BZERO 32768 as the camera programs write them. */
#ifndef BENCH_FITS_H
#define BENCH_FITS_H

#include <cstdint>
#include <cstdio>
#include <string>

/* Writes width x height counts v as path with the EXPTIME card's value
 * text exptime (such as "60.0"); false when the file cannot be written. */
inline bool bench_write_fits16(const std::string &path, uint32_t width, uint32_t height, const char *exptime,
                               const uint16_t *v)
{
    std::string head;
    auto card = [&](const char *text) {
        std::string c(text);
        c.resize(80, ' ');
        head += c;
    };
    char line[81];
    card("SIMPLE  =                    T");
    card("BITPIX  =                   16");
    card("NAXIS   =                    2");
    snprintf(line, sizeof line, "NAXIS1  = %20u", width);
    card(line);
    snprintf(line, sizeof line, "NAXIS2  = %20u", height);
    card(line);
    card("BZERO   =                32768");
    card("BSCALE  =                    1");
    card("BAYERPAT= 'RGGB    '");
    snprintf(line, sizeof line, "EXPTIME = %20s", exptime);
    card(line);
    card("END");
    head.resize((head.size() + 2879) / 2880 * 2880, ' ');
    const size_t n = (size_t)width * height;
    std::string data(n * 2, '\0');
    for (size_t i = 0; i < n; i++) {
        const uint16_t s = (uint16_t)(v[i] - 32768u);
        data[2 * i] = (char)(s >> 8);
        data[2 * i + 1] = (char)(s & 0xFF);
    }
    data.resize((data.size() + 2879) / 2880 * 2880, '\0');
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(head.data(), 1, head.size(), f) == head.size() && fwrite(data.data(), 1, data.size(), f) == data.size();
    return fclose(f) == 0 && ok;
}

#endif
