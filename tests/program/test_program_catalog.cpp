/* The real program keeping its catalog right where a photograph's texts or
 * a stack's top could be lost:
 * - a photograph read again (its row marked unread, as an upgrade leaves
 *   it) while its sidecar is cut short, or cannot be opened by the user the
 *   program runs as, keeps the keywords and place the catalog holds;
 * - a stack made in the grid (two frames chosen, the one with the highest
 *   row id Ctrl+clicked last, Ctrl+G) whose top is deleted, to the trash
 *   or for good: its members leave the stack at once, and the next
 *   photograph copied into the folder, which takes the top's row id, is
 *   shown as a photograph of its own with the two beside it.
 * - while another program holds the catalog's write lock, stacking,
 *   unstacking and deleting from the grid say that the catalog is busy and
 *   change nothing; once it is let go, a delete keeps the rows aside.
 * The catalog is read with sqlite3; where the grid's cells and the tree's
 * rows are comes from the program's debug log, and what the cells show
 * from screenshots. */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "catalog/catalog.h"
#include "display_test.h"
#include "edit/edit_params.h"
#include "image_builder.h"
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

/* Waits, at most 60 s, for a question whose last words are asked. */
bool wait_question(ProgramRun &run, const std::string &asked)
{
    return run.wait_log_match(
               [&](const std::string &m) {
                   return m.rfind("confirm button ", 0) == 0 && m.size() > asked.size() &&
                          m.compare(m.size() - asked.size(), asked.size(), asked) == 0;
               },
               60) != "";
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
 * row to be read (indexed 1 with the keywords wanted, or the log line
 * when given), quits. */
void read_once(ProgramRun &run, const std::string &jpeg, const std::string &keywords, const std::string &line = "")
{
    const std::string dir = jpeg.substr(0, jpeg.rfind('/'));
    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", dir}));
    const unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    ASSERT_TRUE(run.wait_log("folder " + dir + ": 1 file(s)", 120)) << run.err();
    if (!line.empty())
        EXPECT_TRUE(run.wait_log(line, 120)) << run.err();
    else
        EXPECT_EQ(sqlite_until(catalog_of(run), "SELECT indexed, keywords FROM files;", "1|" + keywords),
                  "1|" + keywords)
            << run.err();
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_quit());
    ASSERT_EQ(run.wait_exit(120), 0) << run.err();
}

/* A JPEG whose sidecar holds keywords, a place and a capture time moved
 * by the user, read by the program into the catalog; then the sidecar is
 * spoilt as spoil does, the row is marked unread, and the program started
 * again reads it anew: the catalog's keywords, place and capture time
 * stay, and the row stays unread, to be read once the sidecar can be. */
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
    int64_t camera = 0, shifted = 0;
    ASSERT_EQ(meta_time_parse_clock("2021-06-25T10:32:57", &camera), 0);
    ASSERT_EQ(meta_time_parse_clock("2021-06-25T12:02:57", &shifted), 0);
    meta_set_capture_time(&meta, camera, shifted);
    EDIT_PARAMS *edit = new EDIT_PARAMS();
    edit_params_init(edit);
    const int written = sidecar_write_all(jpeg.c_str(), edit, &meta);
    delete edit;
    ASSERT_EQ(written, SIDECAR_OK);

    read_once(run, jpeg, "boat, sea");
    const std::string db = catalog_of(run);
    const std::string times = "SELECT datetime(captured, 'unixepoch') FROM files;";
    ASSERT_EQ(sqlite(db, "SELECT keywords, place FROM files;"), "boat, sea|Molo, Genova");
    ASSERT_EQ(sqlite(db, times), "2021-06-25 12:02:57");

    spoil(jpeg + ".velt");
    std::string out;
    ASSERT_EQ(display_run({"sqlite3", db, "UPDATE files SET indexed=0;"}, &out, nullptr, 60), 0) << out;
    read_once(run, jpeg, "boat, sea",
              "index: the sidecar of " + jpeg +
                  " cannot be read; the catalog keeps its title, caption, keywords, place and capture time");
    EXPECT_EQ(sqlite(db, "SELECT indexed, keywords, place FROM files;"), "0|boat, sea|Molo, Genova");
    EXPECT_EQ(sqlite(db, times), "2021-06-25 12:02:57");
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

