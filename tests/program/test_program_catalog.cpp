/* The real program keeping its catalog right where a photograph's texts
 * could be lost: a photograph read again (its row marked unread, as an
 * upgrade leaves it) while its sidecar is cut short, or cannot be opened
 * by the user the program runs as, keeps the keywords and place the
 * catalog holds. The catalog is read with sqlite3. */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "display_test.h"
#include "edit/edit_params.h"
#include "meta/meta.h"
#include "program_run.h"
#include "sidecar/sidecar.h"
#include "test_support.h"
#include "test_wait.h"

/* its own namespace: the tests of a folder are built as one unit */
namespace program_catalog {


class ProgramCatalog : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why = display_attach();
        if (!why.empty()) GTEST_SKIP() << why;
    }
};

std::string sqlite(const std::string &db, const std::string &query)
{
    std::string out;
    display_run({"sqlite3", "-readonly", db, query}, &out, nullptr, 60);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

/* Asks query of the catalog until it answers want, at most 180 s; the last
 * answer. */
std::string sqlite_until(const std::string &db, const std::string &query, const std::string &want)
{
    std::string got;
    test_wait_until(
        [&] {
            got = sqlite(db, query);
            return got == want;
        },
        180);
    return got;
}

std::string catalog_of(const ProgramRun &run)
{
    return run.home() + "/.local/share/veltrano/catalog.db";
}

// ---- texts of a sidecar that cannot be read ----

/* Starts the program on the folder of jpeg, waits for its one photograph's
 * row to be read (indexed 1 with the keywords wanted), quits. */
void read_once(ProgramRun &run, const std::string &jpeg, const std::string &keywords)
{
    const std::string dir = jpeg.substr(0, jpeg.rfind('/'));
    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", dir}));
    const unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    ASSERT_TRUE(run.wait_log("folder " + dir + ": 1 file(s)", 120)) << run.err();
    EXPECT_EQ(sqlite_until(catalog_of(run), "SELECT indexed, keywords FROM files;", "1|" + keywords),
              "1|" + keywords)
        << run.err();
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_quit());
    ASSERT_EQ(run.wait_exit(120), 0) << run.err();
}

/* A JPEG whose sidecar holds keywords and a place, read by the program
 * into the catalog; then the sidecar is spoilt as spoil does, the row is
 * marked unread, and the program started again reads it anew: the
 * catalog's keywords and place stay. */
void keeps_texts(ProgramRun &run, const std::function<void(const std::string &sidecar)> &spoil)
{
    const std::string dir = run.photos(), jpeg = dir + "/harbour.jpg";
    std::filesystem::remove(dir + "/canon-powershot-s40.crw");
    std::error_code ec;
    std::filesystem::copy_file(std::string(VELT_SHARED_DATA_DIR) + "/jpeg/nikon-d90.jpg", jpeg, ec);
    ASSERT_FALSE(ec) << ec.message();
    PHOTO_META meta;
    meta_clear(&meta);
    meta_keyword_add(&meta, "boat");
    meta_keyword_add(&meta, "sea");
    snprintf(meta.location, sizeof meta.location, "Molo");
    snprintf(meta.city, sizeof meta.city, "Genova");
    EDIT_PARAMS *edit = new EDIT_PARAMS();
    edit_params_init(edit);
    const int written = sidecar_write_all(jpeg.c_str(), edit, &meta);
    delete edit;
    ASSERT_EQ(written, SIDECAR_OK);

    read_once(run, jpeg, "boat, sea");
    const std::string db = catalog_of(run);
    ASSERT_EQ(sqlite(db, "SELECT keywords, place FROM files;"), "boat, sea|Molo, Genova");

    spoil(jpeg + ".velt");
    std::string out;
    ASSERT_EQ(display_run({"sqlite3", db, "UPDATE files SET indexed=0;"}, &out, nullptr, 60), 0) << out;
    read_once(run, jpeg, "boat, sea");
    EXPECT_EQ(sqlite(db, "SELECT indexed, keywords, place FROM files;"), "1|boat, sea|Molo, Genova");
    EXPECT_TRUE(run.wait_log("index: the sidecar of " + jpeg +
                                 " cannot be read; the catalog keeps its title, caption, keywords and place",
                             10))
        << run.err();
}


TEST_F(ProgramCatalog, APhotographReadAgainKeepsTheCatalogsTextsWhenItsSidecarIsCutShort)
{
    ProgramRun run(VELT_PROGRAM, "texts-cut");
    keeps_texts(run, [](const std::string &sidecar) {
        ASSERT_TRUE(test_write_file(sidecar, "{\"version\": 1, \"edit\": {"));
    });
}

TEST_F(ProgramCatalog, APhotographReadAgainKeepsTheCatalogsTextsWhenItsSidecarCannotBeOpened)
{
    ProgramRun run(VELT_PROGRAM, "texts-closed");
    const std::string why = run.run_unprivileged();
    if (!why.empty()) GTEST_SKIP() << why;
    keeps_texts(run, [](const std::string &sidecar) { ASSERT_EQ(chmod(sidecar.c_str(), 0), 0); });
}

} // namespace program_catalog
