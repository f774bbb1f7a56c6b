/* The Help window without a display: the generated keys page byte for byte
 * where it matters (its header, its tables, the rows of unbound actions,
 * develop keys and escaped cells), the page cut where it no longer fits,
 * which page a title or an index opens, the window's layout and centring,
 * and the list, the Close button and the cross acting as the user's
 * clicks would. */
#include <gtest/gtest.h>

#include <algorithm>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "gui_app_fixture.h"
#include "input/shortcut.h"
#include "q_gui.h"
#include "test_support.h"
#include "ui/ui_help.h"

namespace {

const char HEADER[] = "# Your keys, as bound\n\nWhat every action is bound to at this moment. Change any of it in "
                      "View > Shortcuts.\n";
const char TABLE_HEAD[] = "\n\n| Action | Keys |\n|---|---|\n";

/* One "## " section of the keys page: its name and its rows, table head
 * left out. */
struct Section {
    std::string name;
    std::vector<std::string> rows;
};

std::vector<Section> sections_of(const std::string &page)
{
    std::vector<Section> out;
    size_t at = page.find("\n## ");
    while (at != std::string::npos) {
        const size_t name_end = page.find('\n', at + 1);
        Section s;
        s.name = page.substr(at + 4, name_end - at - 4);
        EXPECT_EQ(page.compare(name_end, strlen(TABLE_HEAD), TABLE_HEAD), 0) << s.name;
        size_t line = name_end + strlen(TABLE_HEAD);
        while (line < page.size() && page[line] == '|') {
            const size_t end = page.find('\n', line);
            s.rows.push_back(page.substr(line, end - line));
            line = end == std::string::npos ? page.size() : end + 1;
        }
        out.push_back(s);
        at = page.find("\n## ", line - 1);
    }
    return out;
}

class HelpWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        gui_app_start(&app, &font, 1280, 800);
        if (HasFatalFailure()) return;
        ASSERT_EQ(ui_help_build(app), 0);
    }
    static void TearDownTestSuite()
    {
        if (!app) return;
        _ui_help_forget();
        _ui_help_set_page_size(0);
        q_gui_destroy_ctx(&app->gui);
        al_destroy_font(font);
        app_state_free(&app);
    }
    void SetUp() override
    {
        shortcut_reset(&app->shortcuts);
        _ui_help_set_page_size(0);
        q_gui_set_display_size(app->gui, 1280, 800);
    }
    void TearDown() override { ui_help_hide(app); }

    /* The keys page as build_keys_page writes it now. */
    static std::string keys_page()
    {
        char *page = build_keys_page(app);
        EXPECT_NE(page, nullptr);
        std::string text = page ? page : "";
        free(page);
        return text;
    }
    static const Q_GUI_WINDOW *window() { return q_gui_get_window(app->gui, ui_help_window()); }
    static std::vector<float> rect(int widget)
    {
        const Q_GUI_WIDGET *w = q_gui_get_widget(app->gui, widget);
        if (!w) return {};
        return {w->x, w->y, w->w, w->h};
    }
    static std::string tooltip(int widget)
    {
        const Q_GUI_WIDGET *w = q_gui_get_widget(app->gui, widget);
        return w && w->tooltip ? w->tooltip : "";
    }
    /* The user picks (or, selected 0, deselects) entry index of the list. */
    static void pick(int index, int selected = 1)
    {
        const int list = ui_help_widget(HELP_LIST);
        auto *d = (Q_GUI_LISTBOX_DATA *)q_gui_get_widget(app->gui, list)->data;
        ASSERT_NE(d->on_select, nullptr);
        d->on_select(list, index, selected, d->user);
    }
    static std::string shown() { return ui_help_text(app) ? ui_help_text(app) : "(null)"; }

    static inline APP_STATE *app = nullptr;
    static inline ALLEGRO_FONT *font = nullptr;
};

/* A develop key of id bound to Ctrl+Shift+Alt+key and, when key2, to
 * Ctrl+Shift+Alt+key2 as well, written straight into the record. */
