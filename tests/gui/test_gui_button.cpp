/* Buttons, checkboxes and images: what their setters keep, how they are
 * drawn (pixel probes on memory bitmaps) and how a key binding or a right
 * press reaches a button through event routing. */
#include <array>
#include <cstring>
#include <functional>
#include <vector>
#include <string>

#include "gui_kinds_test.h"

namespace {

int clicks = 0, last_click = -1;
void count_click(int id, void *user)
{
    clicks++;
    last_click = id;
    if (user) (*(int *)user)++;
}

class GuiButton : public GuiKindsTest {
protected:
    void SetUp() override
    {
        GuiKindsTest::SetUp();
        clicks = 0;
        last_click = -1;
    }
    Q_GUI_BUTTON_DATA *bd(int id) { return (Q_GUI_BUTTON_DATA *)wgt(id)->data; }
};

} // namespace

TEST_F(GuiButton, SettersKeepGlyphsTogglesKeysAndScopesInRange)
{
    int b = q_gui_add_button(ctx, win_id, "OK", 10, 10, 80, 30, 1, count_click, NULL);
    ASSERT_GE(b, 0);
    EXPECT_STREQ(q_gui_button_get_label(ctx, b), "OK");
    EXPECT_EQ(bd(b)->type, 1);
    EXPECT_EQ(bd(b)->key_scope[0], -1);

    /* glyphs: only 0..8 are taken, and only they raise the redraw flag */
    struct {
        int glyph, stored, dirty;
    } glyphs[] = {{3, 3, 1}, {9, 3, 0}, {-1, 3, 0}, {8, 8, 1}, {0, 0, 1}};
    for (const auto &g : glyphs) {
        SCOPED_TRACE(g.glyph);
        ctx->dirty = 0;
        q_gui_button_set_glyph(ctx, b, g.glyph);
        EXPECT_EQ(q_gui_button_get_glyph(ctx, b), g.stored);
        EXPECT_EQ(ctx->dirty, g.dirty);
    }

    /* leaving toggle mode releases the button; toggled is kept outside it */
    q_gui_button_set_toggle(ctx, b, 5);
    q_gui_button_set_toggled(ctx, b, 7);
    EXPECT_EQ(q_gui_button_is_toggled(ctx, b), 1);
    q_gui_button_set_toggle(ctx, b, 0);
    EXPECT_EQ(q_gui_button_is_toggled(ctx, b), 0);
    q_gui_button_set_toggled(ctx, b, 1);
    EXPECT_EQ(q_gui_button_is_toggled(ctx, b), 1);

    /* modifiers masked to Shift, Ctrl, Alt and AltGr */
    q_gui_button_set_key(ctx, b, ALLEGRO_KEY_S, ALLEGRO_KEYMOD_CTRL | ALLEGRO_KEYMOD_NUMLOCK | ALLEGRO_KEYMOD_ALTGR);
    EXPECT_EQ(bd(b)->key, ALLEGRO_KEY_S);
    EXPECT_EQ(bd(b)->key_mods, ALLEGRO_KEYMOD_CTRL | ALLEGRO_KEYMOD_ALTGR);
    EXPECT_EQ(bd(b)->key_scoped, 0);

    /* the scope list: 3 ids end with -1, 12 are cut to 8 without an end, 0 is empty */
    const int ids[12] = {11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22};
    q_gui_button_set_key_scoped(ctx, b, ALLEGRO_KEY_ENTER, 0, ids, 3);
    EXPECT_EQ(bd(b)->key_scoped, 1);
    EXPECT_EQ(std::vector<int>(bd(b)->key_scope, bd(b)->key_scope + 4), (std::vector<int>{11, 12, 13, -1}));
    q_gui_button_set_key_scoped(ctx, b, ALLEGRO_KEY_ENTER, 0, ids, 12);
    EXPECT_EQ(std::vector<int>(bd(b)->key_scope, bd(b)->key_scope + 8),
              (std::vector<int>{11, 12, 13, 14, 15, 16, 17, 18}));
    q_gui_button_set_key_scoped(ctx, b, ALLEGRO_KEY_ENTER, 0, ids, 0);
    EXPECT_EQ(bd(b)->key_scope[0], -1);
    /* set_key keeps the scope */
    q_gui_button_set_key(ctx, b, ALLEGRO_KEY_F1, 0);
    EXPECT_EQ(bd(b)->key_scoped, 1);

    /* labels: 127 bytes cut before a character that would not fit whole;
     * NULL is ignored */
    std::string long_label(126, 'a');
    long_label += "\xc3\xa9"; /* é would end at byte 128 */
    q_gui_button_set_label(ctx, b, long_label.c_str());
    EXPECT_EQ(std::string(q_gui_button_get_label(ctx, b)), std::string(126, 'a'));
    q_gui_button_set_label(ctx, b, NULL);
    EXPECT_EQ(strlen(q_gui_button_get_label(ctx, b)), 126u);

    /* another kind, an unknown id: nothing changes, getters answer 0 or NULL */
    int cb = q_gui_add_checkbox(ctx, win_id, "C", 10, 50, 80, 20, 1, NULL, NULL);
    q_gui_button_set_glyph(ctx, cb, 2);
    q_gui_button_set_label(ctx, cb, "x");
    EXPECT_EQ(q_gui_button_get_glyph(ctx, cb), 0);
    EXPECT_EQ(q_gui_button_get_label(ctx, cb), nullptr);
    EXPECT_EQ(q_gui_button_is_toggled(ctx, 999), 0);
    EXPECT_STREQ(q_gui_checkbox_get_label(ctx, cb), "C");
}

