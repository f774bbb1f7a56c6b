/* No output ever replaces one of its own sources. Every kind of output
 * that writes files is run through the job its dialog submits, with its
 * target pointed at one of its own photographs (or that photograph's
 * sidecar) in each way a name can reach a file: the name itself, a link to
 * the file, a name inside a link to its folder, and a name differing only
 * in case on a file system that folds case. Each case checks what the user
 * is told (the job's code and the words the dialogs show for it), that the
 * photograph and its sidecar keep their exact bytes, and that nothing was
 * left where the output was aimed.
 *
 * The table has one row per output kind. A row makes its sources in the
 * case's folder with place.source() and asks place.reach() for the name
 * by which its target reaches one of them; a way a row cannot be aimed in
 * is skipped with the reason. A new output adds a row: a function that
 * makes its sources, aims its job and returns what it told. A back up, a
 * move and an import that reach their own photograph find it "already
 * there": nothing is copied over it or removed. */
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "case_folding.h"
#include "dng_writer.h"
#include "export/export.h"
#include "hdr/hdr.h"
#include "job_bodies.h"
#include "q_files.h"
#include "../stack/stack_modes_util.h"
#include "sidecar/sidecar.h"
#include "stack/stack.h"
#include "timelapse/timelapse.h"

namespace {

enum Way { ITSELF, FILE_LINK, FOLDER_LINK, OTHER_CASE };

const char *way_name(Way way)
{
    switch (way) {
    case ITSELF: return "the name itself";
    case FILE_LINK: return "a link to the file";
    case FOLDER_LINK: return "a link to its folder";
    default: return "another case of the name";
    }
}

std::string upper(std::string s)
{
    for (char &c : s) c = (char)toupper((unsigned char)c);
    return s;
}

std::string base_of(const std::string &path)
{
    return path.substr(path.rfind('/') + 1);
}

std::string folder_of(const std::string &path)
{
    return path.substr(0, path.rfind('/'));
}

/* Where one case is made: the sources' folder and a folder elsewhere for
 * the links. */
struct Place {
    Way way;
    std::string photos, outside;
    std::vector<std::pair<std::string, std::string>> kept; /* sources and sidecars with their bytes */
    std::vector<std::string> photos_before, outside_before;

    /* A source photograph with a sidecar, made from bytes under stem and
     * ext in the photos folder; for another case the extension is upper
     * case, so an output writing the lower-case one reaches it only through
     * the folding. */
    std::string source(const std::string &stem, const std::string &ext, const std::string &bytes)
    {
        const std::string path = photos + "/" + stem + "." + (way == OTHER_CASE ? upper(ext) : ext);
        EXPECT_TRUE(test_write_file(path, bytes)) << path;
        EDIT_PARAMS *edit = new EDIT_PARAMS();
        edit_params_init(edit);
        edit->exposure = 0.5f;
        EXPECT_EQ(sidecar_write_edit(path.c_str(), edit), SIDECAR_OK);
        delete edit;
        kept.emplace_back(path, test_read_file(path));
        kept.emplace_back(path + SIDECAR_SUFFIX, test_read_file(path + SIDECAR_SUFFIX));
        EXPECT_FALSE(kept.back().second.empty());
        return path;
    }
    /* The name by which an output that writes `name` reaches the file
     * `source` in this case's way, made ready (links made); "" when the way
     * cannot aim that name at that file. */
    std::string reach(const std::string &source, const std::string &name)
    {
        const std::string own = base_of(source);
        switch (way) {
        case ITSELF: return name == own ? photos + "/" + name : "";
        case FILE_LINK: {
            const std::string link = outside + "/" + name;
            return symlink(source.c_str(), link.c_str()) == 0 ? link : "";
        }
        case FOLDER_LINK: {
            const std::string link = outside + "/to-photos";
            if (!test_exists(link) && symlink(photos.c_str(), link.c_str()) != 0) return "";
            return name == own ? link + "/" + name : "";
        }
        default: return name != own && strcasecmp(name.c_str(), own.c_str()) == 0 ? photos + "/" + name : "";
        }
    }
    /* Called by a row just before it submits its job. */
    void ready()
    {
        photos_before = test_list_dir(photos);
        outside_before = test_list_dir(outside);
    }
};

/* What an output told: the job's code with the words the user is shown
 * for it, and where it wrote when it wrote. */
struct Told {
    int code = -1;
    std::string words, written;
    bool skipped = false;
    std::string why;
};

Told skip(const std::string &why)
{
    Told t;
    t.skipped = true;
    t.why = why;
    return t;
}

class OutputsKeepSources;

/* One output kind: how to make its sources and aim it (run), and the words
 * it must answer with (refusal), or "" when it is to write its result
 * under another name and succeed. */
struct Row {
    const char *output;
    std::function<Told(OutputsKeepSources &, Place &)> run;
    std::function<std::string(const Place &)> refusal;
};

std::function<std::string(const Place &)> refused_with(const std::string &words)
{
    return [words](const Place &) { return words; };
}

std::string no_refusal(const Place &)
{
    return "";
}

class OutputsKeepSources : public JobBodies {
protected:
    int cancel = 0, progress = 0, next_task = 300;

