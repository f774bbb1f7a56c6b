/*
 * Checks the whole life of a sidecar, the JSON text kept beside a photograph: how its path is
 * made, the exact bytes written, what is read back, and when the file is replaced, kept or
 * removed. The tests work on real files in folders of their own, or hand JSON text straight to the
 * parser, and compare the result with edits and metadata built by the helpers at the top. Return
 * codes, log lines and calls of the changed hook are checked as part of the contract, along with
 * what is left in the folder. Output objects are often filled with other values before a read, so
 * a reader that leaves them untouched is caught.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "capture_files.h"
#include "meta/meta.h"
#include "sidecar_test_util.h"

namespace {

// Turns a text such as "2024-05-01T08:30:00Z" into the number the metadata fields hold. EXPECT is
// used because ASSERT cannot stand in a function that returns a value, so a text that does not
// parse fails the test but lets it run on.
int64_t utc(const char *text)
{
    int64_t t = 0;
    EXPECT_EQ(meta_time_parse_utc(text, &t), 0) << text;
    return t;
}

/* An edit that touches the kinds of member the file carries: numbers,
 * curves, a region with dabs, a spot, a plug-in, a crop, texts. */
std::unique_ptr<EDIT_PARAMS> rich_edit()
{
    auto e = new_edit(0.75f);
    e->temperature = 5200;
    e->contrast = 12;
    // A curve of two points, with the counts here and below set along with the entries they cover:
    // an entry beyond its count is not part of the edit, so a round trip could lose it unseen.
    e->curves[1].count = 2;
    e->curves[1].x[1] = 1;
    e->curves[1].y[0] = 0.1f;
    e->curves[1].y[1] = 0.9f;
    e->rotation = 1;
    e->crop = {0.1f, 0.2f, 0.5f, 0.5f};
    snprintf(e->lens_profile, sizeof e->lens_profile, "Café lens");
    edit_spot_init(&e->layers[0], EDIT_SPOT_HEAL);
    e->layers[0].x = 0.25f;
    e->layer_count = 1;
    edit_region_init(&e->regions[0], EDIT_REGION_BRUSH);
    e->regions[0].exposure = -1;
    e->regions[0].dab_count = 1;
    e->regions[0].dabs[0] = {0.5f, 0.5f, 0.1f, 1.0f};
    e->region_count = 1;
    snprintf(e->plugins[0].id, sizeof e->plugins[0].id, "vignette");
    e->plugins[0].enabled = 1;
    // Two values are counted but only the second is given here, so a reader that packs or shifts
    // the values does not get 3.5 back in its place.
    e->plugins[0].value_count = 2;
    e->plugins[0].values[1] = 3.5f;
    e->plugin_count = 1;
    // Reading a sidecar sanitises the edit, so the edit it is compared with must have been through
    // the same step; otherwise a value that the step adjusts would look like a loss in the file.
    edit_params_sanitise(e.get());
    return e;
}

// Fills the metadata with texts that are hard on a JSON writer: a line break and quotes that must
// be escaped, letters of more than one byte, and a keyword with "|" between its levels.
std::unique_ptr<PHOTO_META> full_meta()
{
    auto m = new_meta("Dawn over the bay");
    snprintf(m->caption, sizeof m->caption, "Line one\nline \"two\"");
    snprintf(m->artist, sizeof m->artist, "Ana Ruiz");
    snprintf(m->copyright, sizeof m->copyright, "(c) 2024");
    snprintf(m->location, sizeof m->location, "Pier");
    snprintf(m->city, sizeof m->city, "Cádiz");
    snprintf(m->state, sizeof m->state, "Andalucía");
    snprintf(m->country, sizeof m->country, "Spain");
    meta_keyword_add(m.get(), "Places|Spain|Cádiz");
    meta_keyword_add(m.get(), "sea");
    // The camera's own time comes first and the corrected time second. They differ by an hour, so
    // swapping them on the way to the file or back makes the comparison fail.
    meta_set_capture_time(m.get(), utc("2024-05-01T08:30:00Z"), utc("2024-05-01T09:30:00Z"));
    return m;
}

} // namespace

// ---- paths and codes ----

TEST(SidecarPath, AppendsSuffixAndRefusesWhatDoesNotFit)
{
    char out[SIDECAR_PATH_SIZE];
    ASSERT_EQ(sidecar_path("/photos/IMG_0001.CR3", out, sizeof out), 0);
    EXPECT_STREQ(out, "/photos/IMG_0001.CR3.velt");
    /* 2042 bytes + ".velt" + NUL is exactly 2048 */
    const std::string folder = "/" + std::string(2000, 'd') + "/";
    // The folder part is 1 + 2000 + 1 = 2002 bytes, so 40 more make 2042 and 41 make 2043, one too
    // many. The last name is far below 255 bytes, so the shortening of long names plays no part;
    // only the size of the whole path decides.
    std::string fits = folder + std::string(40, 'a'), over = folder + std::string(41, 'a');
    EXPECT_EQ(sidecar_path(fits.c_str(), out, sizeof out), 0);
    EXPECT_EQ(strlen(out), 2047u);
    EXPECT_EQ(sidecar_path(over.c_str(), out, sizeof out), SIDECAR_ERR_ARGUMENT);
    EXPECT_EQ(sidecar_path(NULL, out, sizeof out), SIDECAR_ERR_ARGUMENT);
    // The calls that build the path for themselves must pass the refusal on as an argument error,
    // while sidecar_exists, which answers yes or no, says 0.
    auto e = new_edit(1);
    EXPECT_EQ(sidecar_read_edit(over.c_str(), e.get()), SIDECAR_ERR_ARGUMENT);
    EXPECT_EQ(sidecar_write_edit(over.c_str(), e.get()), SIDECAR_ERR_ARGUMENT);
    EXPECT_EQ(sidecar_exists(over.c_str()), 0);
    EXPECT_EQ(sidecar_exists(NULL), 0);
}