// ---- a stack whose top is deleted ----

/* A rectangle the program logged at debug level after prefix, the latest,
 * with the number after it that more reads ("" none). */
struct Logged {
    float x = 0, y = 0, w = 0, h = 0, extra[2] = {0, 0};
};

bool latest_rect(const ProgramRun &run, const std::string &prefix, const char *more, Logged *r)
{
    const std::vector<std::string> log = run.log_messages();
    for (auto m = log.rbegin(); m != log.rend(); ++m) {
        if (m->rfind(prefix, 0) != 0) continue;
        const std::string format = std::string("%f %f %f %f") + more;
        int want = 4;
        for (const char *c = more; *c; c++) want += *c == '%';
        return sscanf(m->c_str() + prefix.size(), format.c_str(), &r->x, &r->y, &r->w, &r->h, &r->extra[0],
                      &r->extra[1]) == want;
    }
    return false;
}

/* A left click at (x, y) of the program's display. */
bool click_at(const DisplayGeometry &g, float x, float y)
{
    return display_move_pointer(g.x + (int)x, g.y + (int)y) && display_button(1, true) && display_button(1, false);
}

/* Ctrl pressed (down) or let go. The program reads it from the keyboard's
 * state when it takes a click, which may be well after the click came. */
bool hold_ctrl(bool down)
{
    return display_run({"xdotool", down ? "keydown" : "keyup", "ctrl"}) == 0;
}

/* The middle of the grid's cell i (one column, cells one under another). */
void cell_middle(const Logged &cell0, int i, float *x, float *y)
{
    *x = cell0.x + cell0.w / 2;
    *y = cell0.y + cell0.extra[0] * (float)i + cell0.h / 2;
}

/* A 64 x 48 TIFF of one colour (8-bit values). */
std::string flat_tiff(int r, int g, int b)
{
    std::vector<uint16_t> samples;
    for (int i = 0; i < 64 * 48; i++)
        samples.insert(samples.end(), {(uint16_t)(r * 257), (uint16_t)(g * 257), (uint16_t)(b * 257)});
    return imgb::tiff16_rgb(64, 48, samples, "");
}

struct Colour {
    const char *name;
    int r, g, b;
};

/* a.tif, b.tif, c.tif and d.tif (red, green, blue, yellow), recorded in
 * the catalog as d, a, b, c, so that c has the highest row id and the
 * three of the stack stand in the cells the grid shows whole: a chosen, b
 * and then c Ctrl+clicked, Ctrl+G; c, the top, deleted. Then e.tif
 * (magenta) is copied in, and the folder is left for another and opened
 * again: e takes c's id and is a photograph of its own, and the grid shows
 * a, b, d and e, each in its own cell (where the stack would have left d
 * first and e with a and b under it). */
