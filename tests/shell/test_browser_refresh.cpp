/* The grid's refresh over a small catalog of its own: which entries show
 * and in what order as stacks fold and open under filters and either sort
 * direction, where the cursor goes, which thumbnail each entry keeps when
 * the result is re-sorted, narrowed or folded, and how many photographs the
 * status text calls hidden, also when "All folders" shows only the first
 * 5000. Thumbnail and index jobs run a stand-in body that answers at once:
 * a picture of grey 40 for names holding "dark", else 200. */
#include "cache/cache.h"
#include "shell_test.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "app/velt_jobs.h"
#include "catalog/catalog.h"
#include "q_gui_grid.h"
#include "ui/ui_browser.h"

namespace {

JOB_RESULT *grey_body(JOB *job)
{
    JOB_RESULT *r = _jobs_result_new();
    if (!r) return nullptr;
    r->kind = job->kind;
    r->tag = job->tag;
    r->generation = job->generation;
    snprintf(r->text, sizeof r->text, "%s", job->path);
    if (job->kind == JOB_THUMB) {
        r->thumb_stamp = thumb_cache_edit_hash(job->path, (int)job->version); /* as the real body */
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        r->bitmap = al_create_bitmap(16, 12);
        al_set_new_bitmap_flags(0);
        if (r->bitmap) {
            ALLEGRO_STATE st;
            al_store_state(&st, ALLEGRO_STATE_TARGET_BITMAP);
            al_set_target_bitmap(r->bitmap);
            const unsigned char g = strstr(job->path, "dark") ? 40 : 200;
            al_clear_to_color(al_map_rgb(g, g, g));
            al_restore_state(&st);
        }
        r->ok = r->bitmap != nullptr;
    } else {
        r->ok = 1;
    }
    return r;
}

/* a01 .. a12, the even ones dark. */
const char *const FILES[] = {"a01.jpg", "a02-dark.jpg", "a03.jpg", "a04-dark.jpg", "a05.jpg", "a06-dark.jpg",
                             "a07.jpg", "a08-dark.jpg", "a09.jpg", "a10-dark.jpg", "a11.jpg", "a12-dark.jpg"};

class BrowserRefresh : public ShellDisplay {
protected:
    static void SetUpTestSuite()
    {
        start_with_jobs("refresh.db", grey_body);
        app->settings.cache_prefill = 0;
        ui_shell_layout(app);
    }
    static void TearDownTestSuite()
    {
        if (app && app->catalog) {
            settle();
            jobs_shutdown(queue);
            _jobs_set_body(nullptr);
        }
        stop();
    }
    void SetUp() override
    {
        ShellDisplay::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        app->settings.thumb_edge = 512;
        app->settings.grid_size = 10; /* every cell of a dozen in view */
        app->settings.grid_descending = 0;
        app->ui_scale = 1;
        ui_browser_clear_filters(app);
        ui_browser_set_scope(app, 0);
        ui_shell_layout(app);
    }
    static void draw()
    {
        al_set_target_backbuffer(display);
        q_gui_draw(app->gui);
    }
    /* A folder holding FILES, opened, with its rows' ids by file. */
    static std::string open_dozen(const std::string &name, std::vector<int64_t> &ids)
    {
        const std::string dir = test_make_dir(name);
        for (const char *f : FILES) test_write_file(dir + "/" + f, "x");
        EXPECT_EQ(ui_browser_open_folder(app, dir.c_str()), 12);
        ids.clear();
        for (const char *f : FILES) {
            int64_t id = 0;
            EXPECT_EQ(catalog_file_id(app->catalog, (dir + "/" + f).c_str(), &id), 0) << f;
            ids.push_back(id);
        }
        return dir;
    }
    static std::string stem(const std::string &path)
    {
        const std::string name = path.substr(path.rfind('/') + 1);
        return name.substr(0, 3);
    }
    /* The entries as "a02:3*": the name's stem, ":" and the stack count
     * when it is set, "*" when the stack is folded. */
    static std::string shown()
    {
        std::string out;
        for (int i = 0; i < ui_browser_count(); i++) {
            int collapsed = 0;
            const int count = ui_browser_item_stack(i, &collapsed);
            if (!out.empty()) out += " ";
            out += stem(ui_browser_item_path(i));
            if (count) out += ":" + std::to_string(count);
            if (collapsed) out += "*";
        }
        return out;
    }
    /* The stems of the entries holding a thumbnail, each with "?" when its
     * grey is not the one its name asks for. */
    static std::string with_thumbs()
    {
        std::string out;
        for (int i = 0; i < ui_browser_count(); i++) {
            float bright = -1;
            if (ui_browser_thumb_brightness(i, &bright) != 1) continue;
            const std::string path = ui_browser_item_path(i);
            const double want = (path.find("dark") != std::string::npos ? 40 : 200) / 255.0;
            if (!out.empty()) out += " ";
            out += stem(path);
            if (std::fabs(bright - want) > 0.01) out += "?";
        }
        return out;
    }
    static void search(const char *text)
    {
        q_gui_textarea_set_text(app->gui, ui_browser_search_field(), text);
        ui_browser_refresh(app);
    }
    static void rating(int item)
    {
        q_gui_combobox_set_selected(app->gui, ui_browser_filter_widget(1), item);
        ui_browser_refresh(app);
    }
    static std::string cursor()
    {
        const char *path = ui_browser_cursor_path();
        return path ? stem(path) : "";
    }
};

} // namespace