    std::string picture(const std::string &name, int w, int h)
    {
        const std::string made = make_picture(name, w, h);
        EXPECT_FALSE(made.empty());
        return test_read_file(made);
    }
    void open_export(int task, const EXPORT_SETTINGS &settings)
    {
        ASSERT_EQ(jobs_export_open(task, &settings, &cancel), 0);
        jobs_batch_set_progress(task, &progress);
    }
    /* A JPEG named {name} in target's folder, replacing what is there. */
    static EXPORT_SETTINGS jpeg_replacing_in(const std::string &target)
    {
        EXPORT_SETTINGS s;
        export_settings_defaults(&s);
        s.format = EXPORT_FORMAT_JPEG;
        s.overwrite = 1; /* "If it exists: replace" */
        snprintf(s.folder, sizeof s.folder, "%s", folder_of(target).c_str());
        snprintf(s.name_pattern, sizeof s.name_pattern, "{name}");
        return s;
    }
    /* What the next export job told. */
    Told export_told()
    {
        ResultHold r(next_of(JOB_EXPORT, 120));
        Told t;
        if (!r) return t;
        t.code = r->code;
        t.words = export_strerror(r->code);
        t.written = r->text;
        return t;
    }

public:
    Told export_one_photo(Place &p)
    {
        const std::string src = p.source("src", "jpg", picture("src.jpg", 64, 48));
        const std::string target = p.reach(src, "src.jpg");
        if (target.empty()) return skip("an export is named after its photograph");
        const int task = ++next_task;
        open_export(task, jpeg_replacing_in(target));
        p.ready();
        EXPECT_EQ(jobs_export_submit(task, src.c_str(), nullptr, 1, 1, -1, 0), 0);
        return export_told();
    }

    /* A photograph exported as a JPEG of its own name beside another
     * photograph of the same run that bears that name: a picture shot as
     * RAW and camera JPEG at once, both exported. */
    Told export_other_photo(Place &p)
    {
        const std::string raw = p.source("pair", "png", picture("pair.png", 64, 48));
        const std::string camera = p.source("pair", "jpg", picture("pair.jpg", 64, 48));
        const std::string target = p.reach(camera, "pair.jpg");
        if (target.empty()) return skip("an export is named after its photograph");
        const int task = ++next_task;
        open_export(task, jpeg_replacing_in(target));
        const char *run[2] = {raw.c_str(), camera.c_str()};
        EXPECT_EQ(jobs_export_prepare(task, run, 2), 0);
        p.ready();
        EXPECT_EQ(jobs_export_submit(task, raw.c_str(), nullptr, 1, 2, -1, 0), 0);
        return export_told();
    }

    Told gallery(Place &p)
    {
        const std::string s40 = p.source("s40", "jpg", picture("s40.jpg", 64, 48));
        const std::string s50 = p.source("s50", "jpg", picture("s50.jpg", 48, 64));
        const std::string target = p.reach(s40, "s40.jpg");
        if (target.empty()) return skip("a gallery's image is named after its photograph");
        const char *paths[2] = {s40.c_str(), s50.c_str()};
        EXPORT_SETTINGS s;
        export_settings_defaults(&s);
        s.overwrite = 1;
        const int task = ++next_task;
        open_export(task, s);
        EXPECT_EQ(jobs_gallery_prepare(task, paths, 2, nullptr), 0);
        p.ready();
        EXPECT_EQ(jobs_gallery_submit(task, folder_of(target).c_str()), 0);
        ResultHold r(next_of(JOB_GALLERY, 120));
        Told t;
        if (!r) return t;
        t.code = r->code;
        t.words = export_strerror(r->code);
        return t;
    }

