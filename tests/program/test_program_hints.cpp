/* Hints and shortened texts on the real program in its 1280 x 800 window,
 * driven by xdotool, at UI scale 1 and at 1.5 (GDK_SCALE, as a desktop
 * scaled to 144 dpi gives it). The program says at debug level where the
 * filter bar's scope list, ISO field, search field and Clear, the first
 * grid cell and the photograph's Turn L stand, and where each hint it
 * draws stands with its first words; the screenshot then shows that hint
 * there: its outline a line of one colour along its top and its foot that
 * was not there before.
 *
 * - The pointer at rest on Clear, the ISO field, the search field, the
 *   first grid cell and Turn L shows each one's hint at both scales,
 *   wherever it falls over the panel, the status line or the photograph;
 *   at 1.5, where the scope list shows "This f...", its hint starts with
 *   the whole "This folder", and so does the hint of the open list's first
 *   row, alone.
 * - The Export dialog's Folder field with its hint shown: Escape closes
 *   the dialog and the hint goes with it; Ctrl+Q's question then stands
 *   with no hint over it.
 * - The status line of a folder whose name is long, the cursor on a file
 *   that cannot be read: its title, wider than the 55 hundredths of the
 *   line it used to keep, is drawn whole beside the short message.
 * - A photograph's file name stands whole in the status line's title when
 *   the line has room for it, and gives way in its middle when it has not. */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "display_test.h"
#include "program_run.h"
#include "test_support.h"

namespace {

class ProgramHints : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why = display_attach();
        if (!why.empty()) GTEST_SKIP() << why;
    }
};

struct HintRect {
    int x = 0, y = 0, w = 0, h = 0;
};

/* The last message that starts with prefix, its rectangle after the prefix
 * (window pixels) moved onto the screen by the window's place; false when
 * there is none or it holds no rectangle. */
bool hints_last_rect(const ProgramRun &run, const std::string &prefix, const DisplayGeometry &g, HintRect *out)
{
    std::string line;
    for (const std::string &m : run.log_messages())
        if (m.rfind(prefix, 0) == 0) line = m;
    if (line.empty() || sscanf(line.c_str() + prefix.size(), "%d %d %d %d", &out->x, &out->y, &out->w, &out->h) != 4)
        return false;
    out->x += g.x;
    out->y += g.y;
    return true;
}

/* A hint line of the log ("hint X Y W H: words") whose text holds words
 * (with exact, is words alone): its box on the screen and its text. */
bool hints_line(const std::string &m, const std::string &words, bool exact, const DisplayGeometry &g, HintRect *box,
                std::string *text)
{
    const std::string alone = ": " + words;
    if (m.rfind("hint ", 0) != 0 || m.find(words) == std::string::npos) return false;
    if (exact && !(m.size() > alone.size() && m.compare(m.size() - alone.size(), alone.size(), alone) == 0))
        return false;
    int n = 0;
    HintRect b;
    if (sscanf(m.c_str(), "hint %d %d %d %d: %n", &b.x, &b.y, &b.w, &b.h, &n) != 4 || n <= 0) return false;
    b.x += g.x;
    b.y += g.y;
    *box = b;
    if (text) *text = m.substr((size_t)n);
    return true;
}

/* The last hint the program drew with a text holding words. A rest logs
 * its hint once, so the last one stands where the pointer rests now, even
 * when a slow program drew one at a stop on the pointer's way there. */
bool hints_last(const ProgramRun &run, const std::string &words, const DisplayGeometry &g, HintRect *box,
                std::string *text, bool exact = false)
{
    bool found = false;
    for (const std::string &m : run.log_messages()) found |= hints_line(m, words, exact, g, box, text);
    return found;
}

/* A hint drawn with a text holding words, waited for at most limit
 * seconds: the last one's box on the screen and its text; false when none
 * came. */