TEST_F(GuiButton, FindByLabelTakesTheFirstWholeExactLabelOfThatWindowOnly)
{
    const int other = q_gui_add_window(ctx, "Other", 0, 0, 200, 100);
    const int elsewhere = q_gui_add_button(ctx, other, "Close", 0, 0, 60, 20, 1, NULL, NULL);
    const int box = q_gui_add_checkbox(ctx, win_id, "Close", 0, 0, 60, 20, 0, NULL, NULL);
    const int first = q_gui_add_button(ctx, win_id, "Close", 0, 30, 60, 20, 1, NULL, NULL);
    const int second = q_gui_add_button(ctx, win_id, "Close", 0, 60, 60, 20, 1, NULL, NULL);
    const int cancel = q_gui_add_button(ctx, win_id, "Cancel", 0, 90, 60, 20, 1, NULL, NULL);
    ASSERT_GE(elsewhere, 0);
    ASSERT_GE(box, 0);
    ASSERT_GE(second, 0);
    struct {
        int window;
        const char *label;
        int want;
    } cases[] = {
        {win_id, "Close", first},     /* the checkbox of that label is passed over */
        {win_id, "Cancel", cancel},
        {other, "Close", elsewhere},
        {win_id, "Clos", -1},         /* a prefix */
        {win_id, "Close ", -1},       /* longer */
        {win_id, "close", -1},        /* case counts */
        {win_id, "", -1},
        {win_id, NULL, -1},
        {999, "Close", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label ? c.label : "(null)");
        EXPECT_EQ(q_gui_window_find_button(ctx, c.window, c.label), c.want);
    }
    /* a relabelled button is found under its new label */
    q_gui_button_set_label(ctx, first, "Done");
    EXPECT_EQ(q_gui_window_find_button(ctx, win_id, "Done"), first);
    EXPECT_EQ(q_gui_window_find_button(ctx, win_id, "Close"), second);
}