void add_develop(SHORTCUTS *keys, const std::string &id, int key, int key2 = 0)
{
    ASSERT_LT(keys->develop_count, SHORTCUT_DEVELOP_MAX);
    SHORTCUT_DEVELOP *d = &keys->develop[keys->develop_count++];
    snprintf(d->id, sizeof d->id, "%s", id.c_str());
    d->binding = {key, 7, key2, key2 ? 7 : 0};
}

/* A record holding 256 develop keys of long preset names with characters
 * that are escaped, each with two keys. */
void fill_long_develop_keys(SHORTCUTS *keys)
{
    keys->develop_count = 0;
    for (int i = 0; i < SHORTCUT_DEVELOP_MAX; i++) {
        char id[80];
        snprintf(id, sizeof id, "preset:%03d a long | name with *stars* and `ticks` that fills the whole id _____",
                 i);
        add_develop(keys, id, ALLEGRO_KEY_SEMICOLON2, ALLEGRO_KEY_PAD_ENTER);
    }
}

} // namespace

TEST_F(HelpWindow, TheKeysPageIsOneTableAScopeWithEveryActionAndTheDevelopKeys)
{
    const std::string page = keys_page();
    ASSERT_EQ(strlen(HEADER), 107u);
    EXPECT_EQ(page.substr(0, 107), HEADER);
    EXPECT_EQ(page.compare(107, 15, "\n## Everywhere\n"), 0) << page.substr(0, 200);
    const std::vector<Section> sections = sections_of(page);
    /* Export presets has no actions, so no section */
    ASSERT_EQ(sections.size(), 5u);
    const char *const names[5] = {"Everywhere", "Browser", "Loupe", "Develop", "Mouse"};
    size_t rows = 0;
    for (int scope = 0; scope < 5; scope++) {
        EXPECT_EQ(sections[scope].name, names[scope]);
        int actions[SHORTCUT_ACTIONS];
        const size_t n = (size_t)shortcut_actions_in_scope(scope, actions, SHORTCUT_ACTIONS);
        EXPECT_EQ(sections[scope].rows.size(), n + (scope == 3 ? SHORTCUT_DEVELOP_DEFAULTS : 0)) << names[scope];
        /* the actions first, in table order, by their labels */
        for (size_t i = 0; i < n && i < sections[scope].rows.size(); i++)
            EXPECT_EQ(sections[scope].rows[i].rfind(std::string("| ") + shortcut_action_label(actions[i]) + " | ", 0),
                      0u)
                << sections[scope].rows[i];
        rows += sections[scope].rows.size();
    }
    EXPECT_EQ(rows, 96u + SHORTCUT_DEVELOP_DEFAULTS);
    /* what the user reads in a few rows */
    const auto has_row = [&](const std::string &row) { return page.find("\n" + row + "\n") != std::string::npos; };
    for (const char *row : {"| Quit | Ctrl+Q |", "| Export... | Ctrl+E |", "| Sync settings... | Ctrl+Shift+S |",
                            "| Open in the loupe | Enter or Numpad Enter |", "| Redo | Ctrl+Y or Ctrl+Shift+Z |",
                            "| AI Auto on or off | unbound |", "| Auto adjust on or off | Shift+Alt+E |",
                            "| Put a slider back | Double click it |"})
        EXPECT_TRUE(has_row(row)) << row;
    /* the develop keys close the Develop table, in their stored order */
    const std::vector<std::string> &develop = sections[3].rows;
    ASSERT_GE(develop.size(), 13u);
    const std::vector<std::string> tail(develop.end() - 13, develop.end());
    EXPECT_EQ(tail[0], "| Exposure up | Alt+Up |");
    EXPECT_EQ(tail[2], "| Exposure back to default | Alt+0 |");
    EXPECT_EQ(tail[5], "| Tint up | Shift+Alt+Right |");
    EXPECT_EQ(tail[12], "| Shadows down | Shift+Alt+Page Down |");
    /* the page ends with the Mouse table's last row */
    EXPECT_EQ(page.substr(page.size() - 1), "\n");
}