TEST_F(BrowserRefresh, StacksFoldAndOpenInOrderUnderFiltersAndBothDirections)
{
    std::vector<int64_t> id;
    open_dozen("fold", id);
    auto row = [&](int n) { return id[(size_t)n - 1]; }; /* the row of aNN */
    const int64_t s1[] = {row(2), row(5), row(9)}, s2[] = {row(7), row(3)}, s3[] = {row(11), row(12)};
    ASSERT_EQ(catalog_stack(app->catalog, s1, 3, row(2)), 0);
    ASSERT_EQ(catalog_stack(app->catalog, s2, 2, row(7)), 0);
    ASSERT_EQ(catalog_stack(app->catalog, s3, 2, row(11)), 0);
    for (int n = 1; n <= 12; n++) ASSERT_EQ(catalog_set_rating(app->catalog, row(n), n == 7 ? 0 : 1), 0);

    const struct {
        std::vector<int> open; /* tops of the stacks opened out */
        int rating;            /* rating combo item */
        const char *search;
        int descending;
        const char *shown;
    } cases[] = {
        {{}, 0, "", 0, "a01 a02:3* a04 a06 a07:2* a08 a10 a11:2*"},
        {{}, 0, "", 1, "a11:2* a10 a08 a07:2* a06 a04 a02:3* a01"},
        {{2}, 0, "", 0, "a01 a02:3 a04 a05 a06 a07:2* a08 a09 a10 a11:2*"},
        {{2, 11}, 0, "", 0, "a01 a02:3 a04 a05 a06 a07:2* a08 a09 a10 a11:2 a12"},
        {{2, 11}, 0, "", 1, "a12 a11:2 a10 a09 a08 a07:2* a06 a05 a04 a02:3 a01"},
        /* the top of a07's stack rated 0 and filtered out: a03 on its own */
        {{}, 1, "", 0, "a01 a02:3* a03 a04 a06 a08 a10 a11:2*"},
        {{}, 0, "a0", 0, "a01 a02:3* a04 a06 a07:2* a08"},
        {{}, 0, "a1", 0, "a10 a11:2*"},
        /* only a member, or only a top, matches */
        {{}, 0, "a05", 0, "a05"},
        {{}, 0, "a02", 0, "a02:1"},
    };
    for (const auto &c : cases) {
        for (int top : {2, 7, 11}) ui_browser_open_stack(app, row(top), 0);
        for (int top : c.open) ui_browser_open_stack(app, row(top), 1);
        app->settings.grid_descending = c.descending;
        q_gui_combobox_set_selected(app->gui, ui_browser_filter_widget(1), c.rating);
        search(c.search);
        EXPECT_EQ(shown(), c.shown) << "search '" << c.search << "' rating " << c.rating << " descending "
                                    << c.descending << " open " << c.open.size();
    }
    app->settings.grid_descending = 0;
    rating(0);
    search("");
    for (int top : {2, 7, 11}) ui_browser_open_stack(app, row(top), 0);

    /* the cursor stays on its photograph as a stack opens in front of it,
     * and goes to the first entry when its photograph folds away */
    ui_browser_choose(app, 6, 0, 0);
    ASSERT_EQ(cursor(), "a10");
    ui_browser_open_stack(app, row(2), 1);
    EXPECT_EQ(shown(), "a01 a02:3 a04 a05 a06 a07:2* a08 a09 a10 a11:2*");
    EXPECT_EQ(cursor(), "a10");
    ui_browser_choose(app, 3, 0, 0);
    ASSERT_EQ(cursor(), "a05");
    ui_browser_open_stack(app, row(2), 0);
    EXPECT_EQ(cursor(), "a01");
    EXPECT_STREQ(ui_browser_status_text(), (std::string(ui_browser_folder()) + " | 1 of 8 | a01.jpg").c_str());
    for (int top : {2, 7, 11}) ASSERT_EQ(catalog_unstack(app->catalog, row(top)), 0);
}