TEST_F(GuiButton, CreatorsFailWithoutWindowOrMemoryAndBitmapSettersWarn)
{
    LogCapture log;
    EXPECT_EQ(q_gui_add_button(ctx, 999, "x", 0, 0, 10, 10, 0, NULL, NULL), -1);
    EXPECT_EQ(q_gui_add_checkbox(NULL, win_id, "x", 0, 0, 10, 10, 0, NULL, NULL), -1);
    EXPECT_TRUE(logged_check(log, "ctx"));
    const uint64_t widgets = win(win_id)->widgets->item_count;
    _q_gui_fail_alloc(2); /* the kind record */
    EXPECT_EQ(q_gui_add_image(ctx, win_id, 0, 0, 10, 10, NULL, 0), -1);
    EXPECT_NE(log.text().find("Q_GUI_IMAGE_DATA"), std::string::npos) << log.text();
    EXPECT_EQ(win(win_id)->widgets->item_count, widgets) << "nothing left behind";
    _q_gui_fail_alloc(0);

    int b = q_gui_add_button(ctx, win_id, "x", 0, 0, 10, 10, 0, NULL, NULL);
    q_gui_checkbox_set_bitmaps(ctx, b, NULL, NULL, NULL);
    const std::string warn = "q_gui_checkbox_set_bitmaps: widget " + std::to_string(b) + " is not a checkbox";
    EXPECT_EQ(log_line(log, warn).rfind("WARNING:", 0), 0u) << log.text();
    q_gui_slider_set_bitmaps(ctx, b, NULL, NULL, NULL, NULL, NULL);
    EXPECT_NE(log_line(log, "q_gui_slider_set_bitmaps: widget " + std::to_string(b) + " is not a slider"), "");
    q_gui_scrollbar_set_bitmaps(ctx, b, NULL, NULL, NULL, NULL);
    EXPECT_NE(log_line(log, "q_gui_scrollbar_set_bitmaps: widget " + std::to_string(b) + " is not a scrollbar"), "");
    q_gui_label_set_bitmap(ctx, b, NULL);
    EXPECT_NE(log_line(log, "q_gui_label_set_bitmap: widget " + std::to_string(b) + " is not a label"), "");

    /* a tooltip on any kind; an empty one removes it */
    q_gui_widget_set_tooltip(ctx, b, "Saves");
    EXPECT_STREQ(wgt(b)->tooltip, "Saves");
    q_gui_widget_set_tooltip(ctx, b, "");
    EXPECT_EQ(wgt(b)->tooltip, nullptr);
}

TEST_F(GuiButton, BodyFollowsStateToggleFlashAndSkin)
{
    display(200, 100);
    int b = q_gui_add_button(ctx, win_id, "", 20, 20, 100, 40, 0, NULL, NULL);
    Q_GUI_WIDGET *w = themed(b);
    const ALLEGRO_COLOR normal = kinds_rgb(200, 0, 0), hover = kinds_rgb(0, 200, 0), active = kinds_rgb(0, 0, 200);

    draw();
    EXPECT_TRUE(px_is(70, 40, normal)) << px(70, 40)[0];
    w->state = Q_GUI_STATE_HOVER;
    draw();
    EXPECT_TRUE(px_is(70, 40, hover));
    w->state = 0;
    q_gui_button_set_toggle(ctx, b, 1);
    q_gui_button_set_toggled(ctx, b, 1);
    draw();
    EXPECT_TRUE(px_is(70, 40, active)) << "pressed in";
    q_gui_button_set_toggle(ctx, b, 0);

    /* a key press looks pressed for 0.12 s */
    bd(b)->flash_until = gui_test_time + 0.12;
    gui_test_time += 0.11;
    draw();
    EXPECT_TRUE(px_is(70, 40, active));
    gui_test_time += 0.02;
    draw();
    EXPECT_TRUE(px_is(70, 40, normal));

    /* skinned without a normal skin: a box; with only the normal skin: it in every state */
    q_gui_button_set_bitmaps(ctx, b, NULL, solid(4, 4, kinds_rgb(0, 255, 0)), NULL);
    draw();
    EXPECT_TRUE(px_is(70, 40, normal));
    q_gui_button_set_bitmaps(ctx, b, solid(4, 4, kinds_rgb(255, 0, 255)), NULL, NULL);
    for (int state : {0, Q_GUI_STATE_HOVER, Q_GUI_STATE_PRESSED}) {
        w->state = state;
        draw();
        EXPECT_TRUE(px_is(70, 40, kinds_rgb(255, 0, 255))) << state;
    }
    /* all three skins: pressed before hovered */
    q_gui_button_set_bitmaps(ctx, b, solid(4, 4, kinds_rgb(255, 0, 255)), solid(4, 4, kinds_rgb(0, 255, 0)),
                             solid(4, 4, kinds_rgb(0, 0, 255)));
    w->state = Q_GUI_STATE_HOVER | Q_GUI_STATE_PRESSED;
    draw();
    EXPECT_TRUE(px_is(70, 40, kinds_rgb(0, 0, 255)));
    EXPECT_TRUE(px_is(20, 20, kinds_rgb(0, 0, 255))) << "scaled over the whole rectangle";
    EXPECT_TRUE(px_is(119, 59, kinds_rgb(0, 0, 255)));
}