    /* The sheet's file is chosen in a save dialog, which takes any name:
     * the photograph's, or with sidecar its sidecar's. */
    Told sheet(Place &p, bool sidecar)
    {
        const std::string shot = p.source("shot", "png", picture("shot.png", 64, 48));
        const std::string aim = sidecar ? shot + SIDECAR_SUFFIX : shot;
        const std::string target = p.reach(aim, sidecar ? "shot.png.velt" : "shot.png");
        if (target.empty()) return skip("no name of this way reaches the file");
        const char *paths[1] = {shot.c_str()};
        EXPORT_SETTINGS s;
        export_settings_defaults(&s);
        s.overwrite = 1;
        s.format = EXPORT_FORMAT_PNG;
        const int task = ++next_task;
        open_export(task, s);
        EXPECT_EQ(jobs_sheet_prepare(task, paths, 1, nullptr, nullptr), 0);
        p.ready();
        EXPECT_EQ(jobs_sheet_submit(task, target.c_str()), 0);
        ResultHold r(next_of(JOB_SHEET, 120));
        Told t;
        if (!r) return t;
        t.code = r->code;
        t.words = export_strerror(r->code);
        return t;
    }

    /* A video's name ends in its container's extension, so only a link
     * planted under that name reaches a photograph. */
    Told timelapse(Place &p)
    {
        if (p.way != FILE_LINK) return skip("a video's name ends in its container's extension, no photograph's");
        const std::string a = p.source("a", "jpg", picture("a.jpg", 64, 48));
        const std::string b = p.source("b", "jpg", picture("b.jpg", 64, 48));
        const std::string target = p.reach(a, "lapse.mp4");
        const char *frames[2] = {a.c_str(), b.c_str()};
        const int64_t captured[2] = {1000, 2000};
        TIMELAPSE_SETTINGS settings;
        timelapse_settings_defaults(&settings);
        settings.width = 64;
        settings.height = 48;
        settings.fps = 5;
        EXPORT_SETTINGS s;
        export_settings_defaults(&s);
        const int task = ++next_task;
        open_export(task, s);
        EXPECT_EQ(jobs_timelapse_prepare(task, frames, captured, 2, &settings, "", "mpeg4"), 0);
        p.ready();
        EXPECT_EQ(jobs_timelapse_submit(task, target.c_str()), 0);
        ResultHold r(next_of(JOB_TIMELAPSE, 120));
        Told t;
        if (!r) return t;
        t.code = r->timelapse_code;
        t.words = std::string(timelapse_strerror(r->timelapse_code)) + ": " + r->timelapse_message;
        return t;
    }

    /* The HDR merge and the stack name their results themselves, beside
     * their first frame, with the next free name: a link planted under
     * that name to one of the frames is passed over. */
    Told hdr(Place &p)
    {
        if (p.way != FILE_LINK) return skip("the merge names its result itself, beside its first frame");
        TEST_DNG dark, bright;
        dark.width = bright.width = 128;
        dark.height = bright.height = 96;
        dark.exposure[1] = 500;
        bright.exposure[1] = 125;
        for (uint32_t y = 0; y < 96; y++)
            for (uint32_t x = 0; x < 128; x++) {
                const uint32_t scene = 40 + x * 6 + y * 5 + ((x * 7 + y * 13) % 17) * 8;
                bright.pixels.push_back((uint16_t)(256 + scene));
                dark.pixels.push_back((uint16_t)(256 + scene / 4));
            }
        const std::string first = p.photos + "/a.dng", made = p.outside + "/b.dng";
        if (!test_dng_write(first, dark) || !test_dng_write(made, bright)) return Told();
        const std::string second = p.source("b", "dng", test_read_file(made));
        unlink(made.c_str());
        if (symlink(second.c_str(), (p.photos + "/a-hdr.tif").c_str()) != 0) return Told();
        const char *frames[2] = {first.c_str(), second.c_str()};
        const int task = ++next_task;
        EXPECT_EQ(jobs_batch_open(task, &cancel), 0);
        EXPECT_EQ(jobs_hdr_prepare(task, frames, 2, nullptr), 0);
        p.ready();
        EXPECT_EQ(jobs_hdr_submit(task), 0);
        ResultHold r(next_of(JOB_HDR, 240));
        Told t;
        if (!r) return t;
        t.code = r->hdr_code;
        t.words = hdr_merge_strerror(r->hdr_code);
        t.written = r->text;
        return t;
    }

