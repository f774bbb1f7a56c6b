/* Export file names from templates, and target paths: folders made,
 * versions, the next free number, names that could never make folders or
 * hidden files. Local time is pinned to UTC. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "export/export.h"
#include "export/export_int.h"
#include "raw/raw_image.h"
#include "test_support.h"

namespace {

// The record comes from calloc, so it has to go back through free; the default deleter of
// unique_ptr would call delete on memory that new did not give.
struct RawFree {
    void operator()(RAW_IMAGE *p) const { free(p); }
};
using RawPtr = std::unique_ptr<RAW_IMAGE, RawFree>;

// timegm reads the fields as UTC whatever TZ says, so the result is the same on each machine.
// struct tm counts years from 1900 and months from 0: 2026 and 9 are stored as 126 and 8. The = {}
// zeroes the fields not named here.
int64_t utc(int y, int mo, int d, int h, int mi, int s)
{
    struct tm tm = {};
    tm.tm_year = y - 1900, tm.tm_mon = mo - 1, tm.tm_mday = d, tm.tm_hour = h, tm.tm_min = mi, tm.tm_sec = s;
    return (int64_t)timegm(&tm);
}

// One photograph with its facts filled in. The context points at photo and meta instead of holding
// copies of their texts, so a test can change a fact in place and expand again without another
// export_name_ctx_init.
class ExportNames : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The zone is set before any time is formatted, and tzset makes the C library read it.
        // Without it 14:05:32 would come out shifted by the zone of the machine that runs the
        // test.
        setenv("TZ", "UTC0", 1);
        tzset();
        ASSERT_TRUE(al_init());
        // calloc leaves the fields that are not set below at zero and the texts empty. A failed
        // ASSERT in SetUp also keeps the test body from running, so no test works on a null photo.
        photo.reset((RAW_IMAGE *)calloc(1, sizeof(RAW_IMAGE)));
        ASSERT_TRUE(photo);
        // This one path feeds three tokens: {folder} is Paris, {name} is IMG_0042 and {ext} is
        // CR3.
        ASSERT_EQ(raw_image_set_path(photo.get(), "/photos/Paris/IMG_0042.CR3"), 0);
        photo->capture_time = utc(2026, 9, 19, 14, 5, 32);
        snprintf(photo->make, sizeof photo->make, "Canon");
        snprintf(photo->model, sizeof photo->model, "EOS R5");
        snprintf(photo->lens, sizeof photo->lens, "RF24-70mm F2.8 L IS USM");
        photo->iso = 400.0f;
        photo->aperture = 2.8f;
        photo->shutter = 1.0f / 250.0f;
        photo->focal_length = 50.0f;
        // The 7 is the running number: {seq} writes 7, {seq:3} writes 007 and {num} writes 0007.
        // The fields set below follow the call, so nothing it writes can undo them.
        export_name_ctx_init(&ctx, photo.get(), 7);
        ctx.total = 12;
        ctx.rating = 4;
        meta_clear(&meta);
        snprintf(meta.title, sizeof meta.title, "Quai");
        snprintf(meta.artist, sizeof meta.artist, "Ana Lima");
        ctx.meta = &meta;
    }

    // Gives the expanded name, or "<fail>" when the call does not return 0, in which case out is
    // not read. No good name can be mistaken for that mark, since '<' in a name is turned into
    // '_'.
    std::string expand(const char *pattern)
    {
        char out[EXPORT_NAME_SIZE];
        if (export_name_expand(pattern, &ctx, out, sizeof out) != 0) return "<fail>";
        return out;
    }

    RawPtr photo;
    EXPORT_NAME_CTX ctx;
    PHOTO_META meta;
};

TEST_F(ExportNames, TemplatesOfAPhotograph)
{
    // An empty and a null pattern both mean the plain name. A slash in the pattern becomes '_' as
    // well, so "{year}/{month}" gives 2026_09 and no folder. Widths 0 and 12 are refused and the
    // token stays as text, token names keep to their case, and a brace that is not closed is plain
    // text. An exposure of 1/250 gets a dash of its own: 1-250s.
    const struct {
        const char *pattern, *expect;
    } rows[] = {
        {"", "IMG_0042"},
        {NULL, "IMG_0042"},
        {"{dateiso}_{name}", "2026-09-19T14_05_32_IMG_0042"},
        {"web-{num}", "web-0007"},
        {"{year}/{month}", "2026_09"},
        {"{folder}-{seq:3}-of-{total}", "Paris-007-of-12"},
        {"{rating}star_{name}", "4star_IMG_0042"},
        /* unknown tokens stay as written; their colon, like any, becomes '_' */
        {"{seq:0}", "{seq_0}"},
        {"{seq:12}", "{seq_12}"},
        {"{Name}", "{Name}"},
        {"a{name", "a{name"},
        {"{seq}_{ext}", "7_CR3"},
        {"{date} {time}", "2026-09-19 14-05-32"},
        {"{datetime}", "2026-09-19_14-05-32"},
        {"{day}{hour}{minute}{second}", "19140532"},
        {"{make}_{model}_{camera}", "Canon_EOS R5_EOS R5"},
        {"{lens}", "RF24-70mm F2.8 L IS USM"},
        {"{iso}_{aperture}_{shutter}_{focal}", "400_f2.8_1-250s_50mm"},
        {"{title} by {artist}", "Quai by Ana Lima"},
        {"x{unknown_token_that_is_far_longer_than_thirty_one}y", "x{unknown_token_that_is_far_longer_than_thirty_one}y"},
    };
    for (const auto &r : rows) EXPECT_EQ(expand(r.pattern), r.expect) << (r.pattern ? r.pattern : "(null)");
}