TEST_F(GuiButton, LabelIsCentredAndGlyphsReplaceIt)
{
    display(200, 100);
    /* the built-in font: 8 x 8 per glyph; "OK" is 16 wide, centred in 100 */
    int b = q_gui_add_button(ctx, win_id, "OK", 20, 20, 100, 40, 0, NULL, NULL);
    themed(b);
    const ALLEGRO_COLOR text = kinds_rgb(255, 255, 0);
    draw();
    EXPECT_GT(count(62, 36, 78, 44, text, 2), 10);
    EXPECT_EQ(count(20, 20, 61, 60, text, 2), 0);
    EXPECT_EQ(count(79, 20, 120, 60, text, 2), 0);

    /* a glyph on a 40 x 40 button: s = 10, so the minus covers the centre
     * row 20 wide and nothing 6 above it; the label is gone */
    q_gui_widget_set_rect(ctx, b, 20, 20, 40, 40);
    q_gui_button_set_glyph(ctx, b, Q_GUI_GLYPH_MINUS);
    draw();
    EXPECT_TRUE(px_is(40, 40, text, 2));
    EXPECT_TRUE(px_is(31, 40, text, 2));
    EXPECT_TRUE(px_is(40, 34, kinds_rgb(200, 0, 0)));
    q_gui_button_set_glyph(ctx, b, Q_GUI_GLYPH_PLUS);
    draw();
    EXPECT_TRUE(px_is(40, 32, text, 2)) << "the plus has its upright";
    /* up: point at the top (cy - 8), base (cy + 8) 20 wide */
    q_gui_button_set_glyph(ctx, b, Q_GUI_GLYPH_UP);
    draw();
    EXPECT_TRUE(px_is(40, 46, text, 2));
    EXPECT_TRUE(px_is(32, 47, text, 2));
    EXPECT_TRUE(px_is(32, 34, kinds_rgb(200, 0, 0)));
    /* hovered: the hover text colour */
    wgt(b)->state = Q_GUI_STATE_HOVER;
    draw();
    EXPECT_TRUE(px_is(40, 46, kinds_rgb(0, 255, 255), 2));
}