    /* A deep-sky stack writes a TIFF and its FITS copy: a link planted
     * under the FITS copy's name, to one of the lights, is passed over for
     * a name free for both. */
    Told stack(Place &p)
    {
        if (p.way != FILE_LINK) return skip("the stack names its result itself, beside its first frame");
        const uint32_t W = 160, H = 120;
        stk::Scene sky(21, W, H, 14.0, 0.15, 0.5);
        const double shifts[3][2] = {{0, 0}, {3, -2}, {-4, 5}};
        std::vector<std::string> lights;
        for (int k = 0; k < 3; k++) {
            std::vector<float> v = sky.render(W, H, stk::turn_about(0, 0, 0, shifts[k][0], shifts[k][1]));
            stk::Rng noise(40 + k);
            for (float &x : v) x += (float)(0.003 * noise.normal());
            const std::string stem = "L" + std::to_string(k), bytes = stm::tiff16(W, H, 1, v);
            if (k == 1)
                lights.push_back(p.source(stem, "tif", bytes));
            else if (test_write_file(p.photos + "/" + stem + ".tif", bytes))
                lights.push_back(p.photos + "/" + stem + ".tif");
        }
        if (lights.size() != 3 || symlink(lights[1].c_str(), (p.photos + "/L0-stack.fits").c_str()) != 0)
            return Told();
        std::vector<const char *> frames;
        for (const std::string &l : lights) frames.push_back(l.c_str());
        STACK_OPTIONS options;
        stack_options_defaults(&options);
        options.mode = 3;
        options.search = 8;
        const int task = ++next_task;
        EXPECT_EQ(jobs_batch_open(task, &cancel), 0);
        EXPECT_EQ(jobs_stack_prepare(task, frames.data(), frames.size(), &options, "", nullptr), 0);
        p.ready();
        EXPECT_EQ(jobs_stack_submit(task), 0);
        ResultHold r(next_of(JOB_STACK, 300));
        Told t;
        if (!r) return t;
        t.code = r->stack_code;
        t.words = stack_strerror(r->stack_code);
        t.written = r->text;
        return t;
    }

    /* A back up (move 0) or a move (1) of one photograph into a folder
     * that holds it already: it is there, and nothing is copied over it or
     * removed from under it. */
    Told archive_into(Place &p, int move)
    {
        const std::string src = p.source("src", "jpg", picture("src.jpg", 32, 24));
        const std::string target = p.reach(src, base_of(src));
        if (target.empty()) return skip("a back up and a move keep the photograph's own name");
        const int task = ++next_task;
        const char *paths[1] = {src.c_str()};
        EXPECT_EQ(jobs_batch_open(task, &cancel), 0);
        EXPECT_EQ(jobs_archive_prepare(task, paths, 1, folder_of(target).c_str(), move), 0);
        p.ready();
        EXPECT_EQ(jobs_archive_submit(task, src.c_str(), nullptr), 0);
        ResultHold r(next_of(JOB_ARCHIVE, 120));
        Told t;
        if (!r || !r->archive_items) return t;
        const ARCHIVE_ITEM &item = r->archive_items[0];
        t.code = item.state;
        t.words = item.state == ARCHIVE_THERE ? "already there" : item.state == ARCHIVE_COPIED ? "copied" : item.reason;
        t.written = item.destination;
        return t;
    }

    /* An import whose dated folder reaches the photograph: an undated
     * photograph goes to "undated" below the base, which is a link to the
     * photograph's folder or holds a link to the photograph. */
    Told import_into(Place &p)
    {
        const std::string src = p.source("src", "jpg", picture("src.jpg", 32, 24));
        struct timespec epoch[2] = {{0, 0}, {0, 0}};
        EXPECT_EQ(utimensat(AT_FDCWD, src.c_str(), epoch, 0), 0);
        const std::string base = p.outside + "/library";
        EXPECT_EQ(mkdir(base.c_str(), 0755), 0);
        if (p.way == FILE_LINK) {
            EXPECT_EQ(mkdir((base + "/undated").c_str(), 0755), 0);
            EXPECT_EQ(symlink(src.c_str(), (base + "/undated/" + base_of(src)).c_str()), 0);
        } else if (p.way == FOLDER_LINK) {
            EXPECT_EQ(symlink(p.photos.c_str(), (base + "/undated").c_str()), 0);
        } else {
            return skip(p.way == ITSELF ? "an import files into dated folders below its base, never beside the card's file"
                                        : "an import keeps the photograph's own extension");
        }
        IMPORT_SETTINGS import;
        memset(&import, 0, sizeof import);
        snprintf(import.source, sizeof import.source, "%s", p.photos.c_str());
        snprintf(import.base, sizeof import.base, "%s", base.c_str());
        const int task = ++next_task;
        EXPECT_EQ(jobs_batch_open(task, &cancel), 0);
        EXPECT_EQ(jobs_import_prepare(task, &import), 0);
        p.ready();
        EXPECT_EQ(jobs_import_submit(task, src.c_str(), 1), 0);
        ResultHold r(next_of(JOB_IMPORT, 120));
        Told t;
        if (!r) return t;
        t.code = r->import_skipped ? IMPORT_THERE : r->import_copied ? IMPORT_COPIED : IMPORT_FAILED;
        t.words = r->import_skipped ? "already there" : r->import_copied ? "copied" : "failed";
        t.written = r->import_report;
        return t;
    }