TEST_F(ProgramCatalog, ADeletedStackTopsIdGoesToTheNextPhotographWithoutItsStack)
{
    for (int for_good : {0, 1}) {
        SCOPED_TRACE(for_good ? "deleted for good" : "deleted to the trash");
        ProgramRun run(VELT_PROGRAM, for_good ? "stack-top-for-good" : "stack-top-trash");
        const std::string dir = run.photos(), other = run.home() + "/other", db = catalog_of(run);
        std::filesystem::remove(dir + "/canon-powershot-s40.crw");
        ASSERT_TRUE(std::filesystem::create_directory(other));
        const Colour a = {"a.tif", 255, 0, 0}, b = {"b.tif", 0, 255, 0}, c = {"c.tif", 0, 0, 255},
                     d = {"d.tif", 255, 255, 0};
        for (const Colour &k : {a, b, c, d}) ASSERT_TRUE(test_write_file(dir + "/" + k.name, flat_tiff(k.r, k.g, k.b)));
        std::filesystem::create_directories(run.home() + "/.local/share/veltrano");
        CATALOG *cat = catalog_open(db.c_str(), nullptr);
        ASSERT_NE(cat, nullptr);
        int64_t folder = 0;
        ASSERT_EQ(catalog_folder_id(cat, dir.c_str(), &folder), CATALOG_OK);
        for (const Colour &k : {d, a, b, c}) {
            CATALOG_ENTRY e{};
            e.folder_id = folder;
            snprintf(e.name, sizeof e.name, "%s", k.name);
            ASSERT_EQ(catalog_put(cat, &e), CATALOG_OK);
        }
        catalog_close(&cat);
        const std::string config = run.home() + "/.config/veltrano";
        std::filesystem::create_directories(config);
        const std::string settings =
            "{\n\t\"velt_settings\": 1,\n\t\"delete_permanently\": " + std::to_string(for_good) + "\n}\n";
        ASSERT_TRUE(test_write_file(config + "/settings.json", settings));

        ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", dir}));
        const unsigned long window = run.wait_window();
        ASSERT_NE(window, 0ul) << run.err();
        ASSERT_TRUE(run.wait_log("folder " + dir + ": 4 file(s)", 120)) << run.err();
        ASSERT_NE(run.wait_log_prefix("grid cell 0 ", 60), "") << run.err();
        ASSERT_EQ(sqlite(db, "SELECT group_concat(id || ':' || name, ' ') FROM (SELECT id, name FROM files ORDER BY "
                             "id);"),
                  "1:d.tif 2:a.tif 3:b.tif 4:c.tif");
        DisplayGeometry g;
        ASSERT_TRUE(display_geometry(window, &g));
        ASSERT_TRUE(display_focus(window));
        Logged cell;
        ASSERT_TRUE(latest_rect(run, "grid cell 0 ", ", the next %f below", &cell)) << run.err();
        ASSERT_GT(cell.extra[0], 0.0f) << "one column";

        /* a, then b and c with Ctrl: c is the cursor's, the stack's top;
         * Ctrl is let go once the loupe shows c, the last click taken */
        float x, y;
        for (int i : {0, 1, 2}) {
            cell_middle(cell, i, &x, &y);
            ASSERT_LT(y + cell.h / 2, (float)g.h) << "cell " << i << " stands whole in the window";
            if (i == 1) {
                ASSERT_TRUE(hold_ctrl(true));
            }
            ASSERT_TRUE(click_at(g, x, y));
        }
        const bool c_shown = run.wait_log("c.tif: 64x48, already developed", 60);
        ASSERT_TRUE(hold_ctrl(false));
        ASSERT_TRUE(c_shown) << run.err();
        ASSERT_TRUE(display_key("ctrl+g"));
        ASSERT_TRUE(run.wait_log("status: stacked under the frame under the cursor", 60)) << run.err();
        EXPECT_EQ(sqlite(db, "SELECT group_concat(name || ':' || stack_id, ' ') FROM (SELECT name, stack_id FROM files "
                             "ORDER BY id);"),
                  "d.tif:0 a.tif:4 b.tif:4 c.tif:4");

        /* the stack shows as its top, c, before d; c alone chosen, deleted */
        cell_middle(cell, 0, &x, &y);
        ASSERT_TRUE(click_at(g, x, y));
        ASSERT_TRUE(display_key("Delete"));
        ASSERT_TRUE(wait_question(run, ": Delete c.tif?")) << run.err();
        ASSERT_TRUE(display_key("Return"));
        ASSERT_TRUE(run.wait_log("status: 1 photograph deleted", 60)) << run.err();
        EXPECT_FALSE(test_exists(dir + "/c.tif"));
        EXPECT_EQ(sqlite(db, "SELECT group_concat(name || ':' || stack_id, ' ') FROM (SELECT name, stack_id FROM files "
                             "ORDER BY id);"),
                  "d.tif:0 a.tif:0 b.tif:0")
            << "the members left the stack with its top";

        /* e copied in; the folder left and opened again records it */
        ASSERT_TRUE(test_write_file(dir + "/e.tif", flat_tiff(255, 0, 255)));
        Logged tree;
        ASSERT_TRUE(latest_rect(run, "folder tree ", ", rows of %f from row %f", &tree)) << run.err();
        const float row = tree.extra[0], first = tree.extra[1];
        ASSERT_GT(row, 0.0f);
        /* the tree's rows: Home, then its folders other, photos, tmp */
        ASSERT_TRUE(click_at(g, tree.x + tree.w / 2, tree.y + (1 - first) * row + row / 2));
        ASSERT_TRUE(run.wait_log("folder " + other + ": 0 file(s)", 60)) << run.err();
        ASSERT_TRUE(click_at(g, tree.x + tree.w / 2, tree.y + (2 - first) * row + row / 2));
        ASSERT_TRUE(run.wait_log_match(
                        [&](const std::string &m) {
                            return m == "folder " + dir + ": 4 file(s)" &&
                                   sqlite(db, "SELECT count(*) FROM files WHERE name='e.tif';") == "1";
                        },
                        60) != "")
            << run.err();
        EXPECT_EQ(sqlite(db, "SELECT group_concat(id || ':' || name || ':' || stack_id, ' ') FROM (SELECT id, name, "
                             "stack_id FROM files ORDER BY id);"),
                  "1:d.tif:0 2:a.tif:0 3:b.tif:0 4:e.tif:0")
            << "e took c's id, and heads no stack";

        /* on the screen: a, b and d in the cells shown whole, in their
         * colours (e, fourth, stands below them) */
        ASSERT_NE(run.wait_log_prefix("grid cell 0 ", 60), "") << run.err();
        ASSERT_TRUE(latest_rect(run, "grid cell 0 ", ", the next %f below", &cell)) << run.err();
        std::string seen;
        Screenshot shot;
        const bool shown = shot.take_until(
            "stack-top-grid",
            [&](const Screenshot &s) {
                seen.clear();
                bool all = true;
                const Colour *want[] = {&a, &b, &d};
                for (int i = 0; i < 3; i++) {
                    float cx, cy;
                    cell_middle(cell, i, &cx, &cy);
                    const int px = g.x + (int)cx, py = g.y + (int)cy;
                    seen += std::string(want[i]->name) + " " + s.describe(px, py) + "; ";
                    all = all && s.near(px, py, want[i]->r, want[i]->g, want[i]->b, 60);
                }
                return all;
            },
            150);
        EXPECT_TRUE(shown) << (shot.error().empty() ? seen : shot.error()) << " in " << shot.path();

        ASSERT_TRUE(display_quit());
        EXPECT_EQ(run.wait_exit(120), 0) << run.err();
        const std::string err = run.err();
        EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
        EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
    }
}