TEST_F(BrowserRefresh, EachThumbnailStaysWithItsPhotographThroughSortsSearchesAndFolding)
{
    std::vector<int64_t> id;
    open_dozen("thumbs", id);
    settle();
    _ui_browser_submitted(0);
    draw();
    settle();
    ASSERT_EQ(_ui_browser_submitted(1), 12) << "every cell is in view";
    draw();
    const std::string all = "a01 a02 a03 a04 a05 a06 a07 a08 a09 a10 a11 a12";
    ASSERT_EQ(with_thumbs(), all);

    /* reversed, and back: every thumbnail moves with its entry */
    app->settings.grid_descending = 1;
    ui_browser_refresh(app);
    EXPECT_EQ(with_thumbs(), "a12 a11 a10 a09 a08 a07 a06 a05 a04 a03 a02 a01");
    app->settings.grid_descending = 0;
    ui_browser_refresh(app);
    EXPECT_EQ(with_thumbs(), all);

    /* a stack folds a03 and a05 away under a02; the entries after the
     * gap keep their own thumbnails */
    const int64_t stack[] = {id[1], id[2], id[4]};
    ASSERT_EQ(catalog_stack(app->catalog, stack, 3, id[1]), 0);
    ui_browser_refresh(app);
    EXPECT_EQ(shown(), "a01 a02:3* a04 a06 a07 a08 a09 a10 a11 a12");
    EXPECT_EQ(with_thumbs(), "a01 a02 a04 a06 a07 a08 a09 a10 a11 a12");
    EXPECT_EQ(_ui_browser_submitted(1), 12) << "nothing shown is asked again";
    ASSERT_EQ(catalog_unstack(app->catalog, id[1]), 0);

    /* narrowed, the entries left keep theirs; widened again, what the
     * narrow result did not hold was let go */
    search("a1");
    EXPECT_EQ(with_thumbs(), "a10 a11 a12");
    search("");
    EXPECT_EQ(ui_browser_count(), 12);
    EXPECT_EQ(with_thumbs(), "a10 a11 a12");
    EXPECT_EQ(_ui_browser_submitted(1), 12);
    /* drawn again, the rest are asked once more and come back right */
    draw();
    settle();
    draw();
    EXPECT_EQ(_ui_browser_submitted(1), 12 + 9);
    EXPECT_EQ(with_thumbs(), all);
}

TEST_F(BrowserRefresh, HiddenCountsRowsTheFiltersHideAlsoPastTheFirst5000)
{
    std::vector<int64_t> id;
    const std::string dir = open_dozen("hidden", id);
    ASSERT_EQ(catalog_set_rating(app->catalog, id[6], 2), 0);
    const int64_t stack[] = {id[10], id[11]};
    ASSERT_EQ(catalog_stack(app->catalog, stack, 2, id[10]), 0);
    /* 5200 indexed rows in a folder of their own, m00000 .. m05199 */
    int64_t big = 0;
    ASSERT_EQ(catalog_folder_id(app->catalog, "/nowhere/big", &big), 0);
    ASSERT_EQ(catalog_begin(app->catalog), 0);
    for (int i = 0; i < 5200; i++) {
        CATALOG_ENTRY e = {};
        e.folder_id = big;
        snprintf(e.name, sizeof e.name, "m%05d.jpg", i);
        ASSERT_EQ(catalog_put(app->catalog, &e), 0);
        ASSERT_EQ(catalog_put_metadata(app->catalog, &e), 0);
    }
    ASSERT_EQ(catalog_commit(app->catalog), 0);
    int64_t rows = 0; /* every row, the other tests' folders too */
    ASSERT_EQ(catalog_count(app->catalog, nullptr, &rows), 0);
    auto hiding = [&](int64_t shown) { return " (" + std::to_string(rows - shown) + " hidden) | "; };

    const struct {
        int all_folders;
        int rating;
        const char *search;
        std::string status; /* up to the cursor's name */
    } cases[] = {
        {0, 0, "", dir + " | 1 of 11 | a01"},
        {0, 0, "a1", dir + " | 1 of 2 (9 hidden) | a10"},
        {0, 2, "", dir + " | 1 of 1 (11 hidden) | a07"},
        {0, 0, "nothing-like-it", dir + " | nothing matches the filter (12 hidden)"},
        /* no filter: nothing hidden; the dozen's stack folds one of the
         * 5000 rows away */
        {1, 0, "", "All folders | 1 of 4999 | "},
        /* 5200 rows match and 5000 show: the rows hidden are the others */
        {1, 0, "m0", "All folders | 1 of 5000 (the first ones)" + hiding(5200) + "m00000"},
        {1, 0, "m05", "All folders | 1 of 200" + hiding(200) + "m05000"},
        {1, 2, "", "All folders | 1 of 1" + hiding(1) + "a07"},
    };
    for (const auto &c : cases) {
        ui_browser_set_scope(app, c.all_folders);
        q_gui_combobox_set_selected(app->gui, ui_browser_filter_widget(1), c.rating);
        search(c.search);
        const std::string status = ui_browser_status_text();
        EXPECT_EQ(status.substr(0, c.status.size()), c.status) << status;
    }
    ui_browser_set_scope(app, 0);
    rating(0);
    search("");
    ASSERT_EQ(catalog_unstack(app->catalog, id[10]), 0);
    ASSERT_EQ(catalog_prune(app->catalog, big, nullptr, 0), 0);
}