bool hints_wait(ProgramRun &run, const std::string &words, const DisplayGeometry &g, HintRect *box, std::string *text,
                double limit = 120, bool exact = false)
{
    HintRect b;
    const std::string line = run.wait_log_match(
        [&](const std::string &m) { return hints_line(m, words, exact, g, &b, nullptr); }, limit);
    return !line.empty() && hints_last(run, words, g, box, text, exact);
}

/* One row of a shot from x0 to x1 is a line of one colour (its pixels
 * within 6 of its middle one), most of which the shot before did not have
 * there. */
bool hints_line_drawn(const Screenshot &now, const Screenshot &before, int x0, int x1, int y)
{
    if (x1 - x0 < 8) return false;
    const auto c = now.pixel((x0 + x1) / 2, y);
    int same = 0, changed = 0;
    for (int x = x0; x < x1; x++) {
        same += now.near(x, y, c[0], c[1], c[2], 6);
        const auto p = now.pixel(x, y);
        changed += !before.near(x, y, p[0], p[1], p[2], 6);
    }
    return same * 100 >= (x1 - x0) * 97 && changed * 2 >= x1 - x0;
}

/* The hint's box shows a hint: its outline along its top and its foot
 * (the row of each edge or the one beside it), rounded corners left out. */
bool hints_drawn(const Screenshot &now, const Screenshot &before, const HintRect &b)
{
    auto edge = [&](int y) {
        for (int dy = -1; dy <= 1; dy++)
            if (hints_line_drawn(now, before, b.x + 6, b.x + b.w - 6, y + dy)) return true;
        return false;
    };
    return edge(b.y) && edge(b.y + b.h - 1);
}

/* The program's last messages, to tell why a hint did not come. */
std::string hints_log_tail(const ProgramRun &run)
{
    const std::vector<std::string> all = run.log_messages();
    std::string tail;
    for (size_t i = all.size() > 40 ? all.size() - 40 : 0; i < all.size(); i++) tail += all[i] + "\n";
    return tail;
}

/* The pointer to (x, y), coming from beside it, so that it moves there. */
bool hints_rest_at(int x, int y)
{
    return display_move_pointer(x - 12, y) && display_move_pointer(x, y);
}

/* The pointer off the program's window, where it raises nothing. */
bool hints_pointer_away(const DisplayGeometry &g)
{
    return display_move_pointer(g.x + g.w + 100, g.y + g.h + 100);
}

/* Starts the program on its folder at a UI scale ("1", "1.5") with the
 * debug log, and waits for its window, the filter bar, the grid and the
 * photograph's row of buttons; false when one did not come. */
bool hints_start(ProgramRun &run, const char *scale, DisplayGeometry *g)
{
    run.set_env("GDK_SCALE", scale);
    if (!run.start({"--accel=cpu", "--log-level=7", run.photos()})) return false;
    const unsigned long window = run.wait_window();
    if (!window || !run.wait_log("gui display size 1280x800", 120)) return false;
    for (const char *prefix : {"filter bar clear button ", "grid cell 0 ", "turn left button "})
        if (run.wait_log_prefix(prefix, 180).empty()) return false;
    return display_geometry(window, g) && display_focus(window);
}

} // namespace