TEST_F(HelpWindow, UnboundActionsSayUnboundAndDevelopKeysShowOnlyWithAKeyAndADescription)
{
    SHORTCUTS *keys = &app->shortcuts;
    ASSERT_EQ(shortcut_bind(keys, SHORTCUT_QUIT, 0, 0, 0, nullptr), SHORTCUT_OK);
    /* a develop key whose keys were cleared */
    ASSERT_EQ(shortcut_bind_develop(keys, "slider-up:exposure", 0, 0, 0), SHORTCUT_OK);
    /* a bound key of a section, and one of a preset whose name holds a bar and a star */
    ASSERT_EQ(shortcut_bind_develop(keys, "section:toneeq", 0, ALLEGRO_KEY_F7, 0), SHORTCUT_OK);
    ASSERT_EQ(shortcut_bind_develop(keys, "preset:Warm | soft*", 0, ALLEGRO_KEY_F8, ALLEGRO_KEYMOD_SHIFT),
              SHORTCUT_OK);
    ASSERT_EQ(shortcut_bind_develop(keys, "preset:Cool | plain", 0, ALLEGRO_KEY_F9, 0), SHORTCUT_OK);
    /* bound, but no such slider: nothing to describe it by */
    add_develop(keys, "slider-up:no-such-slider", ALLEGRO_KEY_F10);
    /* a key whose name is a Markdown character */
    ASSERT_EQ(shortcut_bind(keys, SHORTCUT_ACTIONS - 20, 0, ALLEGRO_KEY_OPENBRACE, ALLEGRO_KEYMOD_CTRL, nullptr),
              SHORTCUT_OK);
    const std::string page = keys_page();
    EXPECT_NE(page.find("\n| Quit | unbound |\n"), std::string::npos);
    EXPECT_EQ(page.find("| Exposure up |"), std::string::npos);
    EXPECT_NE(page.find("\n| Exposure down | Alt+Down |\n"), std::string::npos);
    EXPECT_NE(page.find("\n| Show the Tone equaliser section | F7 |\n"), std::string::npos);
    EXPECT_NE(page.find("\n| `Apply the preset Warm / soft*` | Shift+F8 |\n"), std::string::npos);
    EXPECT_NE(page.find("\n| Apply the preset Cool / plain | F9 |\n"), std::string::npos);
    EXPECT_EQ(page.find("no-such-slider"), std::string::npos);
    EXPECT_EQ(page.find("| F10"), std::string::npos);
    const std::string label = shortcut_action_label(SHORTCUT_ACTIONS - 20);
    EXPECT_NE(page.find("\n| " + label + " | `Ctrl+[` |\n"), std::string::npos) << label;
    /* the preset rows come after the Develop actions, before the Mouse table */
    EXPECT_LT(page.find("Apply the preset Cool"), page.find("\n## Mouse\n"));
    EXPECT_GT(page.find("Apply the preset Cool"), page.find("| Automatic lens correction on or off |"));
}

TEST_F(HelpWindow, ThePageShowsTheBindingsAsTheyStandEachTimeItIsShown)
{
    ui_help_show_titled(app, "Your keys, as bound");
    EXPECT_EQ(ui_help_page_shown(), HELP_KEYS_PAGE);
    EXPECT_NE(shown().find("\n| Export... | Ctrl+E |\n"), std::string::npos);
    ASSERT_EQ(shortcut_bind(&app->shortcuts, 1, 1, ALLEGRO_KEY_F6, ALLEGRO_KEYMOD_ALT, nullptr), SHORTCUT_OK);
    /* the text already shown stays as it was until the page is shown again */
    EXPECT_EQ(shown().find("Alt+F6"), std::string::npos);
    ASSERT_EQ(ui_help_select_page(app, HELP_KEYS_PAGE), 1);
    EXPECT_NE(shown().find("\n| Export... | Ctrl+E or Alt+F6 |\n"), std::string::npos);
    EXPECT_EQ(ui_help_text_length(app), strlen(ui_help_text(app)));
    EXPECT_EQ(shown(), keys_page());
}