/* A photograph whose name leaves no room for ".velt" in the 255 bytes of a
 * folder entry gets a sidecar all the same, named by the first bytes of
 * its name (never cut inside a character), "~" and the first 16 hex digits
 * of the name's SHA-256 (as sha256sum gives them), and the edit goes and
 * comes back through it like any other. */
TEST(SidecarPath, NamesTooLongForTheSuffixGetAShortenedSidecarThatWorks)
{
    const std::string folder = test_make_dir("long-names");
    const std::string euro = "\xe2\x82\xac";
    // The first name is 250 bytes, and 5 more for the suffix just reach 255. The second is 251, so
    // it is cut: 233 + "~" + 16 digits + 5 is 255 again. The third is itself 255 bytes, the
    // longest entry. In the fourth the three-byte character starts at byte 233, so a cut after 233
    // would split it; the cut falls back to 232.
    const struct {
        std::string name, sidecar;
    } cases[] = {
        {std::string(246, 'b') + ".jpg", std::string(246, 'b') + ".jpg.velt"},
        {std::string(247, 'b') + ".jpg", std::string(233, 'b') + "~fe001d2143a89430.velt"},
        {std::string(251, 'A') + ".jpg", std::string(233, 'A') + "~6a178c749ab449d0.velt"},
        {std::string(232, 'x') + euro + std::string(16, 'y') + ".CR2", std::string(232, 'x') + "~8bebc2062fc2cf2f.velt"},
    };
    // Each case gets its own exposure, 0.25 up to 1.0, so an edit read back from another
    // photograph's sidecar in the same folder would show.
    float exposure = 0.25f;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string photo = folder + "/" + c.name;
        char out[SIDECAR_PATH_SIZE];
        ASSERT_EQ(sidecar_path(photo.c_str(), out, sizeof out), SIDECAR_OK);
        EXPECT_EQ(std::string(out), folder + "/" + c.sidecar);
        EXPECT_LE(c.sidecar.size(), 255u);
        ASSERT_TRUE(test_write_file(photo, "photo"));
        // The object new_edit returns lives until the end of the full expression, so the pointer
        // is good for the whole call. It must not be kept beyond it.
        ASSERT_EQ(sidecar_write_edit(photo.c_str(), new_edit(exposure).get()), SIDECAR_OK);
        EXPECT_TRUE(test_exists(folder + "/" + c.sidecar));
        EXPECT_EQ(sidecar_exists(photo.c_str()), 1);
        auto back = new_edit();
        ASSERT_EQ(sidecar_read_edit(photo.c_str(), back.get()), SIDECAR_OK);
        EXPECT_FLOAT_EQ(back->exposure, exposure);
        exposure += 0.25f;
    }
    /* each photograph and its own sidecar, nothing else left beside them */
    EXPECT_EQ(test_list_dir(folder).size(), 2 * sizeof cases / sizeof cases[0]);
}

TEST(SidecarCodes, TextsOfEveryCode)
{
    // The position of a text is its code, 0 for success up to 6. Other tests here write 2 to 5 as
    // plain numbers, so renumbering the codes breaks them too.
    const char *texts[] = {"no error",
                           "bad argument",
                           "there is no sidecar for this file",
                           "the sidecar could not be read or written",
                           "the sidecar is not in the expected format",
                           "the sidecar was written by a newer version of this program",
                           "out of memory"};
    for (int i = 0; i < 7; i++) EXPECT_STREQ(sidecar_strerror(i), texts[i]) << i;
    EXPECT_STREQ(sidecar_strerror(7), "unknown error");
    EXPECT_STREQ(sidecar_strerror(-1), "unknown error");
}

// ---- writing and reading ----

TEST(SidecarWrite, ExactBytesBesideThePhotograph)
{
    // The photograph itself is not in the folder listed at the end, which holds the sidecar alone:
    // writing a sidecar needs the photograph's path, not its file.
    std::string photo = fresh_photo("bytes");
    auto e = new_edit(0.5f);
    auto m = new_meta("Dawn");
    meta_keyword_add(m.get(), "Places|France");
    meta_keyword_add(m.get(), "sea");
    meta_set_capture_time(m.get(), utc("2024-05-01T08:30:00Z"), utc("2024-05-01T09:30:00Z"));
    HookCounter hook;
    hook.install();
    ASSERT_EQ(sidecar_write_all(photo.c_str(), e.get(), m.get()), 0);
    // The text pins more than the values: an edit writes just the members that differ from the
    // default, times carry no zone, the camera's time follows the corrected one, and the file ends
    // at the last brace with no line break.
    EXPECT_EQ(test_read_file(sidecar_file(photo)),
              "{\n"
              "\t\"velt_sidecar\":\t1,\n"
              "\t\"edit\":\t{\n"
              "\t\t\"exposure\":\t0.5\n"
              "\t},\n"
              "\t\"metadata\":\t{\n"
              "\t\t\"title\":\t\"Dawn\",\n"
              "\t\t\"captured\":\t\"2024-05-01T09:30:00\",\n"
              "\t\t\"captured_camera\":\t\"2024-05-01T08:30:00\",\n"
              "\t\t\"keywords\":\t[\"Places|France\", \"sea\"]\n"
              "\t}\n"
              "}");
    /* nothing but the sidecar is left in the folder: no temporary file */
    EXPECT_EQ(test_list_dir(test_home() + "/bytes"), std::vector<std::string>{"IMG_0001.CR3.velt"});
    // One write makes one call, and the hook is given the path of the photograph, not of the
    // sidecar.
    EXPECT_EQ(hook.calls.load(), 1);
    EXPECT_EQ(hook.last(), photo);
    EXPECT_NE(sidecar_exists(photo.c_str()), 0);
}