TEST_F(ProgramHints, EveryHintShowsAtUiScalesOneAndOneAndAHalf)
{
    for (const char *scale : {"1", "1.5"}) {
        SCOPED_TRACE(testing::Message() << "UI scale " << scale);
        ProgramRun run(VELT_PROGRAM, std::string("hints-") + scale);
        DisplayGeometry g;
        ASSERT_TRUE(hints_start(run, scale, &g)) << run.err();
        ASSERT_TRUE(hints_pointer_away(g));
        Screenshot before;
        ASSERT_TRUE(before.take(std::string("hints-before-") + scale)) << before.error();

        const struct {
            const char *place;  /* the debug line naming where the widget is */
            const char *words;  /* words of its hint */
        } targets[] = {
            {"filter bar clear button ", "Clear every filter and show the whole folder"},
            {"filter bar iso field ", "ISO range: a single value, or two separated by a dash"},
            {"filter bar search field ", "A word from the file name"},
            {"grid cell 0 ", "1 to 5 rate, 0 clears"},
            {"turn left button ", "Turn a quarter counter clockwise"},
        };
        for (const auto &t : targets) {
            SCOPED_TRACE(t.place);
            HintRect w, hint;
            ASSERT_TRUE(hints_last_rect(run, t.place, g, &w)) << run.err();
            ASSERT_TRUE(hints_rest_at(w.x + w.w / 2, w.y + w.h / 2));
            ASSERT_TRUE(hints_wait(run, t.words, g, &hint, nullptr)) << "no hint was drawn:\n" << hints_log_tail(run);
            Screenshot shown;
            EXPECT_TRUE(shown.take_until(std::string("hints-") + scale + "-" + t.place,
                                         [&](const Screenshot &s) {
                                             hints_last(run, t.words, g, &hint, nullptr);
                                             return hints_drawn(s, before, hint);
                                         },
                                         60))
                << "the hint at " << hint.x << "," << hint.y << " " << hint.w << "x" << hint.h
                << " is not on the screen: " << shown.path() << "\n"
                << hints_log_tail(run);
            ASSERT_TRUE(hints_pointer_away(g));
        }

        if (std::string(scale) == "1.5") {
            /* the scope list shows "This f...": its hint starts with the
             * whole text, and so does its open list's first row's, alone */
            HintRect list, hint;
            ASSERT_TRUE(hints_last_rect(run, "filter bar scope list ", g, &list));
            ASSERT_TRUE(hints_rest_at(list.x + list.w / 3, list.y + list.h / 2));
            std::string text;
            ASSERT_TRUE(hints_wait(run, "Where the filters look", g, &hint, &text)) << hints_log_tail(run);
            EXPECT_EQ(text.rfind("This folder Where the filters look", 0), 0u) << text;
            ASSERT_TRUE(display_button(1, true));
            ASSERT_TRUE(display_button(1, false));
            /* its rows as high as the box, the first under it */
            ASSERT_TRUE(hints_rest_at(list.x + list.w / 3, list.y + list.h + list.h / 2));
            ASSERT_TRUE(hints_wait(run, "This folder", g, &hint, &text, 60, true)) << run.err();
            EXPECT_EQ(text, "This folder");
            EXPECT_GE(hint.x, list.x + list.w) << "the hint stands beside the list, its rows in view";
            Screenshot shown;
            EXPECT_TRUE(shown.take_until("hints-open-list",
                                         [&](const Screenshot &s) {
                                             hints_last(run, "This folder", g, &hint, nullptr, true);
                                             return hints_drawn(s, before, hint);
                                         },
                                         60))
                << shown.path();
            ASSERT_TRUE(display_key("Escape"));
        }
        ASSERT_TRUE(display_quit());
        EXPECT_EQ(run.wait_exit(120), 0) << run.err();
        EXPECT_EQ(run.err().find("Sanitizer"), std::string::npos) << run.err();
    }
}