TEST_F(GuiButton, LabelsRepaintedAfterChangesLookAsWhenFirstPainted)
{
    /* a button and a label kept across frames against fresh ones of the
     * same text, font and size, which have measured nothing yet */
    display(320, 120);
    std::vector<std::array<int, 4>> kept, fresh;
    auto grab = [&](std::vector<std::array<int, 4>> &out) {
        draw();
        out.clear();
        for (int y = 0; y < 120; y++)
            for (int x = 0; x < 320; x++) out.push_back(px(x, y));
    };
    const int b = q_gui_add_button(ctx, win_id, "OK", 10, 10, 120, 30, 0, NULL, NULL);
    const int l = q_gui_add_label(ctx, win_id, "Exposure", 10, 60, 120, 30, 0);
    themed(b);
    themed(l);
    struct Step {
        const char *what;
        std::function<void()> change;
    };
    const Step steps[] = {
        {"first paint", [] {}},
        {"new texts", [&] {
             q_gui_button_set_label(ctx, b, "Longer label");
             q_gui_label_set_text(ctx, l, "Highlights");
         }},
        {"texts written in place", [&] {
             strcpy(bd(b)->label, "Cancel");
             strcpy(((Q_GUI_LABEL_DATA *)wgt(l)->data)->text, "Shadows");
         }},
        {"a font of their own", [&] { wgt(b)->font = wgt(l)->font = dejavu(15); }},
        {"that font at another size", [&] { wgt(b)->font = wgt(l)->font = dejavu(24); }},
        {"too narrow: cut with dots", [&] {
             q_gui_widget_set_rect(ctx, b, 10, 10, 50, 30);
             q_gui_widget_set_rect(ctx, l, 10, 60, 40, 30);
         }},
        {"narrower still", [&] {
             q_gui_widget_set_rect(ctx, b, 10, 10, 38, 30);
             q_gui_widget_set_rect(ctx, l, 10, 60, 30, 30);
         }},
        {"other texts while cut", [&] {
             q_gui_button_set_label(ctx, b, "Apply all");
             q_gui_label_set_text(ctx, l, "Whites");
         }},
        {"back to the default font", [&] { wgt(b)->font = wgt(l)->font = NULL; }},
    };
    for (const Step &step : steps) {
        step.change();
        grab(kept);
        Q_GUI_WIDGET *ob = wgt(b), *ol = wgt(l);
        q_gui_widget_set_visible(ctx, b, 0);
        q_gui_widget_set_visible(ctx, l, 0);
        const int nb = q_gui_add_button(ctx, win_id, bd(b)->label, ob->x, ob->y, ob->w, ob->h, 0, NULL, NULL);
        const int nl = q_gui_add_label(ctx, win_id, ((Q_GUI_LABEL_DATA *)ol->data)->text, ol->x, ol->y, ol->w, ol->h, 0);
        themed(nb)->font = ob->font;
        themed(nl)->font = ol->font;
        grab(fresh);
        EXPECT_TRUE(kept == fresh) << step.what;
        q_gui_widget_set_visible(ctx, nb, 0); /* widgets stay until the context goes */
        q_gui_widget_set_visible(ctx, nl, 0);
        q_gui_widget_set_visible(ctx, b, 1);
        q_gui_widget_set_visible(ctx, l, 1);
    }
}

TEST_F(GuiButton, AScreenOfManyLabelsIsMeasuredWithoutEvictingItself)
{
    /* four hundred short labels take about a third of the measure cache's
     * slots, where many would share a slot and evict each other at every
     * frame; the widgets keep their own measurements instead */
    display(800, 600);
    for (int i = 0; i < 400; i++) {
        const std::string text = "B" + std::to_string(i);
        const float x = (float)(i % 20) * 40, y = (float)(i / 20) * 28;
        if (i % 2)
            q_gui_add_button(ctx, win_id, text.c_str(), x, y, 38, 26, 0, NULL, NULL);
        else
            q_gui_add_label(ctx, win_id, text.c_str(), x, y, 38, 26, 0);
    }
    draw();
    _q_gui_text_cache_counts(NULL, NULL, 1);
    for (int frame = 0; frame < 5; frame++) draw();
    uint64_t lookups = 0, hits = 0;
    _q_gui_text_cache_counts(&lookups, &hits, 1);
    EXPECT_GE(hits, lookups * 95 / 100) << hits << " hits of " << lookups;
}