TEST_F(ExportNames, UnknownFactsGiveTheirFallbacks)
{
    // Zero stands for an unknown fact. The tests change photo after the context was set up, so
    // these rows also show that the facts are read at each expansion.
    photo->capture_time = 0;
    photo->iso = 0;
    photo->aperture = 0;
    photo->shutter = 0;
    photo->focal_length = 0;
    photo->make[0] = 0;
    ctx.total = 0;
    // A rating of 9 is out of range and is written as 0, not as the nearest valid rating.
    ctx.rating = 9;
    // Without a metadata record {title} falls back to the file's name and {artist} to nothing, so
    // "{title}{artist}" is IMG_0042 alone.
    ctx.meta = NULL;
    // Date tokens give "no-date", but the single parts keep their width in zeros: "{year}-{month}"
    // is 0000-00. Aperture, shutter, focal length, make and total vanish, so the text around them
    // closes up to "ab"; the ISO value is still written, as 0.
    const struct {
        const char *pattern, *expect;
    } rows[] = {
        {"{date}", "no-date"},       {"{dateiso}", "no-date"}, {"{time}", "no-date"},
        {"{year}-{month}", "0000-00"}, {"{day}{hour}", "0000"},  {"a{total}b", "ab"},
        {"{iso}", "0"},              {"a{aperture}{shutter}{focal}{make}b", "ab"},
        {"{rating}", "0"},           {"{title}", "IMG_0042"},  {"{title}{artist}", "IMG_0042"},
    };
    for (const auto &r : rows) EXPECT_EQ(expand(r.pattern), r.expect) << r.pattern;
}

TEST_F(ExportNames, ShutterApertureAndTheContextsOwnTime)
{
    // Exposures below one second are written as a fraction, 0.5 as 1-2s, and longer ones as
    // seconds, 2.5 as 2.5s. The aperture is rounded to one decimal and loses a trailing zero: 2.84
    // gives 2.8, 2.86 gives 2.9 and 11.0 gives 11.
    const struct {
        float shutter, aperture;
        const char *expect;
    } rows[] = {
        {2.0f, 5.6f, "2s_f5.6"}, {0.5f, 11.0f, "1-2s_f11"}, {1.0f / 8000, 1.4f, "1-8000s_f1.4"},
        {30.0f, 2.84f, "30s_f2.8"}, {2.5f, 2.86f, "2.5s_f2.9"},
    };
    for (const auto &r : rows) {
        photo->shutter = r.shutter;
        photo->aperture = r.aperture;
        EXPECT_EQ(expand("{shutter}_{aperture}"), r.expect);
    }
    // The photograph still says 2026 here, so the result shows that a time set in the context goes
    // before the photograph's own.
    ctx.captured = utc(2001, 2, 3, 4, 5, 6);
    EXPECT_EQ(expand("{datetime}"), "2001-02-03_04-05-06");
}