// ---- a catalog another program holds ----

/* An outside sqlite3 session holding the catalog's write lock (BEGIN
 * IMMEDIATE and a write) until release, as another tool of the user's
 * may; started by an argument vector, fed through a pipe. */
class OutsideLock {
public:
    explicit OutsideLock(const std::string &db) : db_(db)
    {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[0], 0);
            close(fds[0]);
            close(fds[1]);
            execlp("sqlite3", "sqlite3", db.c_str(), (char *)nullptr);
            _exit(127);
        }
        close(fds[0]);
        in_ = fds[1];
        if (pid_ < 0) return;
        const std::string hold = "BEGIN IMMEDIATE;\nUPDATE folders SET path=path WHERE id=1;\n";
        if (write(in_, hold.data(), hold.size()) != (ssize_t)hold.size()) return;
        /* held once another writer is refused at once */
        held_ = test_wait_until(
            [&] { return display_run({"sqlite3", db_, "BEGIN IMMEDIATE; ROLLBACK;"}, nullptr, nullptr, 30) != 0; }, 60);
    }
    ~OutsideLock() { release(); }
    bool held() const { return held_; }
    void release()
    {
        if (in_ >= 0) {
            const std::string done = "COMMIT;\n.quit\n";
            if (write(in_, done.data(), done.size()) < 0) {
            }
            close(in_);
            in_ = -1;
        }
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        pid_ = -1;
        held_ = false;
    }

private:
    std::string db_;
    pid_t pid_ = -1;
    int in_ = -1;
    bool held_ = false;
};

/* While another program holds the catalog's write lock, nothing the grid
 * does to the catalog pretends the selection is at fault or goes half
 * way: Ctrl+G and Ctrl+Shift+G on the chosen frames say that the catalog
 * is busy and leave the stack as it was, and a delete leaves the files
 * where they are, saying the same, so that no photograph leaves without
 * its rows. Once the lock is let go, the delete goes through and c.tif's
 * five stars and label wait in the trash with it. a.tif is stacked under
 * b.tif, the stack folded: the grid shows b and c, and Ctrl+A chooses
 * both. */
