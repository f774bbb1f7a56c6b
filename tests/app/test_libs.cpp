/* The library list: its fourteen rows with the versions the libraries of
 * this build report, capacities, and the text of the About window. */
#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <png.h>
#include <sqlite3.h>
#include <sstream>
#include <string>
#include <vector>
#include <zlib.h>

#include "accel/accel.h"
#include "app/libs.h"

namespace {

// Checks the rows that libs_list writes into a caller's array and the text that libs_text writes
// into a caller's buffer. lines_of splits that text, so a line can be compared by the index of its
// row. Some expected versions are asked from the linked libraries at run time, the others are
// fixed strings. One test switches OpenCL off for the process and switches it back on leaving, so
// the refusal does not carry over to later tests.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

} // namespace

TEST(Libs, TheRowsAndTheirVersions)
{
    // More slots than rows, so the 14 returned is the length of the list and not the capacity.
    LIB_INFO rows[20];
    ASSERT_EQ(libs_list(rows, 20, NULL), 14);
    const struct {
        const char *name;
        std::string version;
        int state;
        const char *note;
    } want[] = {
        {"LibRaw", "0.20.2-Release", LIBS_BUILT_IN, ""},
        {"lensfun", "", LIBS_NOT_BUILT, ""},
        {"Little CMS", "2.14", LIBS_BUILT_IN, ""},
        {"libjpeg", "turbo 2.1.5, API 62", LIBS_BUILT_IN, ""},
        {"libpng", png_get_libpng_ver(NULL), LIBS_BUILT_IN, ""},
        {"zlib", zlibVersion(), LIBS_BUILT_IN, ""},
        {"libxml2", "", LIBS_NOT_BUILT, ""},
        {"SQLite", sqlite3_libversion(), LIBS_BUILT_IN, ""},
        {"cJSON", cJSON_Version(), LIBS_BUILT_IN, ""},
        {"Allegro", "5.2.8", LIBS_BUILT_IN, ""},
        {"curl", "", LIBS_PROGRAM, "Run as curl when something is fetched"},
        {"DNG converter", "", LIBS_PROGRAM, "Run as dnglab when needed"},
    };
    // Rows are looked up by name, so this table leaves out ONNX Runtime and OpenCL, whose results
    // depend on the machine; they are checked by index below.
    for (const auto &w : want) {
        const LIB_INFO *row = nullptr;
        for (int i = 0; i < 14; i++)
            if (std::string(rows[i].name) == w.name) row = &rows[i];
        // ASSERT rather than EXPECT, as the next lines dereference row.
        ASSERT_NE(row, nullptr) << w.name;
        EXPECT_EQ(row->version, w.version) << w.name;
        EXPECT_EQ(row->state, w.state) << w.name;
        EXPECT_STREQ(row->note, w.note) << w.name;
    }
    EXPECT_STREQ(rows[3].name, "ONNX Runtime");
    // Holds with or without the runtime installed: a version text must go with the loaded state,
    // an empty one with not found.
    EXPECT_EQ(rows[3].state, rows[3].version[0] ? LIBS_LOADED : LIBS_NOT_FOUND);
    EXPECT_STREQ(rows[4].name, "OpenCL");
    // Only the fixed part is searched for, as what follows it depends on the device in use.
    EXPECT_TRUE(std::string(rows[4].note).find("in use: ") != std::string::npos) << rows[4].note;
    EXPECT_STREQ(rows[13].purpose, "RAW files LibRaw refuses");

    // The third argument replaces the command in the note; NULL gave plain dnglab above.
    libs_list(rows, 20, "/opt/dnglab/dnglab");
    EXPECT_STREQ(rows[13].note, "Run as /opt/dnglab/dnglab when needed");

    LIB_INFO few[3];
    // With too little room the result is the number of rows written, 3 and not 14, and they are
    // the first ones in list order.
    ASSERT_EQ(libs_list(few, 3, NULL), 3);
    EXPECT_STREQ(few[0].name, "LibRaw");
    EXPECT_STREQ(few[1].name, "lensfun");
    EXPECT_STREQ(few[2].name, "Little CMS");
    LIB_INFO untouched;
    // A marker to show that neither a capacity of 0 nor a null array makes the call write to the
    // row.
    untouched.name = "kept";
    EXPECT_EQ(libs_list_guarded(&untouched, 0, NULL), 0);
    EXPECT_EQ(libs_list_guarded(nullptr, 5, NULL), 0);
    EXPECT_STREQ(untouched.name, "kept");

    const char *states[] = {"built in", "loaded", "not found", "not in this build", "a program", "turned off",
                            "unknown"};
    for (int i = 0; i < 7; i++) EXPECT_STREQ(libs_state_name(i), states[i]);
    EXPECT_STREQ(libs_state_name(7), "unknown");
    EXPECT_STREQ(libs_state_name(-1), "unknown");
}

/* Under --no-opencl the OpenCL row does not ask for a device, which would
 * load the OpenCL runtime: it is turned off, and the About text says so. */
TEST(Libs, OpenClRefusedForTheRunIsTurnedOff)
{
    // The destructor also runs when a failed ASSERT returns early from the test, so the refusal is
    // lifted on that path too.
    struct Allowed {
        ~Allowed() { accel_opencl_refuse(0); }
    } allowed_again;
    accel_opencl_refuse(1);
    LIB_INFO rows[LIBS_COUNT];
    ASSERT_EQ(libs_list(rows, LIBS_COUNT, NULL), LIBS_COUNT);
    EXPECT_STREQ(rows[4].name, "OpenCL");
    EXPECT_EQ(rows[4].state, LIBS_OFF);
    EXPECT_STREQ(rows[4].note, "Not loaded, as --no-opencl asks; in use: processor");
    char text[4096];
    libs_text(text, sizeof text, "");
    EXPECT_EQ(lines_of(text)[4], "OpenCL (turned off)");
}

TEST(Libs, TheTextHasALineForEachRow)
{
    char text[4096];
    ASSERT_EQ(libs_text(text, sizeof text, ""), text);
    const std::string all = text;
    // Checked on the whole text, because getline gives the same lines with or without a final
    // newline.
    EXPECT_NE(all.back(), '\n');
    std::vector<std::string> lines = lines_of(all);
    ASSERT_EQ(lines.size(), 14u) << all;
    EXPECT_EQ(lines[0], "LibRaw 0.20.2-Release (built in)");
    EXPECT_EQ(lines[1], "lensfun (not in this build)");
    EXPECT_EQ(lines[2], "Little CMS 2.14 (built in)");
    EXPECT_EQ(lines[5], "libjpeg turbo 2.1.5, API 62 (built in)");
    EXPECT_EQ(lines[8], "libxml2 (not in this build)");
    EXPECT_EQ(lines[11], "Allegro 5.2.8 (built in)");
    EXPECT_EQ(lines[12], "curl (a program)");
    EXPECT_EQ(lines[13], "DNG converter (a program)");

    /* a line that does not fit whole ends the text, cut by the buffer */
    char small[40];
    libs_text(small, sizeof small, NULL);
    // 40 bytes hold 39 characters and the terminator: the first line takes 32, its newline one,
    // and the remaining 6 are "lensfu".
    EXPECT_EQ(std::string(small), all.substr(0, 39));
    char one = 'x';
    // With size 0 not even a terminator may be written.
    libs_text(&one, 0, NULL);
    EXPECT_EQ(one, 'x');
}