    /* Runs every row in every way, each case in a folder of its own under
     * root. */
    void run_table(const std::vector<Row> &rows, const std::vector<Way> &ways, const std::string &root)
    {
        int n = 0;
        for (const Row &row : rows)
            for (Way way : ways) {
                SCOPED_TRACE(std::string(row.output) + ", through " + way_name(way));
                Place p;
                p.way = way;
                const std::string tag = "case-" + std::to_string(++n);
                p.photos = root + "/" + tag;
                ASSERT_EQ(mkdir(p.photos.c_str(), 0755), 0) << p.photos;
                p.outside = test_make_dir(tag + "-outside");
                const Told told = row.run(*this, p);
                if (told.skipped) {
                    printf("  %s, through %s: not aimed (%s)\n", row.output, way_name(way), told.why.c_str());
                    continue;
                }
                ASSERT_FALSE(p.kept.empty()) << "the row made no source";
                const std::string want = row.refusal(p);
                if (!want.empty()) {
                    EXPECT_EQ(told.words, want);
                    /* nothing of the output is left where it was aimed */
                    EXPECT_EQ(test_list_dir(p.photos), p.photos_before);
                    EXPECT_EQ(test_list_dir(p.outside), p.outside_before);
                } else {
                    EXPECT_EQ(told.code, 0) << told.words;
                    ASSERT_FALSE(told.written.empty());
                    EXPECT_EQ(folder_of(told.written), p.photos) << told.written;
                    for (const auto &k : p.kept)
                        EXPECT_EQ(q_file_same_file(k.first.c_str(), told.written.c_str()), 0) << told.written;
                }
                for (const auto &k : p.kept) {
                    struct stat st;
                    ASSERT_EQ(lstat(k.first.c_str(), &st), 0) << k.first;
                    EXPECT_TRUE(S_ISREG(st.st_mode)) << k.first;
                    EXPECT_TRUE(test_read_file(k.first) == k.second) << k.first << " changed";
                }
            }
    }
};

std::vector<Row> all_rows()
{
    const std::string itself = export_strerror(EXPORT_ERR_ITSELF), source = export_strerror(EXPORT_ERR_SOURCE);
    return {
        {"an export", [](OutputsKeepSources &t, Place &p) { return t.export_one_photo(p); }, refused_with(itself)},
        {"an export over another photograph of its run",
         [](OutputsKeepSources &t, Place &p) { return t.export_other_photo(p); }, refused_with(source)},
        {"a web gallery", [](OutputsKeepSources &t, Place &p) { return t.gallery(p); }, refused_with(source)},
        {"a contact sheet", [](OutputsKeepSources &t, Place &p) { return t.sheet(p, false); },
         refused_with(source)},
        {"a contact sheet over a sidecar", [](OutputsKeepSources &t, Place &p) { return t.sheet(p, true); },
         refused_with(source)},
        {"a timelapse", [](OutputsKeepSources &t, Place &p) { return t.timelapse(p); },
         [](const Place &p) {
             return std::string(timelapse_strerror(TIMELAPSE_ERR_SOURCE)) + ": " + p.kept[0].first;
         }},
        {"an HDR merge", [](OutputsKeepSources &t, Place &p) { return t.hdr(p); }, no_refusal},
        {"an image stack", [](OutputsKeepSources &t, Place &p) { return t.stack(p); }, no_refusal},
        {"a back up", [](OutputsKeepSources &t, Place &p) { return t.archive_into(p, 0); },
         refused_with("already there")},
        {"a move", [](OutputsKeepSources &t, Place &p) { return t.archive_into(p, 1); },
         refused_with("already there")},
        {"an import", [](OutputsKeepSources &t, Place &p) { return t.import_into(p); }, refused_with("already there")},
    };
}

} // namespace

TEST_F(OutputsKeepSources, NoOutputReplacesItsPhotographsThroughTheirNamesOrLinks)
{
    start();
    run_table(all_rows(), {ITSELF, FILE_LINK, FOLDER_LINK}, test_make_dir("keep-sources"));
}

TEST_F(OutputsKeepSources, NoOutputReplacesItsPhotographsThroughAnotherCaseWhereCaseIsFolded)
{
    CaseFoldingFolder folding("keep-sources-folding");
    if (folding.path().empty()) GTEST_SKIP() << folding.why();
    start();
    run_table(all_rows(), {OTHER_CASE}, folding.path());
}