TEST_F(GuiButton, CheckboxShowsItsTickSkinsAndLabel)
{
    display(300, 100);
    int c = q_gui_add_checkbox(ctx, win_id, "Sharpen", 10, 10, 200, 20, 0, NULL, NULL);
    Q_GUI_WIDGET *w = themed(c);
    const ALLEGRO_COLOR tick = kinds_rgb(255, 255, 255), box = kinds_rgb(200, 0, 0);
    draw();
    /* the box is 20 x 20 at (10, 10); the tick's first stroke runs from
     * (14, 20) to (20, 26) */
    EXPECT_TRUE(px_is(17, 23, box));
    EXPECT_GT(count(36, 10, 36 + 56, 30, kinds_rgb(255, 255, 0), 2), 10) << "the label 6 right of the box";
    q_gui_checkbox_set_checked(ctx, c, 3);
    EXPECT_EQ(q_gui_checkbox_is_checked(ctx, c), 1);
    draw();
    EXPECT_TRUE(px_is(17, 23, tick, 40)) << px(17, 23)[0] << "," << px(17, 23)[1] << "," << px(17, 23)[2];
    EXPECT_TRUE(px_is(12, 12, box)) << "nothing in the corner";

    /* skins replace the tick; the hover skin only while enabled */
    q_gui_checkbox_set_bitmaps(ctx, c, solid(2, 2, kinds_rgb(0, 0, 255)), solid(2, 2, kinds_rgb(255, 0, 255)),
                               solid(2, 2, kinds_rgb(0, 255, 0)));
    draw();
    EXPECT_TRUE(px_is(17, 23, kinds_rgb(255, 0, 255)));
    w->state = Q_GUI_STATE_HOVER;
    draw();
    EXPECT_TRUE(px_is(17, 23, kinds_rgb(0, 255, 0)));
    q_gui_widget_set_enabled(ctx, c, 0);
    w->state = Q_GUI_STATE_HOVER;
    Q_GUI_CHECKBOX_DATA *cd = (Q_GUI_CHECKBOX_DATA *)w->data;
    draw();
    EXPECT_FALSE(count(15, 15, 25, 25, kinds_rgb(0, 255, 0), 60)) << "no hover skin while disabled";
    (void)cd;
}

TEST_F(GuiButton, ImageIsFittedStretchedOrCentred)
{
    display(200, 200);
    ALLEGRO_BITMAP *red = solid(200, 100, kinds_rgb(255, 0, 0));
    int im = q_gui_add_image(ctx, win_id, 10, 10, 100, 100, red, 0);
    themed(im);
    const ALLEGRO_COLOR R = kinds_rgb(255, 0, 0);
    struct {
        int mode;
        int top, bottom, left, right; /* the red area */
    } cases[] = {
        {0, 35, 85, 10, 110},  /* 100 x 50, 25 from the top */
        {7, 35, 85, 10, 110},  /* any other mode fits */
        {1, 10, 110, 10, 110}, /* stretched */
        {2, 10, 110, -40, 160} /* natural size, centred: 200 x 100 */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        ((Q_GUI_IMAGE_DATA *)wgt(im)->data)->mode = c.mode;
        draw();
        EXPECT_TRUE(px_is(60, c.top + 1, R));
        EXPECT_TRUE(px_is(60, c.bottom - 2, R));
        EXPECT_FALSE(px_is(60, c.top - 2, R));
        EXPECT_FALSE(px_is(60, c.bottom + 1, R));
        if (c.right < 200) {
            EXPECT_FALSE(px_is(c.right + 2, 60, R));
        }
    }
    /* no bitmap: the outline alone */
    q_gui_image_set_bitmap(ctx, im, NULL);
    draw();
    EXPECT_TRUE(px_is(60, 9, kinds_rgb(200, 0, 0)) || px_is(60, 10, kinds_rgb(200, 0, 0)));
    EXPECT_FALSE(px_is(60, 60, R));
}