// Runs each writer on a sidecar of 0 bytes and expects it to go on as if there were none, with a
// single log line to say so.
TEST(SidecarWrite, EmptySidecarIsWrittenOverByEveryWriter)
{
    /* a disk that filled up, or another tool's crash, leaves 0 bytes: the
     * photograph must stay editable */
    auto e = new_edit(0.5f);
    using Write = std::function<int(const char *)>;
    struct Writer {
        const char *name;
        Write run;
        // What the call returns on success, which is not 0 for every writer: duplicating version 0
        // returns the number of the new version, 1, while the first snapshot is number 0.
        int result;
        bool kept; /* the sidecar exists afterwards */
    } writers[] = {
        {"write_all", [&](const char *p) { return sidecar_write_all(p, e.get(), new_meta("t").get()); }, 0, true},
        {"write_edit", [&](const char *p) { return sidecar_write_edit(p, e.get()); }, 0, true},
        {"write_all default", [&](const char *p) { return sidecar_write_all(p, new_edit().get(), NULL); }, 0,
         false},
        {"version_duplicate", [&](const char *p) { return sidecar_version_duplicate(p, 0, NULL); }, 1, true},
        {"snapshot_add", [&](const char *p) { return sidecar_snapshot_add(p, NULL, e.get()); }, 0, true},
    };
    for (const Writer &w : writers) {
        SCOPED_TRACE(w.name);
        std::string photo = fresh_photo("empty");
        ASSERT_TRUE(test_write_file(sidecar_file(photo), ""));
        HookCounter hook;
        hook.install();
        LogCapture log;
        EXPECT_EQ(w.run(photo.c_str()), w.result);
        EXPECT_EQ(test_exists(sidecar_file(photo)), w.kept);
        // The default edit has nothing to keep, so the empty file is removed rather than replaced.
        // That is a change as well, and the hook is called once for it as for a write.
        EXPECT_EQ(hook.calls.load(), 1);
        // The log is copied before the sidecar is read back below, so whatever that read might log
        // cannot upset the count of lines.
        std::string text = log.text();
        std::string line = sidecar_file(photo) + " is empty, taken as no sidecar";
        EXPECT_TRUE(log.has_message(line)) << text;
        // The first and the last place of the line are the same only if it occurs once. A writer
        // that reads the old file twice must not log it twice.
        EXPECT_EQ(text.find(line), text.rfind(line)) << "logged once: " << text;
        EXPECT_EQ(text.find("not written over"), std::string::npos) << text;
        if (!w.kept) continue;
        auto back = new_edit();
        EXPECT_EQ(sidecar_read_edit(photo.c_str(), back.get()), 0);
        EXPECT_NE(test_read_file(sidecar_file(photo)), "");
    }
}

/* A folder (with a file in it, or empty) or a named pipe in the sidecar's
 * place holds nothing a writer may replace: every writer, and the removal
 * a default edit asks for, refuses with the cause in words, and what
 * stands there is left as it was, with no temporary file beside it. */