TEST_F(HelpWindow, EveryBindingTheRegistryCanHoldFitsTheFullPage)
{
    SHORTCUTS *keys = &app->shortcuts;
    fill_long_develop_keys(keys);
    /* every action on two keys of the longest names */
    for (int i = 0; i < SHORTCUT_ACTIONS; i++)
        keys->bindings[i] = {ALLEGRO_KEY_SEMICOLON2, 7, ALLEGRO_KEY_PAD_ENTER, 7};
    LogCapture log;
    const std::string page = keys_page();
    EXPECT_EQ(log.text().find("does not fit"), std::string::npos) << log.text();
    EXPECT_NE(page.find("\n| `Apply the preset 255 a long / name with *stars* and 'ticks' that fills the whole id "
                        "_____` | Ctrl+Shift+Alt+Semicolon 2 or Ctrl+Shift+Alt+Numpad Enter |\n"),
              std::string::npos);
    EXPECT_EQ(sections_of(page).back().name, "Mouse");
}

TEST_F(HelpWindow, APageThatDoesNotFitIsCutLoggedAndStillTerminated)
{
    fill_long_develop_keys(&app->shortcuts);
    const std::string full = keys_page();
    ASSERT_GT(full.size(), 12000u);
    const size_t size = 8192;
    _ui_help_set_page_size(size);
    LogCapture log(3);
    char *page = build_keys_page(app);
    ASSERT_NE(page, nullptr);
    const size_t length = strnlen(page, size);
    ASSERT_LT(length, size);
    const std::string cut(page, length);
    free(page);
    EXPECT_TRUE(log.has_message("the shortcut page does not fit in 8192 bytes")) << log.text();
    EXPECT_EQ(log.text().find("does not fit", log.text().find("does not fit") + 1), std::string::npos)
        << "logged once: " << log.text();
    /* what was written is the start of the whole page */
    EXPECT_EQ(full.compare(0, cut.size(), cut), 0);
    EXPECT_GT(cut.size(), size - 129 - 200);
    /* shown in the window, the view holds the cut page */
    ASSERT_EQ(ui_help_select_page(app, HELP_KEYS_PAGE), 1);
    EXPECT_EQ(shown(), cut);
}

TEST_F(HelpWindow, ARowMayStartUpTo129BytesBeforeThePagesEnd)
{
    /* with the page's size chosen around the end of one row, the cut falls
     * after that row or after the next */
    const std::string full = keys_page();
    const size_t row_end = full.find("\n| Quit | Ctrl+Q |\n") + strlen("\n| Quit | Ctrl+Q |\n");
    const size_t next_end = full.find('\n', row_end) + 1;
    const struct {
        size_t size, length;
    } cases[] = {
        {row_end + 128, row_end},  /* the position passed size - 129: stop after Quit */
        {row_end + 129, next_end}, /* exactly at size - 129: one more row, then stop */
    };
    for (const auto &c : cases) {
        _ui_help_set_page_size(c.size);
        LogCapture log(3);
        char *page = build_keys_page(app);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(std::string(page), full.substr(0, c.length)) << c.size;
        EXPECT_TRUE(log.has_message("the shortcut page does not fit in " + std::to_string(c.size) + " bytes"));
        free(page);
    }
}