TEST_F(ExportNames, NamesNeverMakeFoldersOrHiddenFiles)
{
    // Each leading dot and a final dot become '_', so ".." turns into "__". The dots inside
    // "a/../b" may stay, because the slashes beside them are gone and they can no longer climb out
    // of a folder. The tab is replaced like the reserved characters, while the two UTF-8 bytes of
    // the accented letter pass unchanged.
    const struct {
        const char *title, *pattern, *expect;
    } rows[] = {
        {"..", "{title}", "__"},
        {".", "{title}", "_"},
        {"a/../b", "{title}", "a_.._b"},
        {"x", "..{name}", "__IMG_0042"},
        {"trail.", "{title}", "trail_"},
        {"a:b*c?d\"e<f>g|h\\i", "{title}", "a_b_c_d_e_f_g_h_i"},
        {"tab\there", "{title}", "tab_here"},
        {"caf\xC3\xA9", "{title}", "caf\xC3\xA9"},
    };
    for (const auto &r : rows) {
        snprintf(meta.title, sizeof meta.title, "%s", r.title);
        EXPECT_EQ(expand(r.pattern), r.expect) << r.title;
    }
    // The rule holds for the finished name and not just for titles: a camera model and the
    // photograph's own file name, below, go through it as well.
    snprintf(photo->model, sizeof photo->model, "..");
    EXPECT_EQ(expand("{model}"), "__");
    // The last extension is taken off first, which leaves ".hidden"; its leading dot then becomes
    // '_'.
    ASSERT_EQ(raw_image_set_path(photo.get(), "/photos/.hidden.CR3"), 0);
    EXPECT_EQ(expand(""), "_hidden");
}

TEST_F(ExportNames, ExpansionFailsWhenTheNameDoesNotFit)
{
    // Eight bytes hold seven characters and the terminator. IMG_0042 has eight characters, so it
    // fails instead of being cut short, and "1234567" is the longest text that fits.
    char out[8];
    EXPECT_EQ(export_name_expand("{name}", &ctx, out, sizeof out), -1);
    EXPECT_EQ(export_name_expand("1234567", &ctx, out, sizeof out), 0);
    EXPECT_STREQ(out, "1234567");
    EXPECT_EQ(export_name_expand("12345678", &ctx, out, sizeof out), -1);
    EXPECT_EQ(export_name_expand("x", &ctx, out, 1), -1);
    EXPECT_EQ(export_name_expand("x", NULL, out, sizeof out), -1);
    EXPECT_EQ(export_name_expand("x", &ctx, NULL, sizeof out), -1);
    EXPORT_NAME_CTX empty;
    // A context without a photograph is refused even though the pattern "x" uses no fact of one.
    export_name_ctx_init(&empty, NULL, 1);
    EXPECT_EQ(export_name_expand("x", &empty, out, sizeof out), -1);

    char raw_out[64];
    // This form takes the photograph and a number in place of a context, so no rating is known and
    // {rating} gives 0. The 3 is written as it is passed, padded to 03.
    EXPECT_EQ(export_name_expand_raw("{seq:2}_{name}_{rating}", photo.get(), 3, raw_out, sizeof raw_out), 0);
    EXPECT_STREQ(raw_out, "03_IMG_0042_0");
}

// Adds an output folder of the test's own and settings that point at it. The photograph is placed
// in src below that folder, so a path in its own folder differs from one in the output folder.
class ExportTargetPath : public ExportNames {
protected:
    void SetUp() override
    {
        // The base has to run first: it allocates the photo whose path is changed below and fills
        // the context that target() passes on.
        ExportNames::SetUp();
        dir = test_make_dir("target");
        export_settings_defaults(&settings);
        snprintf(settings.folder, sizeof settings.folder, "%s", dir.c_str());
        ASSERT_EQ(raw_image_set_path(photo.get(), (dir + "/src/IMG_0042.CR3").c_str()), 0);
    }

    // Checks the return code and gives the path, or an empty string on failure, since out is then
    // not to be read. The check does not stop the test, so a wrong code shows up together with the
    // wrong path that follows from it.
    std::string target(int expect_rc = 0)
    {
        char out[2048];
        int rc = export_target_path(&settings, &ctx, out, sizeof out);
        EXPECT_EQ(rc, expect_rc);
        return rc == 0 ? std::string(out) : std::string();
    }

    std::string dir;
    EXPORT_SETTINGS settings;
};