TEST_F(ProgramHints, AClosedDialogsHintGoesWithIt)
{
    ProgramRun run(VELT_PROGRAM, "hint-closed");
    DisplayGeometry g;
    ASSERT_TRUE(hints_start(run, "1", &g)) << run.err();
    /* the Export dialog: 460 x 524 under a 28-pixel title bar, centred; its
     * rows 28 apart from 10 down, the fields from 126 in, 288 wide: the
     * Folder field on row 8, the Name field on row 10 */
    ASSERT_TRUE(display_key("ctrl+e"));
    const int cx = g.x + (g.w - 460) / 2 + 126 + 144, top = g.y + (g.h - 524 - 28) / 2 + 28;
    const int folder_y = top + 10 + 28 * 8 + 11, name_y = top + 10 + 28 * 10 + 11;
    ASSERT_TRUE(hints_rest_at(cx, name_y));
    ASSERT_TRUE(display_button(1, true));
    ASSERT_TRUE(display_button(1, false));
    Screenshot before;
    ASSERT_TRUE(before.take("hint-closed-before")) << before.error();
    ASSERT_TRUE(hints_rest_at(cx, folder_y));
    HintRect hint;
    ASSERT_TRUE(hints_wait(run, "Where to write. Empty means beside the original", g, &hint, nullptr)) << run.err();
    Screenshot shown;
    ASSERT_TRUE(shown.take_until("hint-closed-shown",
                                 [&](const Screenshot &s) {
                                     hints_last(run, "Where to write. Empty means beside the original", g, &hint,
                                                nullptr);
                                     return hints_drawn(s, before, hint);
                                 },
                                 60))
        << shown.path();

    /* Escape: the dialog goes, its title bar with it */
    ASSERT_TRUE(display_key("Escape"));
    const HintRect title = {g.x + (g.w - 460) / 2 + 10, top - 20, 300, 12};
    auto changed = [&](const Screenshot &a, const Screenshot &b, const HintRect &r) {
        int n = 0;
        for (int y = r.y; y < r.y + r.h; y++)
            for (int x = r.x; x < r.x + r.w; x++) {
                const auto p = a.pixel(x, y);
                n += !b.near(x, y, p[0], p[1], p[2], 6);
            }
        return n;
    };
    Screenshot closed;
    ASSERT_TRUE(closed.take_until("hint-closed-closed",
                                  [&](const Screenshot &s) { return changed(shown, s, title) > title.w * title.h / 4; },
                                  60))
        << "the dialog did not close: " << closed.path() << "\n"
        << hints_log_tail(run);
    EXPECT_FALSE(hints_drawn(closed, before, hint)) << "the hint stayed after its dialog: " << closed.path();

    /* Ctrl+Q, the pointer not moved: the question stands with no hint */
    ASSERT_TRUE(display_key("ctrl+q"));
    ASSERT_NE(run.wait_log_match([](const std::string &m) {
        return m.rfind("confirm button ", 0) == 0 && m.find("Leave Veltrano?") != std::string::npos;
    }),
              "")
        << run.err();
    HintRect quit;
    ASSERT_TRUE(hints_last_rect(run, "confirm button ", g, &quit));
    Screenshot asked;
    ASSERT_TRUE(asked.take_until("hint-closed-asked",
                                 [&](const Screenshot &s) { return changed(closed, s, quit) > quit.w * quit.h / 4; },
                                 60))
        << "the question did not show: " << asked.path();
    EXPECT_FALSE(hints_drawn(asked, before, hint)) << "a hint covers the question: " << asked.path();
    ASSERT_TRUE(display_key("ctrl+q"));
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
    EXPECT_EQ(run.err().find("Sanitizer"), std::string::npos) << run.err();
}