TEST_F(HelpWindow, ATitleOpensItsPageAndAnythingElseTheFirst)
{
    const struct {
        const char *title;
        int page;
    } cases[] = {
        {"Keyboard shortcuts", 9},  {"keyboard shortcuts", 0}, {"Keyboard shortcuts ", 0}, {"Troubleshooting", 10},
        {"Your keys, as bound", 11}, {"Getting started", 0},    {"Nothing of that name", 0}, {"", 0},
        {nullptr, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title ? c.title : "(null)");
        ui_help_select_page(app, 5);
        ui_help_hide(app);
        ui_help_show_titled(app, c.title);
        EXPECT_TRUE(ui_help_is_open(app));
        EXPECT_EQ(ui_help_page_shown(), c.page);
        EXPECT_EQ(q_gui_listbox_get_selected(app->gui, ui_help_widget(HELP_LIST)), c.page);
        if (c.page < HELP_COMPILED_PAGES) {
            EXPECT_EQ(shown(), ui_help_pages[c.page].body);
        } else {
            EXPECT_EQ(shown().rfind(HEADER, 0), 0u);
        }
    }
    /* ui_help_show starts at the first page whatever was shown before */
    ui_help_select_page(app, 7);
    ui_help_show(app);
    EXPECT_EQ(ui_help_page_shown(), 0);
}

TEST_F(HelpWindow, OnlyTheTwelvePagesCanBeSelected)
{
    ui_help_show(app);
    ASSERT_EQ(ui_help_select_page(app, 4), 1);
    const std::string before = shown();
    const struct {
        int index, result, page;
    } cases[] = {{12, 0, 4}, {-1, 0, 4}, {1000, 0, 4}, {11, 1, 11}, {0, 1, 0}, {10, 1, 10}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.index);
        if (c.result == 0) ui_help_select_page(app, 4);
        EXPECT_EQ(ui_help_select_page(app, c.index), c.result);
        EXPECT_EQ(ui_help_page_shown(), c.page);
        EXPECT_EQ(q_gui_listbox_get_selected(app->gui, ui_help_widget(HELP_LIST)), c.page);
        if (c.result == 0) {
            EXPECT_EQ(shown(), before);
        }
    }
    const struct {
        int index;
        const char *title;
    } titles[] = {{0, "Getting started"}, {9, "Keyboard shortcuts"}, {10, "Troubleshooting"},
                  {11, "Your keys, as bound"}, {12, nullptr}, {-1, nullptr}};
    for (const auto &t : titles) {
        const char *title = ui_help_page_title(t.index);
        EXPECT_STREQ(title, t.title) << t.index;
    }
    EXPECT_EQ(ui_help_page_count(), 12);
    EXPECT_EQ(ui_help_page_at(10), &ui_help_pages[10]);
    EXPECT_EQ(ui_help_page_at(11), nullptr);
    EXPECT_EQ(ui_help_page_at(-1), nullptr);
}

TEST_F(HelpWindow, IsAPopUpWithTheListTheViewAndCloseCentredInTheDisplay)
{
    ui_help_show(app);
    const Q_GUI_WINDOW *w = window();
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->title, "Help");
    EXPECT_EQ(w->z_order, Q_GUI_ZORDER_POPUP);
    EXPECT_TRUE(w->flags & Q_GUI_WINDOW_CLOSE_BUTTON);
    EXPECT_FLOAT_EQ(w->w, 860.0f);
    EXPECT_FLOAT_EQ(w->h, 560.0f + w->titlebar_h);
    EXPECT_FLOAT_EQ(w->x, 210.0f);
    EXPECT_FLOAT_EQ(w->y, floorf((800.0f - w->h) / 2));
    EXPECT_EQ(rect(ui_help_widget(HELP_LIST)), (std::vector<float>{6, 6, 236, 518}));
    EXPECT_EQ(rect(ui_help_widget(HELP_VIEW)), (std::vector<float>{248, 6, 606, 518}));
    EXPECT_EQ(rect(ui_help_widget(HELP_CLOSE)), (std::vector<float>{774, 530, 80, 24}));
    EXPECT_EQ(tooltip(ui_help_widget(HELP_LIST)), "Pick a page");
    EXPECT_EQ(tooltip(ui_help_widget(HELP_CLOSE)), "Close this window");
    EXPECT_STREQ(q_gui_button_get_label(app->gui, ui_help_widget(HELP_CLOSE)), "Close");
    const int list = ui_help_widget(HELP_LIST);
    ASSERT_EQ(q_gui_listbox_get_count(app->gui, list), 12);
    for (int i = 0; i < 12; i++) EXPECT_STREQ(q_gui_listbox_get_item_text(app->gui, list, i), ui_help_page_title(i));
    /* after the display changes size the window is centred again, never off
     * its top or left edge; a display shorter than it cuts it to its height
     * and it scrolls, widened so that its bar clears Close (ending at 854)
     * when the display is wide enough, else cut to the display's width and
     * scrolling sideways too; a display that holds it gives its size back */
    const float built_h = w->h, bar = app->gui->style.scrollbar_size;
    const struct {
        int w, h;
        float x, y, ww, wh;
        int scrolls;
    } displays[] = {{1000, 700, 70, floorf((700 - built_h) / 2), 860, built_h, 0},
                    {1000, 480, floorf((1000 - ceilf(854 + bar)) / 2), 0, ceilf(854 + bar), 480, 1},
                    {640, 480, 0, 0, 640, 480, 1},
                    {1000, 700, 70, floorf((700 - built_h) / 2), 860, built_h, 0}};
    for (const auto &d : displays) {
        q_gui_set_display_size(app->gui, d.w, d.h);
        ui_help_recentre(app);
        EXPECT_FLOAT_EQ(window()->x, d.x) << d.w;
        EXPECT_FLOAT_EQ(window()->y, d.y) << d.w;
        EXPECT_FLOAT_EQ(window()->w, d.ww) << d.w;
        EXPECT_FLOAT_EQ(window()->h, d.wh) << d.w;
        EXPECT_EQ((window()->flags & Q_GUI_WINDOW_SCROLL) != 0, d.scrolls != 0) << d.w;
    }
}