TEST_F(ExportTargetPath, NextFreeNamesVersionsAndOverwrite)
{
    // Asking for a path does not create the file, so the test writes each one itself to make the
    // next call clash: the plain name, then -1, then -2. With overwrite on, the plain name comes
    // back although it exists.
    EXPECT_EQ(target(), dir + "/IMG_0042.jpg");
    ASSERT_TRUE(test_write_file(dir + "/IMG_0042.jpg", "x"));
    EXPECT_EQ(target(), dir + "/IMG_0042-1.jpg");
    ASSERT_TRUE(test_write_file(dir + "/IMG_0042-1.jpg", "x"));
    EXPECT_EQ(target(), dir + "/IMG_0042-2.jpg");
    settings.overwrite = 1;
    EXPECT_EQ(target(), dir + "/IMG_0042.jpg");
    settings.overwrite = 0;
    // The version becomes part of the name before the search for a free one. IMG_0042-v2.jpg does
    // not exist yet, so no number is added although IMG_0042.jpg and -1 are taken.
    ctx.version = 2;
    EXPECT_EQ(target(), dir + "/IMG_0042-v2.jpg");
    settings.format = EXPORT_FORMAT_TIFF;
    EXPECT_EQ(target(), dir + "/IMG_0042-v2.tif");
}