TEST_F(ProgramHints, TheStatusLinesTitleIsWholeBesideAShortMessage)
{
    ProgramRun run(VELT_PROGRAM, "status-share");
    /* a folder whose long name widens the title past 55 hundredths of the
     * line, with the RAW and a file too short to read, last */
    const std::string folder = run.photos() + "/MOUNTAIN WALKS IN THE WARM WEEKS OF MAY 2024";
    std::filesystem::create_directories(folder);
    std::filesystem::rename(run.photos() + "/canon-powershot-s40.crw", folder + "/a.crw");
    ASSERT_TRUE(test_write_file(folder + "/zz.tif", std::string("II*\0junk", 8)));
    run.set_env("GDK_SCALE", "1");
    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", folder}));
    const unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    ASSERT_TRUE(run.wait_log("gui display size 1280x800", 120)) << run.err();
    ASSERT_NE(run.wait_log_prefix("grid cell 0 ", 180), "") << run.err();
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(hints_pointer_away(g));
    ASSERT_TRUE(display_key("End"));
    ASSERT_TRUE(run.wait_log("status line: zz.tif: the file is damaged or incomplete", 120)) << run.err();

    /* the line's sharing as the program tells it, the last one */
    struct Share {
        float title = 0, need_title = 0, message = 0, need_message = 0;
    };
    auto last_share = [&](Share *s) {
        bool found = false;
        for (const std::string &m : run.log_messages())
            found |= sscanf(m.c_str(), "status line 1280 wide: the title %f of the %f it needs, the message %f of %f",
                            &s->title, &s->need_title, &s->message, &s->need_message) == 4 &&
                     s->need_message > 0;
        return found;
    };
    Share share;
    ASSERT_NE(run.wait_log_match([](const std::string &m) {
        return m.rfind("status line 1280 wide: ", 0) == 0 && m.find("the message 0 of 0") == std::string::npos;
    }),
              "")
        << run.err();
    /* the last column of the title's letters in the line (lit against the
     * line's own background, before the gap up to the message) */
    const int foot = g.y + g.h - 11;
    auto title_end = [&](const Screenshot &s) {
        const auto bg = s.pixel(g.x + 2, foot);
        int last = -1, gap = 0;
        for (int x = 6; x < g.w - 6 && gap < 24; x++) {
            bool lit = false;
            for (int y = foot - 7; y <= foot + 7 && !lit; y++) lit = !s.near(g.x + x, y, bg[0], bg[1], bg[2], 40);
            if (lit) {
                last = x;
                gap = 0;
            } else if (last >= 0) {
                gap++;
            }
        }
        return last;
    };
    Screenshot shot;
    const bool whole = shot.take_until("status-share", [&](const Screenshot &s) {
        return last_share(&share) && title_end(s) >= (int)share.need_title - 8;
    },
                                       60);
    const float room = 1280 - 18;
    ASSERT_GT(share.need_title, 0.55f * room + 24) << "the title is too short to tell: " << run.err();
    ASSERT_LE(share.need_title + share.need_message, room) << "the line cannot hold both: " << run.err();
    EXPECT_GE(share.title, share.need_title);
    EXPECT_GE(share.message, share.need_message);
    EXPECT_TRUE(whole) << "the title ends at " << title_end(shot) << " and needs " << share.need_title << ": "
                       << shot.path();
    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
}

namespace {

class ProgramStatusNames : public ProgramHints {};

} // namespace

/* A photograph's file name reaches the status line whole: a camera's name
 * of 76 characters, open in the loupe, is drawn whole beside the camera,
 * with room to spare at scale 1; one of 200 characters that the line cannot
 * hold gives way in its middle, keeping its start and its end (the frame's
 * number, the extension) and the camera beside it, and the title's hint
 * holds the line whole. The program logs what the title shows. */
TEST_F(ProgramStatusNames, AFileNameIsWholeOnTheStatusLineOrGivesWayInItsMiddle)
{
    ProgramRun run(VELT_PROGRAM, "status-names");
    const std::string camera = "2003-05-12_18-30-45_01-colour-checker_Canon_PowerShot_studio_session_in_.crw";
    const std::string longer = "2003-05-12_18-30-45_02-" + std::string(161, 'x') + "_studio_0412.crw";
    ASSERT_EQ(longer.size(), 200u);
    std::filesystem::copy_file(run.photos() + "/canon-powershot-s40.crw", run.photos() + "/" + longer);
    std::filesystem::rename(run.photos() + "/canon-powershot-s40.crw", run.photos() + "/" + camera);
    run.set_env("GDK_SCALE", "1");
    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", run.photos() + "/" + camera}));
    const unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    ASSERT_TRUE(run.wait_log("gui display size 1280x800", 120)) << run.err();
    EXPECT_NE(run.wait_log_prefix("title line: " + camera + " | Canon PowerShot S40 | 2312x1720 | ", 180), "")
        << run.err();

    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_key("Right"));
    const std::string shown = run.wait_log_match(
        [&](const std::string &m) {
            return m.rfind("title line: 2003-05-12_18-30-45_02-xxx", 0) == 0 &&
                   m.find("x...x") != std::string::npos &&
                   m.find("xxx_studio_0412.crw | Canon PowerShot S40 | 2312x1720 | ") != std::string::npos;
        },
        180);
    EXPECT_NE(shown, "") << run.err();
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
}