TEST_F(HelpWindow, TheListTheCloseButtonAndTheCrossActAsClicked)
{
    ui_help_show(app);
    pick(9);
    EXPECT_EQ(ui_help_page_shown(), 9);
    EXPECT_EQ(shown(), ui_help_pages[9].body);
    pick(11);
    EXPECT_EQ(shown().rfind(HEADER, 0), 0u);
    /* a deselection, or an entry past the list, changes nothing */
    pick(3, 0);
    pick(12);
    EXPECT_EQ(ui_help_page_shown(), 11);
    const int close = ui_help_widget(HELP_CLOSE);
    auto *b = (Q_GUI_BUTTON_DATA *)q_gui_get_widget(app->gui, close)->data;
    ASSERT_NE(b->on_click, nullptr);
    b->on_click(close, b->user);
    EXPECT_FALSE(ui_help_is_open(app));
    ui_help_show(app);
    const Q_GUI_WINDOW *w = window();
    ASSERT_NE(w->on_close, nullptr);
    w->on_close(ui_help_window(), w->close_data);
    EXPECT_FALSE(ui_help_is_open(app));
}

TEST_F(HelpWindow, ASecondBuildIsRefusedAndAForgottenWindowAnswersNothing)
{
    {
        LogCapture log(3);
        EXPECT_EQ(ui_help_build(app), -1);
        EXPECT_TRUE(log.has_message("ui_help_build called twice")) << log.text();
    }
    _ui_help_forget();
    EXPECT_EQ(ui_help_window(), -1);
    EXPECT_EQ(ui_help_widget(HELP_VIEW), -1);
    EXPECT_EQ(ui_help_text(app), nullptr);
    EXPECT_EQ(ui_help_text_length(app), 0u);
    EXPECT_EQ(ui_help_select_page(app, 0), 0);
    ui_help_show(app);
    EXPECT_EQ(ui_help_is_open(app), 0);
    EXPECT_EQ(ui_help_page_shown(), -1);
    /* built again: hidden, on no page */
    EXPECT_EQ(ui_help_build(nullptr), -1);
    ASSERT_EQ(ui_help_build(app), 0);
    EXPECT_FALSE(ui_help_is_open(app));
    EXPECT_EQ(ui_help_page_shown(), -1);
    EXPECT_STREQ(ui_help_text(app), "");
    EXPECT_EQ(build_keys_page(nullptr), nullptr);
}