TEST_F(ExportTargetPath, SubfolderIsMadeAndTheOwnFolderIsTheDefault)
{
    // Both levels, web and large, are missing at this point and have to be made by one call.
    snprintf(settings.subfolder, sizeof settings.subfolder, "web/large");
    settings.format = EXPORT_FORMAT_PNG;
    snprintf(settings.name_pattern, sizeof settings.name_pattern, "{year}-{name}");
    EXPECT_EQ(target(), dir + "/web/large/2026-IMG_0042.png");
    struct stat st;
    EXPECT_EQ(stat((dir + "/web/large").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    // An empty folder setting means the folder the photograph lies in, and an empty pattern means
    // its plain name. The format is still PNG from above.
    settings.folder[0] = '\0';
    settings.subfolder[0] = '\0';
    settings.name_pattern[0] = '\0';
    EXPECT_EQ(target(), dir + "/src/IMG_0042.png");
    EXPECT_TRUE(test_exists(dir + "/src"));

    // A path without any folder part gives ".", so the result stays a usable relative path.
    ASSERT_EQ(raw_image_set_path(photo.get(), "IMG_0042.CR3"), 0);
    EXPECT_EQ(target(), "./IMG_0042.png");
}

TEST_F(ExportTargetPath, AThousandthClashGivesFourAndALogLine)
{
    // The plain name and the numbers 1 to 999 make a thousand files, which takes up each name the
    // search may try. Code 4 is the one export_strerror words as "the file could not be written".
    ASSERT_TRUE(test_write_file(dir + "/IMG_0042.jpg", ""));
    for (int k = 1; k <= 999; k++)
        ASSERT_TRUE(test_write_file(dir + "/IMG_0042-" + std::to_string(k) + ".jpg", ""));
    LogCapture log;
    target(4);
    EXPECT_TRUE(log.has_message("cannot find a free name for IMG_0042 in " + dir)) << log.text();
}

/* A photograph of the longest name a folder entry holds is named by its
 * whole name, not by the first 127 bytes the record keeps; a number or a
 * version that would make the file's name too long cuts the name (never
 * inside a character) and puts "~" and the first 16 hex digits of the
 * whole name's SHA-256 (as sha256sum gives them) in place of what was cut,
 * so that the file can be made, and the writer's own temporary file fits
 * as well. */
TEST_F(ExportTargetPath, TheLongestNamesAreKeptWholeAndCutOnlyToFit)
{
    // 251 letters and a four-byte extension make 255 bytes, the most a folder entry holds on
    // common file systems. The plain target therefore fits uncut.
    const std::string a = std::string(251, 'A'), a_digest = "~599045be2b36ed4a";
    ASSERT_EQ(raw_image_set_path(photo.get(), (dir + "/src/" + a + ".CR2").c_str()), 0);
    EXPECT_EQ(expand("{name}.{ext}"), a + ".CR2");
    EXPECT_EQ(target(), dir + "/" + a + ".jpg");
    ASSERT_TRUE(test_write_file(dir + "/" + a + ".jpg", "x"));
    // The suffix "-1.jpg" takes 6 bytes, and "~" with its 16 digits takes 17: 255 - 6 - 17 leaves
    // 232 letters. "-v2.jpg" is one byte longer, so 231 remain below.
    EXPECT_EQ(target(), dir + "/" + std::string(232, 'A') + a_digest + "-1.jpg");
    ctx.version = 2;
    EXPECT_EQ(target(), dir + "/" + std::string(231, 'A') + a_digest + "-v2.jpg");
    ctx.version = 0;

    /* the cut would fall inside the euro sign: it is left out whole */
    const std::string euro_base = std::string(231, 'x') + "\xe2\x82\xac" + std::string(17, 'x');
    ASSERT_EQ(raw_image_set_path(photo.get(), (dir + "/src/" + euro_base + ".CR2").c_str()), 0);
    EXPECT_EQ(target(), dir + "/" + euro_base + ".jpg");
    ASSERT_TRUE(test_write_file(dir + "/" + euro_base + ".jpg", "x"));
    // There is room for 232 bytes again, but the euro sign fills bytes 232 to 234. The cut steps
    // back to 231, and the name ends up one byte short of the limit.
    EXPECT_EQ(target(), dir + "/" + std::string(231, 'x') + "~8170acc21bbf2374-1.jpg");

    /* the writer's temporary file of a 255-byte target */
    const std::string whole = dir + "/" + std::string(249, 'A') + "-2.jpg";
    ASSERT_EQ(whole.size() - dir.size() - 1, 255u);
    EXPORT_FILE file;
    // The target already uses all 255 bytes, so a temporary name made by adding to it could not be
    // created and the open would fail. The text is looked for under the target's name after the
    // commit.
    ASSERT_EQ(export_file_open(&file, whole.c_str()), 0);
    fputs("written", file.stream);
    ASSERT_EQ(export_file_commit(&file), 0);
    EXPECT_EQ(test_read_file(whole), "written");
}

/* Photographs whose names begin alike and are cut to fit get files of
 * their own, "Replace it" or not: the digest of the whole name tells them
 * apart, and the same photograph gets the same name again. */
TEST_F(ExportTargetPath, NamesCutToFitNeverMeet)
{
    // With overwrite on, an existing file does not push the name on to a number. Names that differ
    // here differ by their digest alone.
    settings.overwrite = 1;
    snprintf(settings.name_pattern, sizeof settings.name_pattern, "v-{name}");
    const std::string euro = "\xe2\x82\xac";
    // The first two bases differ in their 251st byte, well behind the 232 letters that are kept,
    // so without the digest both would give the same file.
    const struct {
        std::string base, file;
    } cases[] = {
        /* 253 bytes of name and ".jpg": 234 kept, "~" and 16 digits */
        {std::string(250, 'A') + "1", "v-" + std::string(232, 'A') + "~6f914aff66676225.jpg"},
        {std::string(250, 'A') + "2", "v-" + std::string(232, 'A') + "~482982280fefc9b8.jpg"},
        /* the 234th byte is inside the euro sign: 233 kept */
        {std::string(231, 'x') + euro + std::string(17, 'y'), "v-" + std::string(231, 'x') + "~eaba4581838307a4.jpg"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(raw_image_set_path(photo.get(), (dir + "/src/" + c.base + ".CR2").c_str()), 0);
        const std::string path = target();
        EXPECT_EQ(path, dir + "/" + c.file);
        EXPECT_LE(c.file.size(), 255u) << "one folder entry holds it";
        EXPECT_EQ(target(), path) << "the same photograph, the same name";
        // The file holds the photograph's own base name. Had two targets been the same, the later
        // text would have replaced the earlier one, and the loop at the end would find it.
        ASSERT_TRUE(test_write_file(path, c.base));
    }
    /* each wrote its own file */
    for (const auto &c : cases) EXPECT_EQ(test_read_file(dir + "/" + c.file), c.base);
}

/* The photographs of one run: a name the run gave one of them is taken
 * for the others, "Replace it" or not, through any name of that file; a
 * name given back is free again, and a name of an earlier run is still
 * replaced. */
TEST_F(ExportTargetPath, ARunNeverGivesOneFileToTwoPhotographs)
{
    settings.overwrite = 1;
    // Two folders, one file name: both photographs ask for IMG_0042.jpg in the output folder.
    const std::string a = dir + "/a/IMG_0042.CR3", b = dir + "/b/IMG_0042.CR3";
    const char *photos[2] = {a.c_str(), b.c_str()};
    EXPORT_RUN *run = export_run_new(photos, 2);
    ASSERT_NE(run, nullptr);
    ASSERT_TRUE(test_write_file(dir + "/IMG_0042.jpg", "an earlier run's"));
    // One photo record plays both photographs by changing its path, and the context keeps pointing
    // at it. A call that succeeds also reserves the name in the run, whether or not a file is
    // written afterwards.
    auto in_run = [&](const std::string &photo_path) {
        EXPECT_EQ(raw_image_set_path(photo.get(), photo_path.c_str()), 0);
        char out[2048];
        const int rc = export_target_path_in_run(&settings, &ctx, run, out, sizeof out);
        EXPECT_EQ(rc, 0);
        return rc == 0 ? std::string(out) : std::string();
    };
    EXPECT_EQ(in_run(a), dir + "/IMG_0042.jpg") << "an earlier run's file is replaced";
    {
        LogCapture log;
        EXPECT_EQ(in_run(b), dir + "/IMG_0042-1.jpg");
        EXPECT_TRUE(log.has_message("export of " + b + ": " + dir +
                                    "/IMG_0042.jpg is another photograph's file of this export; the next number is "
                                    "taken"))
            << log.text();
    }
    // IMG_0042-1.jpg is not on disk yet, but the run has given it out, so the same photograph
    // asking again gets -2.
    EXPECT_EQ(in_run(b), dir + "/IMG_0042-2.jpg");
    export_run_release(run, (dir + "/IMG_0042-2.jpg").c_str());
    EXPECT_EQ(in_run(b), dir + "/IMG_0042-2.jpg") << "given back, it is free again";

    /* a link to a file the run wrote is that file */
    ASSERT_TRUE(test_write_file(dir + "/IMG_0042-1.jpg", "written by b"));
    // The run gave out IMG_0042-1.jpg and did not take it back. Writing to linked.jpg would go
    // through the link into that file, so the name counts as taken even with overwrite on.
    ASSERT_EQ(symlink((dir + "/IMG_0042-1.jpg").c_str(), (dir + "/linked.jpg").c_str()), 0);
    snprintf(settings.name_pattern, sizeof settings.name_pattern, "linked");
    EXPECT_EQ(in_run(a), dir + "/linked-1.jpg");

    /* outside the run nothing is taken */
    settings.name_pattern[0] = '\0';
    // target() passes no run, so the plain name is given although the run still holds it.
    EXPECT_EQ(target(), dir + "/IMG_0042.jpg");
    // The call takes the address of the pointer and sets it to null, which is why a second call
    // has to accept a null run.
    export_run_free(&run);
    EXPECT_EQ(run, nullptr);
    export_run_free(&run);
}

TEST_F(ExportTargetPath, FailuresOfFolderAndFit)
{
    // A plain file stands where a folder is needed, so nothing can be made below it and the call
    // ends with 4, not with a path.
    ASSERT_TRUE(test_write_file(dir + "/plainfile", "x"));
    snprintf(settings.subfolder, sizeof settings.subfolder, "plainfile/inner");
    {
        LogCapture log;
        target(4);
        EXPECT_TRUE(log.has_message("cannot create the output folder " + dir + "/plainfile/inner")) << log.text();
    }
    settings.subfolder[0] = '\0';
    // "/IMG_0042.jpg" and the terminator need 14 of the 16 bytes, which leaves two for the folder.
    // A path that does not fit gives 1, the same code as a null argument.
    char small[16];
    EXPECT_EQ(export_target_path(&settings, &ctx, small, sizeof small), 1);
    EXPECT_EQ(export_target_path(NULL, &ctx, small, sizeof small), 1);
    EXPECT_EQ(export_target_path(&settings, NULL, small, sizeof small), 1);
    // The last byte of subfolder is left alone to end the string. With 900 bytes of folder and a
    // full subfolder, the call has to refuse with 1 even for a 4096-byte buffer, and not shorten
    // the path.
    memset(settings.subfolder, 'd', sizeof settings.subfolder - 1);
    memset(settings.folder, 'f', 900);
    settings.folder[900] = '\0';
    char out[4096];
    EXPECT_EQ(export_target_path(&settings, &ctx, out, sizeof out), 1);
}

} // namespace