TEST_F(ProgramCatalog, WhileAnotherProgramHoldsTheCatalogTheGridSaysSoAndKeepsEverything)
{
    ProgramRun run(VELT_PROGRAM, "catalog-busy");
    const std::string dir = run.photos(), db = catalog_of(run);
    std::filesystem::remove(dir + "/canon-powershot-s40.crw");
    for (const char *name : {"a.tif", "b.tif", "c.tif"})
        ASSERT_TRUE(test_write_file(dir + "/" + name, flat_tiff(90, 90, 90)));
    std::filesystem::create_directories(run.home() + "/.local/share/veltrano");
    {
        CATALOG *cat = catalog_open(db.c_str(), nullptr);
        ASSERT_NE(cat, nullptr);
        int64_t folder = 0, ids[3] = {0, 0, 0};
        ASSERT_EQ(catalog_folder_id(cat, dir.c_str(), &folder), CATALOG_OK);
        for (int i = 0; i < 3; i++) {
            CATALOG_ENTRY e{};
            e.folder_id = folder;
            snprintf(e.name, sizeof e.name, "%c.tif", 'a' + i);
            ASSERT_EQ(catalog_put(cat, &e), CATALOG_OK);
            ids[i] = e.id;
        }
        ASSERT_EQ(catalog_set_rating(cat, ids[2], 5), CATALOG_OK);
        ASSERT_EQ(catalog_set_label(cat, ids[2], 3), CATALOG_OK);
        ASSERT_EQ(catalog_stack(cat, &ids[0], 1, ids[1]), CATALOG_OK);
        catalog_close(&cat);
    }
    const std::string rows = "SELECT group_concat(name || ':' || rating || ':' || label || ':' || stack_id, ' ') FROM "
                             "(SELECT * FROM files ORDER BY id);";
    const std::string before = "a.tif:0:0:2 b.tif:0:0:2 c.tif:5:3:0";
    ASSERT_EQ(sqlite(db, rows), before);

    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", dir}));
    const unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    ASSERT_TRUE(run.wait_log("folder " + dir + ": 3 file(s)", 120)) << run.err();
    ASSERT_NE(run.wait_log_prefix("grid cell 0 ", 60), "") << run.err();
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));
    ASSERT_TRUE(display_focus(window));
    Logged cell;
    ASSERT_TRUE(latest_rect(run, "grid cell 0 ", ", the next %f below", &cell)) << run.err();
    float x, y;
    cell_middle(cell, 0, &x, &y);
    ASSERT_TRUE(click_at(g, x, y));
    ASSERT_TRUE(display_key("ctrl+a"));

    {
        OutsideLock lock(db);
        ASSERT_TRUE(lock.held());
        ASSERT_TRUE(display_key("ctrl+g"));
        EXPECT_TRUE(run.wait_log("status: nothing was stacked: the catalog is busy", 120)) << run.err();
        ASSERT_TRUE(display_key("ctrl+shift+g"));
        EXPECT_TRUE(run.wait_log("status: not every frame could be taken out of its stack: the catalog is busy", 120))
            << run.err();
        ASSERT_TRUE(display_key("ctrl+a"));
        ASSERT_TRUE(display_key("Delete"));
        ASSERT_TRUE(wait_question(run, ": Delete 2 photographs?")) << run.err();
        ASSERT_TRUE(display_key("Return"));
        EXPECT_TRUE(run.wait_log("status: nothing was deleted: the catalog is busy", 120)) << run.err();
        for (const char *name : {"a.tif", "b.tif", "c.tif"}) EXPECT_TRUE(test_exists(dir + "/" + name)) << name;
    }
    EXPECT_EQ(sqlite(db, rows), before) << "nothing changed while it was held";

    /* let go: the same delete goes through, the rows kept aside */
    ASSERT_TRUE(display_key("Delete"));
    ASSERT_NE(run.wait_log_match([&](const std::string &m) { return m.rfind("confirm button ", 0) == 0; }, 60), "")
        << run.err();
    ASSERT_TRUE(display_key("Return"));
    ASSERT_TRUE(run.wait_log("status: 2 photographs deleted", 120)) << run.err();
    EXPECT_FALSE(test_exists(dir + "/c.tif"));
    EXPECT_EQ(sqlite(db, "SELECT name, rating, label FROM trashed_files WHERE name='c.tif';"), "c.tif|5|3");
    EXPECT_EQ(sqlite(db, "SELECT group_concat(name, ' ') FROM files;"), "a.tif");

    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
    const std::string err = run.err();
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
}

} // namespace program_catalog