TEST(SidecarWrite, AFolderOrPipeInTheSidecarsPlaceIsNeverWrittenOver)
{
    auto e = new_edit(0.5f);
    using Write = std::function<int(const char *)>;
    // Adding a version or a snapshot returns a number from 0 up, or a negative value on failure.
    // The two lambdas turn a failure into 3, the number of SIDECAR_ERR_IO, so that the loop can
    // treat every result as a code and check its cause.
    const struct {
        const char *name;
        Write run;
    } writers[] = {
        {"write_all", [&](const char *p) { return sidecar_write_all(p, e.get(), new_meta("t").get()); }},
        {"write_edit", [&](const char *p) { return sidecar_write_edit(p, e.get()); }},
        {"write_all default", [&](const char *p) { return sidecar_write_all(p, new_edit().get(), NULL); }},
        {"version_duplicate", [&](const char *p) { return sidecar_version_duplicate(p, 0, NULL) < 0 ? 3 : 0; }},
        {"version_write", [&](const char *p) { return sidecar_version_write(p, 1, e.get()); }},
        {"version_delete", [&](const char *p) { return sidecar_version_delete(p, 1); }},
        {"snapshot_add", [&](const char *p) { return sidecar_snapshot_add(p, NULL, e.get()) < 0 ? 3 : 0; }},
        {"snapshot_delete", [&](const char *p) { return sidecar_snapshot_delete(p, 0); }},
        {"remove", [&](const char *p) { return sidecar_remove(p); }},
    };
    const struct {
        const char *what;
        // Must return void, as ASSERT needs. A failed ASSERT inside leaves only the lambda, not
        // the test, so the loop still goes on after it.
        std::function<void(const std::string &)> make;
        std::function<bool(const std::string &)> intact;
        const char *cause;
    } things[] = {
        {"a folder holding a file",
         [](const std::string &side) {
             ASSERT_EQ(mkdir(side.c_str(), 0755), 0);
             ASSERT_TRUE(test_write_file(side + "/inside.txt", "kept"));
         },
         [](const std::string &side) { return test_read_file(side + "/inside.txt") == "kept"; },
         "a folder is in the way"},
        {"an empty folder", [](const std::string &side) { ASSERT_EQ(mkdir(side.c_str(), 0755), 0); },
         [](const std::string &side) {
             struct stat st;
             return stat(side.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
         },
         "a folder is in the way"},
        {"a named pipe", [](const std::string &side) { ASSERT_EQ(mkfifo(side.c_str(), 0644), 0); },
         [](const std::string &side) {
             // Only the type is looked at: opening a pipe for reading waits until somebody opens
             // it for writing, so reading it as a file would hang the test.
             struct stat st;
             return lstat(side.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
         },
         "it is not a file but a pipe, socket or device"},
    };
    for (const auto &t : things)
        for (const auto &w : writers) {
            // Every thing is tried with every writer, 3 times 9 rounds, so the trace has to name
            // both to tell which round failed.
            SCOPED_TRACE(std::string(t.what) + ", " + w.name);
            const std::string photo = fresh_photo("in-the-way"), side = sidecar_file(photo);
            const std::string folder = side.substr(0, side.rfind('/'));
            t.make(side);
            // Listed after the obstacle is made, so the list includes it and anything more found
            // later was left by the writer.
            const std::vector<std::string> before = test_list_dir(folder);
            const int rc = w.run(photo.c_str());
            EXPECT_NE(rc, SIDECAR_OK);
            // The cause belongs to the call just made, since the same code can stand for different
            // causes; it is asked for before anything else touches a sidecar. Another code is
            // accepted as a refusal, but has no cause to compare.
            if (rc == SIDECAR_ERR_IO) {
                EXPECT_STREQ(sidecar_cause(rc), t.cause);
            }
            EXPECT_TRUE(t.intact(side));
            EXPECT_EQ(test_list_dir(folder), before) << "nothing written beside it";
            // Clears whichever thing was made; the calls that do not fit it fail and are ignored.
            // The inner file has to go first, because rmdir removes only an empty folder, and the
            // next round uses the same folder name.
            unlink((side + "/inside.txt").c_str());
            rmdir(side.c_str());
            unlink(side.c_str());
        }
}

// A write also clears away temporaries left by an earlier one. To be removed, an entry must be a
// regular file named as this sidecar, a dot, six letters or digits and ".tmp", and must be old
// enough: 11 minutes is, 9 is not. Each entry that stays breaks one of these conditions.
TEST(SidecarWrite, StaleTemporariesOfThisSidecarAreRemoved)
{
    std::string photo = fresh_photo("stale");
    std::string folder = test_home() + "/stale";
    std::string side = sidecar_file(photo);
    // Kept in another folder, so that a clean-up that follows the link and harms its target is
    // seen, and the target does not appear in the list of the folder under test.
    std::string outside = test_make_dir("stale_target") + "/keep.txt";
    ASSERT_TRUE(test_write_file(outside, "kept"));
    struct Entry {
        std::string name;
        char kind;       /* 'f' file, 'l' link to a file elsewhere, 'd' folder */
        int minutes_old;
        bool removed;
    } entries[] = {
        {"IMG_0001.CR3.velt.AbC123.tmp", 'f', 11, true},
        {"IMG_0001.CR3.velt.zzzzzz.tmp", 'f', 600, true},
        {"IMG_0001.CR3.velt.Xy9876.tmp", 'f', 9, false},  /* a writer may be at work */
        {"IMG_0001.CR3.velt.Lnk000.tmp", 'l', 11, false}, /* not a regular file */
        {"IMG_0001.CR3.velt.Dir000.tmp", 'd', 11, false},
        {"IMG_0001.CR3.velt.AbC12.tmp", 'f', 11, false},   /* five characters */
        {"IMG_0001.CR3.velt.AbC1234.tmp", 'f', 11, false}, /* seven */
        {"IMG_0001.CR3.velt.AbC-23.tmp", 'f', 11, false},
        {"IMG_0001.CR3.velt.AbC123.tmp.bak", 'f', 11, false},
        {"IMG_0002.CR3.velt.AbC123.tmp", 'f', 11, false}, /* another photograph's */
        {"IMG_0001.CR3.AbC123.tmp", 'f', 11, false},
        {"xIMG_0001.CR3.velt.AbC123.tmp", 'f', 11, false},
    };
    for (const Entry &en : entries) {
        std::string path = folder + "/" + en.name;
        // All three ways of making an entry are brought to 0 for success, so that one ASSERT
        // covers them.
        int made = en.kind == 'f'   ? (test_write_file(path, "partial") ? 0 : -1)
                   : en.kind == 'l' ? symlink(outside.c_str(), path.c_str())
                                    : mkdir(path.c_str(), 0755);
        ASSERT_EQ(made, 0) << en.name;
        struct timespec times[2];
        // Both times are set back by the age, 11 minutes being 660 seconds, because the entries
        // have only just been made.
        times[0].tv_sec = times[1].tv_sec = time(NULL) - en.minutes_old * 60;
        times[0].tv_nsec = times[1].tv_nsec = 0;
        // Without AT_SYMLINK_NOFOLLOW the age would go to the link's target. The link would then
        // look new and be kept for its age, and the test would no longer show that links are kept
        // for being links.
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << en.name;
    }
    LogCapture log;
    ASSERT_EQ(sidecar_write_edit(photo.c_str(), new_edit(1.0f).get()), 0);
    // The new sidecar and the entries that must stay, sorted because the listing is compared name
    // by name, in order.
    std::vector<std::string> want = {"IMG_0001.CR3.velt"};
    for (const Entry &en : entries)
        if (!en.removed) want.push_back(en.name);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(test_list_dir(folder), want);
    EXPECT_EQ(test_read_file(outside), "kept");
    EXPECT_TRUE(log.has_message("removed 2 temporary files a crashed writer left beside " + side)) << log.text();
}

TEST(SidecarWrite, RoundTripOfEditAndMetadata)
{
    std::string photo = fresh_photo("round");
    auto e = rich_edit();
    auto m = full_meta();
    ASSERT_EQ(sidecar_write_all(photo.c_str(), e.get(), m.get()), 0);
    // The targets start with another exposure and title, so anything the read does not overwrite
    // spoils the comparison.
    auto back = new_edit(3);
    auto mback = new_meta("stale");
    ASSERT_EQ(sidecar_read_all(photo.c_str(), back.get(), mback.get()), 0);
    EXPECT_TRUE(edit_params_equal(e.get(), back.get()));
    EXPECT_TRUE(meta_equal(m.get(), mback.get()));
    /* and the edit alone, and the metadata alone */
    auto only = new_edit();
    ASSERT_EQ(sidecar_read_edit(photo.c_str(), only.get()), 0);
    EXPECT_TRUE(edit_params_equal(e.get(), only.get()));
    auto monly = new_meta();
    // Either output may be NULL when the caller wants just the other one, but asking for neither
    // is an argument error.
    ASSERT_EQ(sidecar_read_all(photo.c_str(), NULL, monly.get()), 0);
    EXPECT_TRUE(meta_equal(m.get(), monly.get()));
    EXPECT_EQ(sidecar_read_all(photo.c_str(), NULL, NULL), SIDECAR_ERR_ARGUMENT);
}

TEST(SidecarWrite, NullMetadataKeepsTheStoredOneAndTheArrays)
{
    std::string photo = fresh_photo("keep");
    auto m = full_meta();
    ASSERT_EQ(sidecar_write_all(photo.c_str(), new_edit(1).get(), m.get()), 0);
    ASSERT_EQ(sidecar_snapshot_add(photo.c_str(), "before", new_edit(2).get()), 0);
    // The copy is taken while the main edit still has exposure 1. The write of -1 below must
    // change the main edit alone, so version 1 still reads 1 and the snapshot 2.
    ASSERT_EQ(sidecar_version_duplicate(photo.c_str(), 0, "bw"), 1);

    ASSERT_EQ(sidecar_write_edit(photo.c_str(), new_edit(-1).get()), 0);
    std::string text = test_read_file(sidecar_file(photo));
    EXPECT_EQ(json_keys(text), (std::vector<std::string>{"velt_sidecar", "edit", "metadata", "versions", "snapshots"}));
    auto e = new_edit();
    auto back = new_meta();
    ASSERT_EQ(sidecar_read_all(photo.c_str(), e.get(), back.get()), 0);
    EXPECT_EQ(e->exposure, -1.0f);
    EXPECT_TRUE(meta_equal(m.get(), back.get()));
    char name[SIDECAR_NAME_SIZE];
    ASSERT_EQ(sidecar_version_read(photo.c_str(), 1, e.get(), name, sizeof name), 0);
    EXPECT_EQ(e->exposure, 1.0f);
    EXPECT_STREQ(name, "bw");
    ASSERT_EQ(sidecar_snapshot_read(photo.c_str(), 0, e.get()), 0);
    EXPECT_EQ(e->exposure, 2.0f);

    /* empty metadata given explicitly drops it */
    ASSERT_EQ(sidecar_write(photo.c_str(), new_edit(-1).get(), new_meta().get()), 0);
    // Versions and snapshots stay although the metadata goes: NULL means leave the metadata alone,
    // while an empty object means there is none.
    EXPECT_EQ(json_keys(test_read_file(sidecar_file(photo))),
              (std::vector<std::string>{"velt_sidecar", "edit", "versions", "snapshots"}));
    EXPECT_EQ(sidecar_write(photo.c_str(), NULL, NULL), SIDECAR_ERR_ARGUMENT);
    EXPECT_EQ(sidecar_write_edit(NULL, e.get()), SIDECAR_ERR_ARGUMENT);
}

// A default edit with no metadata, versions or snapshots leaves nothing worth a file, so writing
// it removes the sidecar. The hook follows what happened on the disk: no call when there was no
// file, one for the write and one for the removal.
TEST(SidecarWrite, DefaultEditRemovesFile)
{
    std::string photo = fresh_photo("default");
    HookCounter hook;
    hook.install();
    /* nothing there: nothing created, nothing called */
    EXPECT_EQ(sidecar_write_all(photo.c_str(), new_edit().get(), new_meta().get()), 0);
    EXPECT_FALSE(test_exists(sidecar_file(photo)));
    EXPECT_EQ(hook.calls.load(), 0);

    ASSERT_EQ(sidecar_write_edit(photo.c_str(), new_edit(1).get()), 0);
    ASSERT_EQ(hook.calls.load(), 1);
    EXPECT_EQ(sidecar_write_all(photo.c_str(), new_edit().get(), new_meta().get()), 0);
    EXPECT_FALSE(test_exists(sidecar_file(photo)));
    EXPECT_EQ(hook.calls.load(), 2);
    EXPECT_EQ(hook.last(), photo);
    EXPECT_EQ(test_list_dir(test_home() + "/default"), std::vector<std::string>{});
}

// A snapshot alone is enough to keep the file. The edit is then written as an empty object, which
// stands for the default, instead of being left out.
TEST(SidecarWrite, DefaultEditKeepsFileWithSnapshot)
{
    std::string photo = fresh_photo("default_snap");
    ASSERT_EQ(sidecar_snapshot_add(photo.c_str(), "s", new_edit(1).get()), 0);
    ASSERT_EQ(sidecar_write_all(photo.c_str(), new_edit().get(), new_meta().get()), 0);
    std::string text = test_read_file(sidecar_file(photo));
    EXPECT_EQ(json_keys(text), (std::vector<std::string>{"velt_sidecar", "edit", "snapshots"}));
    EXPECT_EQ(json_keys(text, "edit"), std::vector<std::string>{});
    // rfind from position 0 can match only at the start, so this checks how the text begins and
    // leaves the rest of the snapshot open.
    EXPECT_EQ(text.rfind("{\n\t\"velt_sidecar\":\t1,\n\t\"edit\":\t{\n\t},\n\t\"snapshots\":\t[{", 0), 0u) << text;
}

TEST(SidecarRemove, DeletesAndReports)
{
    std::string photo = fresh_photo("remove");
    HookCounter hook;
    hook.install();
    EXPECT_EQ(sidecar_remove(photo.c_str()), SIDECAR_ERR_MISSING);
    ASSERT_EQ(sidecar_write_edit(photo.c_str(), new_edit(1).get()), 0);
    EXPECT_EQ(sidecar_remove(photo.c_str()), 0);
    EXPECT_FALSE(test_exists(sidecar_file(photo)));
    // One call for the write and one for the removal; the first removal found no file and must not
    // have called the hook.
    EXPECT_EQ(hook.calls.load(), 2);
    EXPECT_EQ(sidecar_remove(NULL), SIDECAR_ERR_ARGUMENT);
}

// ---- reading what others wrote ----

TEST(SidecarRead, MissingIsCodeTwoAndSilent)
{
    std::string photo = fresh_photo("missing");
    // Both start with something in them to show that a missing sidecar resets them, so a caller
    // that ignores the code does not go on with the values of the photograph before.
    auto e = new_edit(2);
    auto m = new_meta("old");
    LogCapture log;
    EXPECT_EQ(sidecar_read_all(photo.c_str(), e.get(), m.get()), SIDECAR_ERR_MISSING);
    EXPECT_TRUE(edit_params_is_default(e.get()));
    EXPECT_TRUE(meta_is_empty(m.get()));
    EXPECT_EQ(log.text(), "");
}

struct VersionCase {
    const char *text;
    // 0 for success, 4 for a wrong format and 5 for a newer version, the same numbers as in the
    // table of texts.
    int code;
    float exposure; /* of the edit read when code is 0 */
};

// The whole part of the number decides: up to 1 is read, even 0 or below, and 2 or more is refused
// as newer. No number at all is a format error. The value 1e300 fits no integer type, so it has to
// be compared before it is converted.
TEST(SidecarRead, VersionRule)
{
    const VersionCase cases[] = {
        {"{\"velt_sidecar\":1,\"edit\":{\"exposure\":1}}", 0, 1},
        {"{\"velt_sidecar\":1.9,\"edit\":{\"exposure\":1}}", 0, 1},  /* the whole part: 1 */
        {"{\"velt_sidecar\":0,\"edit\":{\"exposure\":1}}", 0, 1},
        {"{\"velt_sidecar\":-3,\"edit\":{\"exposure\":1}}", 0, 1},
        {"{\"edit\":{\"exposure\":1},\"velt_sidecar\":1}", 0, 1},     /* any order */
        {"{\"velt_sidecar\":1}", 0, 0},                              /* no edit: the default */
        {"{\"velt_sidecar\":1,\"edit\":[1]}", 0, 0},                 /* edit of another type */
        {"{\"velt_sidecar\":2,\"edit\":{\"exposure\":1}}", 5, 0},
        {"{\"velt_sidecar\":2.5,\"edit\":{}}", 5, 0},
        {"{\"velt_sidecar\":1e300,\"edit\":{}}", 5, 0},
        {"{\"edit\":{\"exposure\":1}}", 4, 0},
        {"{\"velt_sidecar\":\"1\",\"edit\":{}}", 4, 0},
        {"{\"Velt_Sidecar\":1,\"edit\":{}}", 4, 0},                  /* keys are case-sensitive */
        {"[1]", 4, 0},
        {"not json", 4, 0},
        {"{\"velt_sidecar\":1,\"edit\":{", 4, 0},                    /* torn */
        {"", 4, 0},
    };
    for (const VersionCase &c : cases) {
        auto e = new_edit(3);
        auto m = new_meta("x");
        EXPECT_EQ(sidecar_from_json_all(c.text, e.get(), m.get()), c.code) << c.text;
        // On failure the edit must be back at the default, exposure 0, not left at the 3 it
        // started with or half filled from the text.
        EXPECT_EQ(e->exposure, c.exposure) << c.text;
        EXPECT_TRUE(meta_is_empty(m.get())) << c.text;
    }
    // The two parsers differ on a NULL text: this one calls it a format error and takes NULL
    // outputs, while sidecar_from_json calls a NULL text, or two NULL outputs, an argument error.
    EXPECT_EQ(sidecar_from_json_all(NULL, NULL, NULL), SIDECAR_ERR_FORMAT);
    EXPECT_EQ(sidecar_from_json(NULL, new_edit().get(), NULL), SIDECAR_ERR_ARGUMENT);
    EXPECT_EQ(sidecar_from_json("{\"velt_sidecar\":1}", NULL, NULL), SIDECAR_ERR_ARGUMENT);
    EXPECT_EQ(sidecar_from_json("{\"velt_sidecar\":1}", NULL, new_meta().get()), 0);
}

TEST(SidecarRead, NewerVersionIsLogged)
{
    std::string photo = fresh_photo("newer");
    ASSERT_TRUE(test_write_file(sidecar_file(photo), "{\"velt_sidecar\":2,\"edit\":{\"exposure\":1}}"));
    auto e = new_edit();
    LogCapture log;
    EXPECT_EQ(sidecar_read_edit(photo.c_str(), e.get()), SIDECAR_ERR_NEWER);
    // Two lines are expected: one with the version numbers, and one that ties the refusal to the
    // file.
    EXPECT_TRUE(log.has_message("sidecar is version 2, this build knows 1")) << log.text();
    EXPECT_TRUE(log.has_message(sidecar_file(photo) +
                                ": the sidecar was written by a newer version of this program"))
        << log.text();
    EXPECT_TRUE(edit_params_is_default(e.get()));
}

TEST(SidecarRead, SizeCapAndEmptyFile)
{
    std::string photo = fresh_photo("cap");
    std::string head = "{\"velt_sidecar\":1,\"edit\":{\"exposure\":1}}";
    /* valid JSON padded with blanks: only the size can make it fail */
    ASSERT_TRUE(test_write_file(sidecar_file(photo), head + std::string(SIDECAR_MAX_BYTES - head.size(), ' ')));
    auto e = new_edit();
    EXPECT_EQ(sidecar_read_edit(photo.c_str(), e.get()), 0);
    EXPECT_EQ(e->exposure, 1.0f);

    // One byte above the cap. The file with exactly SIDECAR_MAX_BYTES was read, so the limit
    // itself is allowed, and a larger file is an error of reading, not of format.
    ASSERT_TRUE(test_write_file(sidecar_file(photo), head + std::string(SIDECAR_MAX_BYTES + 1 - head.size(), ' ')));
    LogCapture log;
    EXPECT_EQ(sidecar_read_edit(photo.c_str(), e.get()), SIDECAR_ERR_IO);
    EXPECT_TRUE(log.has_message("cannot read " + sidecar_file(photo))) << log.text();
    EXPECT_TRUE(edit_params_is_default(e.get()));

    /* an empty file holds nothing: it reads as no sidecar, logged */
    ASSERT_TRUE(test_write_file(sidecar_file(photo), ""));
    log.clear();
    e->exposure = 2.0f;
    EXPECT_EQ(sidecar_read_edit(photo.c_str(), e.get()), SIDECAR_ERR_MISSING);
    EXPECT_TRUE(edit_params_is_default(e.get()));
    EXPECT_TRUE(log.has_message(sidecar_file(photo) + " is empty, taken as no sidecar")) << log.text();
    // The file is there, but with 0 bytes it counts as no sidecar, in agreement with the code the
    // read returns.
    EXPECT_EQ(sidecar_exists(photo.c_str()), 0);

    ASSERT_TRUE(test_write_file(sidecar_file(photo), "{nope"));
    log.clear();
    EXPECT_EQ(sidecar_read_edit(photo.c_str(), e.get()), SIDECAR_ERR_FORMAT);
    EXPECT_TRUE(log.has_message(sidecar_file(photo) + ": the sidecar is not in the expected format"))
        << log.text();
}

TEST(SidecarRead, EditIsSanitised)
{
    auto e = new_edit();
    ASSERT_EQ(sidecar_from_json_all("{\"velt_sidecar\":1,\"edit\":{\"exposure\":99,\"rotation\":7}}", e.get(), NULL),
              0);
    // An exposure of 99 is brought down to the upper limit, 5. For the rotation just the range 0
    // to 3 is fixed here, not which value 7 turns into.
    EXPECT_EQ(e->exposure, 5.0f);
    EXPECT_GE(e->rotation, 0);
    EXPECT_LE(e->rotation, 3);
}

// ---- the metadata object ----

/* The capture times are clock readings of no zone, read in any zone as
 * they stand; a time that does not read is ignored, and the camera's time
 * with it. */
TEST(SidecarMeta, CaptureTimes)
{
    struct Case {
        const char *captured, *camera;
        const char *want_captured, *want_camera; /* clock texts with a Z; NULL: 0 */
    } cases[] = {
        {"2024-02-29T10:00:00", "2024-02-29T09:00:00", "2024-02-29T10:00:00Z", "2024-02-29T09:00:00Z"},
        {"2024-02-30T10:00:00", "2024-02-29T09:00:00", NULL, NULL},  /* no such day: both ignored */
        {"2024-02-29T10:00:00 ", "2024-02-29T09:00:00", NULL, NULL}, /* more after the time */
        {"2024-02-29T10:00:00+01:00", "2024-02-29T09:00:00", NULL, NULL},
        {"2024-02-29T10:00:00", "yesterday", "2024-02-29T10:00:00Z", NULL},
        {"1970-01-01T00:00:00", "2024-02-29T09:00:00", NULL, NULL},  /* time 0 is "none" */
        {"0000-06-01T00:00:00", "2024-02-29T09:00:00", NULL, NULL},  /* a year that cannot be written */
        {"2024-03-31T02:30:00", "2024-03-31T01:30:00", "2024-03-31T02:30:00Z", "2024-03-31T01:30:00Z"},
    };
    // In these zone texts the sign is reversed: JST-9 is nine hours ahead of UTC. The third zone
    // skips from 02:00 to 03:00 on 2024-03-31, so 02:30 never shows on a clock there; it must
    // still be read as it stands, which fails if the time passes through local time.
    for (const char *zone : {"UTC0", "JST-9", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0"}) {
        ScopedTimeZone tz(zone);
        for (const Case &c : cases) {
            std::string text = std::string("{\"velt_sidecar\":1,\"metadata\":{\"captured\":\"") + c.captured +
                               "\",\"captured_camera\":\"" + c.camera + "\"}}";
            auto m = new_meta();
            ASSERT_EQ(sidecar_from_json_all(text.c_str(), NULL, m.get()), 0) << text;
            // The fields hold a clock reading as if it were UTC, so the same number is expected in
            // every zone, and 0 where there is no time.
            EXPECT_EQ(m->captured, c.want_captured ? utc(c.want_captured) : 0) << zone << " " << text;
            EXPECT_EQ(m->captured_camera, c.want_camera ? utc(c.want_camera) : 0) << zone << " " << text;
        }
    }
}

/* Earlier versions wrote the times as the moments the clocks were in the
 * zone of the computer ("...Z"): a correction of +1:00 on a camera clock
 * of 10:32:57, made in Central Europe in winter, was kept as 10:32:57Z and
 * 09:32:57Z. Read where it was written, it is the clock it showed there,
 * 11:32:57 after the camera's 10:32:57; written again, it is kept as that
 * clock, which reads the same in every zone. Moments the earlier version
 * could not write wrong are read in any zone as that zone's clocks. */
TEST(SidecarMeta, AnEarlierVersionsMomentsReadAsTheClocksTheyShowed)
{
    const std::string photo = fresh_photo("earlier");
    ASSERT_TRUE(test_write_file(sidecar_file(photo), "{\"velt_sidecar\":1,\"edit\":{\"exposure\":0.5},\"metadata\":{"
                                                     "\"captured\":\"2024-03-10T10:32:57Z\",\"captured_camera\":"
                                                     "\"2024-03-10T09:32:57Z\"}}"));
    // What each zone's clocks showed at the two stored moments. In Central Europe, still on winter
    // time, 10:32:57Z is 11:32:57. In the American zone summer time began that day at 07:00Z,
    // before both moments, so four hours are taken off, not five: 06:32:57.
    struct Zone {
        const char *tz, *captured, *camera;
    } zones[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", "2024-03-10T11:32:57Z", "2024-03-10T10:32:57Z"},
        {"JST-9", "2024-03-10T19:32:57Z", "2024-03-10T18:32:57Z"},
        {"EST5EDT,M3.2.0,M11.1.0", "2024-03-10T06:32:57Z", "2024-03-10T05:32:57Z"}, /* summer time from 07:00Z */
        {"UTC0", "2024-03-10T10:32:57Z", "2024-03-10T09:32:57Z"},
    };
    for (const Zone &z : zones) {
        ScopedTimeZone tz(z.tz);
        auto m = new_meta();
        ASSERT_EQ(sidecar_read_all(photo.c_str(), NULL, m.get()), 0);
        EXPECT_EQ(m->captured, utc(z.captured)) << z.tz;
        EXPECT_EQ(m->captured_camera, utc(z.camera)) << z.tz;
    }
    {
        // Read and written in the zone the times came from: the read turns the moments into clock
        // readings, and the write stores those without a "Z". From here on the zone of the reader
        // no longer matters.
        ScopedTimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
        auto e = new_edit(0.5f);
        auto m = new_meta();
        ASSERT_EQ(sidecar_read_all(photo.c_str(), NULL, m.get()), 0);
        ASSERT_EQ(sidecar_write_all(photo.c_str(), e.get(), m.get()), 0);
    }
    const std::string written = test_read_file(sidecar_file(photo));
    EXPECT_NE(written.find("\"captured\":\t\"2024-03-10T11:32:57\""), std::string::npos) << written;
    EXPECT_NE(written.find("\"captured_camera\":\t\"2024-03-10T10:32:57\""), std::string::npos) << written;
    // The same zones as before, but now with one answer for all of them, since the file holds
    // clock readings and no longer moments.
    for (const Zone &z : zones) {
        ScopedTimeZone tz(z.tz);
        auto m = new_meta();
        ASSERT_EQ(sidecar_read_all(photo.c_str(), NULL, m.get()), 0);
        EXPECT_EQ(m->captured, utc("2024-03-10T11:32:57Z")) << z.tz;
        EXPECT_EQ(m->captured_camera, utc("2024-03-10T10:32:57Z")) << z.tz;
    }
}

// Texts longer than their field are cut, to 255 bytes for the title and 1023 for the caption, and
// a member of the wrong type, such as the artist 7, is taken as not given.
TEST(SidecarMeta, TextsAreCutAndKeywordsCleaned)
{
    std::string title(300, 't'), caption(2000, 'c');
    std::string keywords;
    for (int i = 0; i < 40; i++) keywords += ",\"k" + std::to_string(i) + "\"";
    std::string text = "{\"velt_sidecar\":1,\"metadata\":{\"title\":\"" + title + "\",\"caption\":\"" + caption +
                       "\",\"artist\":7,\"keywords\":[\" Places | | France \",\"places|france\",3,\"\"" + keywords +
                       "]}}";
    auto m = new_meta();
    ASSERT_EQ(sidecar_from_json_all(text.c_str(), NULL, m.get()), 0);
    EXPECT_EQ(std::string(m->title), title.substr(0, 255));
    EXPECT_EQ(std::string(m->caption), caption.substr(0, 1023));
    EXPECT_STREQ(m->artist, "");
    // The first keyword is tidied to "Places|France", the second is the same but for case and is
    // dropped, and the number and the empty text are skipped. That leaves 31 of the 32 places for
    // k0 to k30; k31 to k39 find no room.
    ASSERT_EQ(m->keyword_count, 32);
    EXPECT_STREQ(m->keywords[0], "Places|France");
    EXPECT_STREQ(m->keywords[1], "k0");
    EXPECT_STREQ(m->keywords[31], "k30");
}

TEST(SidecarMeta, EmptyMetadataIsNotWritten)
{
    auto e = new_edit(1);
    auto m = new_meta();
    m->captured_camera = 12345; /* alone it is nothing */
    char *text = sidecar_to_text(e.get(), m.get());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(json_keys(text), (std::vector<std::string>{"velt_sidecar", "edit"}));
    // The text belongs to the caller and is released with cJSON_free, before the pointer is used
    // for the next one.
    cJSON_free(text);
    text = preset_to_text(e.get());
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "{\n\t\"velt_sidecar\":\t1,\n\t\"edit\":\t{\n\t\t\"exposure\":\t1\n\t}\n}");
    cJSON_free(text);
}

// ---- the changed hook ----

TEST(SidecarHook, ReplacedAndRemoved)
{
    // There is one hook at a time, and installing another replaces it. Of the four writes the
    // first and third go to a, the second to b and the last to nobody, which gives 2 and 1.
    std::string photo = fresh_photo("hook");
    HookCounter a, b;
    a.install();
    ASSERT_EQ(sidecar_write_edit(photo.c_str(), new_edit(1).get()), 0);
    b.install();
    ASSERT_EQ(sidecar_write_edit(photo.c_str(), new_edit(2).get()), 0);
    a.install(); /* the same pair again */
    ASSERT_EQ(sidecar_write_edit(photo.c_str(), new_edit(3).get()), 0);
    sidecar_set_changed_hook(NULL, &a);
    ASSERT_EQ(sidecar_write_edit(photo.c_str(), new_edit(4).get()), 0);
    EXPECT_EQ(a.calls.load(), 2);
    EXPECT_EQ(b.calls.load(), 1);
    /* a failed write calls nothing */
    a.install();
    // Hook a is in place again by now, so its count staying at 2 shows that the failed write made
    // no call, not that nobody was listening.
    std::string blocked = fresh_photo("hook_blocked");
    ASSERT_EQ(mkdir(sidecar_file(blocked).c_str(), 0755), 0); /* a folder where the file would go */
    LogCapture log;
    EXPECT_NE(sidecar_write_edit(blocked.c_str(), new_edit(1).get()), 0);
    EXPECT_EQ(a.calls.load(), 2);
}
