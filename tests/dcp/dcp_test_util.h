/* Helpers of the DNG and ICC camera-profile tests: a writer of small DCP
 * files (TIFF structures with the DCP magic) in either byte order, and a
 * fixture that gives every test its own settings, data and other-program
 * folders with DCP support started. */
#ifndef DCP_TEST_UTIL_H
#define DCP_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

/* One DCP file under construction: tags in any order, written sorted. */
struct DcpWriter {
    struct Tag {
        uint16_t tag;
        uint16_t type;
        uint32_t count;
        std::vector<uint8_t> bytes; /* values in the file's byte order */
    };
    bool big_endian = false;
    uint16_t magic = 0x4352;
    std::vector<Tag> tags;

    void ascii(uint16_t tag, const std::string &text);
    /* FLOAT (11), DOUBLE (12), SRATIONAL (10), SHORT (3) or LONG (4). */
    void numbers(uint16_t tag, const std::vector<double> &values, uint16_t type = 11);
    void remove(uint16_t tag);
    std::string bytes() const;
    bool write(const std::string &path) const;

    /* A plausible one-illuminant profile for a model (D65, ColorMatrix1). */
    static DcpWriter basic(const std::string &model, const std::string &profile_name = "");
};

/* The daylight XYZ-to-camera matrix the fixtures use, row by row. */
extern const double dcp_test_matrix_d65[9];
extern const double dcp_test_matrix_a[9];

/* Chdir into the test home (so ./data is the delivered data folder), make
 * the settings, data and "other program" folders, start DCP support. */
class DcpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    std::string user_dcp();  /* ~/.config/veltrano/dcp */
    std::string data_dcp();  /* ./data/dcp */
    std::string other_dcp(); /* a folder standing for another program's */

private:
    std::string old_cwd_;
};

#endif