TEST_F(GuiButton, KeyBindingsFireScopedFirstWithTheirModifiers)
{
    int in_dialog = 0, anywhere = 0;
    int field = q_gui_add_checkbox(ctx, win_id, "c", 0, 100, 50, 20, 0, NULL, NULL);
    int save = q_gui_add_button(ctx, win_id, "Save", 0, 0, 50, 20, 0, count_click, &anywhere);
    int ok = q_gui_add_toggle_button(ctx, win_id, "OK", 0, 40, 50, 20, 0, 0, count_click, &in_dialog);
    q_gui_button_set_key(ctx, save, ALLEGRO_KEY_ENTER, ALLEGRO_KEYMOD_CTRL);
    q_gui_button_set_key_scoped(ctx, ok, ALLEGRO_KEY_ENTER, ALLEGRO_KEYMOD_CTRL, &field, 1);

    /* focus outside the scope: the unscoped binding; Num Lock does not count */
    EXPECT_EQ(key_down(ALLEGRO_KEY_ENTER, ALLEGRO_KEYMOD_CTRL | ALLEGRO_KEYMOD_NUMLOCK), 1);
    EXPECT_EQ(anywhere, 1);
    EXPECT_EQ(in_dialog, 0);
    EXPECT_EQ(key_down(ALLEGRO_KEY_ENTER), 0) << "Ctrl is required";
    EXPECT_EQ(key_down(ALLEGRO_KEY_ENTER, ALLEGRO_KEYMOD_CTRL | ALLEGRO_KEYMOD_SHIFT), 0) << "and nothing else";
    EXPECT_EQ(anywhere, 1);

    /* focus in the scope: the scoped binding first */
    q_gui_set_focus(ctx, field);
    ctx->redraw_until = 0;
    EXPECT_EQ(key_down(ALLEGRO_KEY_ENTER, ALLEGRO_KEYMOD_CTRL), 1);
    EXPECT_EQ(in_dialog, 1);
    EXPECT_EQ(anywhere, 1);
    EXPECT_EQ(last_click, ok);
    EXPECT_EQ(q_gui_button_is_toggled(ctx, ok), 1) << "a toggle flips";
    EXPECT_DOUBLE_EQ(bd(ok)->flash_until, gui_test_time + 0.12);
    EXPECT_GE(ctx->redraw_until, gui_test_time + 0.17);

    /* hidden or disabled buttons do not listen */
    q_gui_widget_set_enabled(ctx, ok, 0);
    q_gui_widget_set_visible(ctx, save, 0);
    EXPECT_EQ(key_down(ALLEGRO_KEY_ENTER, ALLEGRO_KEYMOD_CTRL), 0);
    EXPECT_EQ(clicks, 2);
}

TEST_F(GuiButton, RightPressNeitherClicksNorTakesTheFocus)
{
    int field = q_gui_add_checkbox(ctx, win_id, "c", 0, 100, 50, 20, 0, NULL, NULL);
    int b = q_gui_add_button(ctx, win_id, "OK", 10, 10, 80, 30, 0, count_click, NULL);
    q_gui_set_focus(ctx, field);
    EXPECT_EQ(press(40, 20, 2), 1);
    EXPECT_EQ(release(40, 20, 2), 1);
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(ctx->focused, field);
    EXPECT_EQ(wgt(b)->state & Q_GUI_STATE_PRESSED, 0);
}

TEST_F(GuiButton, FocusRingNeedsRoomInsideTheButton)
{
    display(200, 100);
    const ALLEGRO_COLOR ring = kinds_rgb(0, 0, 200);
    for (float h : {30.0f, 10.0f}) {
        SCOPED_TRACE(h);
        int b = q_gui_add_button(ctx, win_id, "", 20, 20, 100, h, 0, NULL, NULL);
        Q_GUI_WIDGET *w = themed(b);
        w->theme.border_normal = w->theme.bg_normal;
        w->theme.border_thickness = h == 10 ? 6 : 1; /* a ring 12 thick in a button 10 tall */
        q_gui_set_focus(ctx, b);
        draw();
        EXPECT_EQ(px_is(70, 21, ring), h == 30);
        q_gui_widget_set_visible(ctx, b, 0);
    }
}
