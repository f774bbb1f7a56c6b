/* The adjustment panel: its slider table (ranges, value texts, read-outs and
 * writes), the build with its sections and order, the refresh from an edit
 * and the tick, and the layout and toolbar rows - on a headless GUI context
 * over the built-in font, with generated photographs opened in the develop
 * view. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <unistd.h>
#include <cstring>
#include <string>
#include <vector>

#include "develop_fixture.h"
#include "catalog/catalog.h"
#include "edit/edit_history.h"
#include "edit/edit_params.h"
#include "input/shortcut.h"
#include "model/model.h"
#include "q_gui.h"
#include "q_gui_colorwheel.h"
#include "q_gui_curve.h"
#include "selftest/selftest.h"
#include "ui/ui_adjust.h"
#include "ui/ui_browser.h"

namespace {

/* What the panel handed to the change path. */
struct Handed {
    // A whole copy taken at the moment of the hand-over, so a test can go on reading it whatever
    // becomes of the edit the pointer led to.
    EDIT_PARAMS edit;
    // The change kind as the plain number the change path gets; the tests compare it with
    // literals, for example 3 for Exposure and 1 for Temp.
    int kind;
};
// Points at the running fixture's list and is null outside a test. The apply hook is a plain
// function without a user pointer, so it can reach the fixture only through a variable at file
// scope.
std::vector<Handed> *handed = nullptr;

// Stands in for the change path once a test installs it with _ui_adjust_set_apply_hook: the change
// is recorded and the open photograph's edit stays as it was. Tests that install nothing run the
// real path into the develop view and its history.
void capture(APP_STATE *, const EDIT_PARAMS *edit, int kind)
{
    // Dereferencing here makes the copy; a call that arrives while no fixture listens is dropped.
    if (handed) handed->push_back({*edit, kind});
}

// The text beside a table slider, by row number. A missing label reads as an empty string, because
// building a std::string from a null pointer is undefined and would end the test instead of
// failing it.
std::string label_text(APP_STATE *app, int row)
{
    const char *t = q_gui_label_get_text(app->gui, ui_adjust_slider_label_widget(row));
    return t ? t : "";
}

// Adds the adjustment panel to the develop view's fixture. The panel is not built by SetUp, so a
// test can first write the settings that the build reads; it then calls build() itself.
class Adjust : public DevelopTest {
protected:
    void SetUp() override
    {
        // The base goes first because it makes the application state, the font and the window that
        // build() needs.
        DevelopTest::SetUp();
        handed = &calls;
    }
    // Undoes things in the reverse of their making: the panel's test switches, then the panel's
    // own state, and last the GUI context, font and application state that the base frees.
    void TearDown() override
    {
        // The hook and the forced copy failure live outside the fixture, so they are put back even
        // when a test stopped early at a fatal assertion.
        _ui_adjust_set_apply_hook(nullptr);
        _ui_adjust_fail_edit_copies(0);
        handed = nullptr;
        // The panel keeps its widget numbers outside the application state (ui_adjust_window takes
        // no argument), so they are dropped before the base destroys the context they belong to.
        _ui_adjust_forget();
        DevelopTest::TearDown();
    }
    /* Builds the panel with the main window as host and shows it. */
    void build()
    {
        // The font is lent to the application state only while the panel is built and shown.
        // Afterwards app->font is null again, and functions that measure text, such as
        // ui_adjust_min_width, then answer 0; a test that measures sets the font again after
        // build().
        app->font = font;
        ASSERT_EQ(ui_adjust_build(app, window), 0);
        ui_adjust_show(app, 1);
        app->font = nullptr;
    }
    std::vector<Handed> calls;
};

} // namespace

// ---- the table ----

TEST(AdjustTable, EveryRowStandsWithItsKeySectionRangeKindAndDefault)
{
    // The position in this list is the row number, and other tests use such numbers directly: 0 is
    // Temp, 5 is Exposure, 10 is Contrast, 28 is Threshold. Inserting a row anywhere but at the
    // end shifts the numbers after it and breaks those tests.
    const struct {
        const char *label, *key, *section;
        double min, max;
        // Chooses how the value is printed and how far one nudge goes: 0 kelvin, 1 signed amount,
        // 2 stops, 3 fraction, 4 plain amount, 5 percentage, 6 pixels. The next test checks the
        // texts and the steps.
        int kind;
        // The default without an open photograph. Zero can stand for a value worked out later:
        // Temp lists 0 here, yet reads as the as-shot temperature once a raw is open.
        double def;
    } rows[70] = {
        {"Temp", "temp", "basic", 1500, 15000, 0, 0},
        {"Tint", "tint", "basic", -150, 150, 1, 0},
        {"Tone contrast", "tone-contrast", "basic", -100, 100, 1, 0},
        {"Filmic white", "filmic-white", "basic", -100, 100, 1, 0},
        {"Filmic black", "filmic-black", "basic", -100, 100, 1, 0},
        {"Exposure", "exposure", "basic", -5, 5, 2, 0},
        {"Black", "black", "basic", 0, 0.5, 3, 0},
        {"Shadows", "shadows", "basic", -100, 100, 1, 0},
        {"Highlights", "highlights", "basic", -100, 100, 1, 0},
        {"Whites", "whites", "basic", -100, 100, 1, 0},
        {"Contrast", "contrast", "basic", -100, 100, 1, 0},
        {"Saturation", "saturation", "basic", -100, 100, 1, 0},
        {"Clarity", "clarity", "basic", -100, 100, 1, 0},
        {"Vibrance", "vibrance", "colour", -100, 100, 1, 0},
        {"Shadows luminance", "shadows-luminance", "colour", -100, 100, 1, 0},
        {"Midtones luminance", "midtones-luminance", "colour", -100, 100, 1, 0},
        {"Highlights luminance", "highlights-luminance", "colour", -100, 100, 1, 0},
        {"Global luminance", "global-luminance", "colour", -100, 100, 1, 0},
        {"Balance", "grade-balance", "colour", -100, 100, 1, 0},
        {"Blending", "grade-blending", "colour", -100, 100, 1, 0},
        {"Red from green", "mixer-red-green", "mixer", -100, 100, 5, 0},
        {"Red from blue", "mixer-red-blue", "mixer", -100, 100, 5, 0},
        {"Green from red", "mixer-green-red", "mixer", -100, 100, 5, 0},
        {"Green from blue", "mixer-green-blue", "mixer", -100, 100, 5, 0},
        {"Blue from red", "mixer-blue-red", "mixer", -100, 100, 5, 0},
        {"Blue from green", "mixer-blue-green", "mixer", -100, 100, 5, 0},
        {"Sharpen", "sharpen", "detail", 0, 300, 5, 0},
        {"Radius", "sharpen-radius", "detail", (double)0.3f, 5, 6, 1.0},
        {"Threshold", "sharpen-threshold", "detail", 0, 1, 3, 0},
        {"Smooth", "smooth", "detail", 0, 100, 4, 0},
        {"Smooth radius", "smooth-radius", "detail", 0.5, 12, 6, 2.0},
        {"Luminance NR", "noise-luminance", "detail", 0, 100, 4, 0},
        {"Colour NR", "noise-colour", "detail", 0, 100, 4, 0},
        {"Hot pixels", "noise-hot-pixels", "detail", 0, 100, 4, 0},
        {"Banding", "noise-banding", "detail", 0, 100, 4, 0},
        {"Layer 1 px", "wavelet-gain-1", "wavelets", 0, 400, 5, 0},
        {"Layer 2 px", "wavelet-gain-2", "wavelets", 0, 400, 5, 0},
        {"Layer 4 px", "wavelet-gain-4", "wavelets", 0, 400, 5, 0},
        {"Layer 8 px", "wavelet-gain-8", "wavelets", 0, 400, 5, 0},
        {"Layer 16 px", "wavelet-gain-16", "wavelets", 0, 400, 5, 0},
        {"Layer 32 px", "wavelet-gain-32", "wavelets", 0, 400, 5, 0},
        {"Denoise 1 px", "wavelet-denoise-1", "wavelets", 0, 100, 4, 0},
        {"Denoise 2 px", "wavelet-denoise-2", "wavelets", 0, 100, 4, 0},
        {"Denoise 4 px", "wavelet-denoise-4", "wavelets", 0, 100, 4, 0},
        {"Denoise 8 px", "wavelet-denoise-8", "wavelets", 0, 100, 4, 0},
        {"Denoise 16 px", "wavelet-denoise-16", "wavelets", 0, 100, 4, 0},
        {"Denoise 32 px", "wavelet-denoise-32", "wavelets", 0, 100, 4, 0},
        {"Gradient", "stretch-gradient", "stretch", 0, 3, 4, 0},
        {"Stretch", "stretch", "stretch", 0, 100, 4, 0},
        {"Black red", "stretch-black-red", "stretch", 0, 0.5, 3, 0},
        {"Black green", "stretch-black-green", "stretch", 0, 0.5, 3, 0},
        {"Black blue", "stretch-black-blue", "stretch", 0, 0.5, 3, 0},
        {"Distortion", "distortion", "optics", -100, 100, 1, 0},
        {"Falloff", "falloff", "optics", -100, 100, 1, 0},
        {"CA red", "ca-red", "optics", -100, 100, 1, 0},
        {"CA blue", "ca-blue", "optics", -100, 100, 1, 0},
        {"-8 EV", "toneeq-8", "toneeq", -2, 2, 2, 0},
        {"-7 EV", "toneeq-7", "toneeq", -2, 2, 2, 0},
        {"-6 EV", "toneeq-6", "toneeq", -2, 2, 2, 0},
        {"-5 EV", "toneeq-5", "toneeq", -2, 2, 2, 0},
        {"-4 EV", "toneeq-4", "toneeq", -2, 2, 2, 0},
        {"-3 EV", "toneeq-3", "toneeq", -2, 2, 2, 0},
        {"-2 EV", "toneeq-2", "toneeq", -2, 2, 2, 0},
        {"-1 EV", "toneeq-1", "toneeq", -2, 2, 2, 0},
        {"0 EV, white", "toneeq-0", "toneeq", -2, 2, 2, 0},
        {"Purple fringe", "fringe-purple", "optics", 0, 100, 4, 0},
        {"Green fringe", "fringe-green", "optics", 0, 100, 4, 0},
        {"Fringe core", "fringe-core", "optics", 0, 100, 4, 0},
        {"Vertical tilt", "tilt-vertical", "optics", -200, 200, 1, 0},
        {"Horizontal tilt", "tilt-horizontal", "optics", -200, 200, 1, 0},
    };
    // Fatal on purpose: the loop below indexes both tables with the same number, so with another
    // count the remaining messages would only be noise.
    ASSERT_EQ(ui_adjust_slider_count(), 70);
    for (int i = 0; i < 70; i++) {
        // No row has -1 as a limit or default, so a call that returned 1 without filling its
        // outputs would be noticed.
        double lo = -1, hi = -1, def = -1;
        ASSERT_EQ(ui_adjust_slider_range(i, &lo, &hi, &def), 1) << i;
        EXPECT_STREQ(ui_adjust_slider_label(i), rows[i].label) << i;
        EXPECT_STREQ(ui_adjust_slider_key(i), rows[i].key) << i;
        // Looking up a key has to lead back to the same row, which also shows that no earlier row
        // carries the same key.
        EXPECT_EQ(ui_adjust_slider_find(rows[i].key), i) << rows[i].key;
        // Compared exactly, which is why the Radius row spells its minimum as (double)0.3f: 0.3f
        // widened to double is about 0.3000000119, not 0.3.
        EXPECT_EQ(lo, rows[i].min) << rows[i].key;
        EXPECT_EQ(hi, rows[i].max) << rows[i].key;
        EXPECT_EQ(ui_adjust_slider_kind(i), rows[i].kind) << rows[i].key;
        EXPECT_NEAR(def, rows[i].def, 1e-6) << rows[i].key;
    }
    // One below the first row and one past the last. Kind 7 is the answer for no row, one more
    // than the largest real kind, and the range call has to accept null outputs as well.
    for (int bad : {-1, 70}) {
        EXPECT_EQ(ui_adjust_slider_label(bad), nullptr);
        EXPECT_EQ(ui_adjust_slider_key(bad), nullptr);
        EXPECT_EQ(ui_adjust_slider_kind(bad), 7);
        EXPECT_EQ(ui_adjust_slider_range(bad, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(ui_adjust_slider_widget(bad), -1);
    }
    EXPECT_EQ(ui_adjust_slider_find("Exposure"), -1); /* keys are matched exactly */
    EXPECT_EQ(ui_adjust_slider_widget(5), -1);         /* nothing built */
}

// Checks value texts by kind, then the name and default step of each kind. The two belong together
// because the same kind number drives both.
TEST(AdjustTable, ValuesPrintAsTheirKindAndStepsHaveNamesAndDefaults)
{
    // The odd cases are the point here. Pixels at 0 or below print "off", a kind outside 0 to 6
    // falls back to a plain whole number, and 2.5 without a known kind prints "2", as printf
    // rounds an exact half to the even neighbour.
    const struct {
        double value;
        int kind;
        const char *text;
    } cases[] = {
        {6504.4, 0, "6504 K"},   {-20, 1, "-20"},         {0, 1, "+0"},        {0.5, 2, "+0.50 EV"},
        {-1.0 / 3, 2, "-0.33 EV"}, {0.125, 3, "0.125"},   {25, 4, "25"},       {150, 5, "150%"},
        {1.26, 6, "1.3 px"},     {0, 6, "off"},           {-1, 6, "off"},      {3, 9, "3"},
        {2.5, -1, "2"},
    };
    for (const auto &c : cases) {
        // The call is given no length, so the caller has to provide the size the header names.
        char out[ADJUST_VALUE_SIZE];
        ui_adjust_format_value(c.value, c.kind, out);
        EXPECT_STREQ(out, c.text) << c.value << " kind " << c.kind;
    }
    const char *names[] = {"Temperature, in kelvin", "Signed amounts", "Stops", "Fractions",
                           "Plain amounts", "Percentages", "Pixels"};
    // Indexed by kind, like the names above. A stop is split in three, so three nudges of Exposure
    // make one full stop, from +0.00 to +1.00 EV.
    const double steps[] = {50, 1, 1.0 / 3, 0.01, 1, 1, 1};
    for (int k = 0; k < 7; k++) {
        EXPECT_STREQ(ui_adjust_step_kind_name(k), names[k]);
        EXPECT_DOUBLE_EQ(ui_adjust_step_default(k), steps[k]);
    }
    EXPECT_EQ(ui_adjust_step_kind_name(7), nullptr);
    EXPECT_EQ(ui_adjust_step_default(7), 0.0);
}

// Reads rows from a hand-filled edit with no photograph open, so the fallbacks for stored zeros
// show as well as the plain conversions.
TEST(AdjustTable, ReadOutsOfStoredValues)
{
    // On the heap because an edit is large, about 90 KB. The parentheses value-initialise it, so
    // the fields not set below do not hold leftovers.
    EDIT_PARAMS *e = new EDIT_PARAMS();
    const int black = ui_adjust_slider_find("black"), shadows = ui_adjust_slider_find("shadows"),
              highlights = ui_adjust_slider_find("highlights"), nr = ui_adjust_slider_find("noise-luminance"),
              cnr = ui_adjust_slider_find("noise-colour"), radius = ui_adjust_slider_find("sharpen-radius"),
              smooth = ui_adjust_slider_find("smooth-radius"), temp = ui_adjust_slider_find("temp"),
              eq8 = ui_adjust_slider_find("toneeq-0"), mix = ui_adjust_slider_find("mixer-blue-green");
    // The Black slider is not linear: the stored number is twice the square of the shown one. Here
    // 0.125 / 2 = 0.0625, whose root is the 0.25 expected below; at the top end 0.5 is stored for
    // 0.5.
    e->black_point = 0.125f;
    // Shadows is one signed slider over two stored amounts, shown as fill_light minus
    // shadow_darken: 10 - 30 = -20. Highlights does the same with boost minus recovery: 5 - 2 = 3.
    e->fill_light = 10;
    e->shadow_darken = 30;
    e->highlight_boost = 5;
    e->highlight_recovery = 2;
    // A negative amount means switched off and reads as 0. A stored 0 is different: it stands for
    // the automatic amount, which a raw photograph shows as 25.
    e->noise_luminance = -1;
    e->noise_chroma = 40;
    e->sharpen_radius = 2.5f;
    e->temperature = 4200;
    // The nine bands run from -8 EV at index 0 to 0 EV at index 8, so the key toneeq-0 belongs to
    // the last element, not the first.
    e->toneeq[8] = 1.5f;
    // The six mixer values are stored in the order of their rows, which makes index 5 the last
    // one, Blue from green.
    e->mixer[5] = -30;
    EXPECT_NEAR(ui_adjust_row_value(e, black), 0.25, 1e-7);
    EXPECT_NEAR(ui_adjust_row_value(e, shadows), -20, 1e-9);
    EXPECT_NEAR(ui_adjust_row_value(e, highlights), 3, 1e-9);
    EXPECT_EQ(ui_adjust_row_value(e, nr), 0.0);
    EXPECT_EQ(ui_adjust_row_value(e, cnr), 40.0);
    EXPECT_NEAR(ui_adjust_row_value(e, radius), 2.5, 1e-7);
    // The field was left at 0, which for a radius means not set, so the row shows its default of
    // 2.0 pixels.
    EXPECT_EQ(ui_adjust_row_value(e, smooth), 2.0);
    EXPECT_EQ(ui_adjust_row_value(e, temp), 4200.0);
    EXPECT_EQ(ui_adjust_row_value(e, eq8), 1.5);
    EXPECT_EQ(ui_adjust_row_value(e, mix), -30.0);
    /* without a photograph an as-shot temperature cannot be worked out */
    e->temperature = 0;
    // The fallback is the middle of the slider's range: (1500 + 15000) / 2 = 8250.
    EXPECT_EQ(ui_adjust_row_value(e, temp), 8250.0);
    e->black_point = 0;
    EXPECT_EQ(ui_adjust_row_value(e, black), 0.0);
    EXPECT_EQ(ui_adjust_row_value(nullptr, black), 0.0);
    delete e;
}

// A reset returns 1 only when it changed a field. The second call on Shadows finds both of its
// fields at their defaults already and returns 0, and so does a row number past the end.
TEST(AdjustTable, ResetPutsARowsFieldsBack)
{
    EDIT_PARAMS *e = new EDIT_PARAMS();
    const int shadows = ui_adjust_slider_find("shadows"), exposure = ui_adjust_slider_find("exposure");
    // Only one of the two Shadows fields is off its default, which is enough for the row to count
    // as changed.
    e->fill_light = 0;
    e->shadow_darken = 12;
    e->exposure = 1;
    e->contrast = 7;
    EXPECT_EQ(ui_adjust_reset_row(e, shadows), 1);
    EXPECT_EQ(e->shadow_darken, 0.0f);
    EXPECT_EQ(ui_adjust_reset_row(e, shadows), 0);
    EXPECT_EQ(ui_adjust_reset_row(e, exposure), 1);
    EXPECT_EQ(e->exposure, 0.0f);
    EXPECT_EQ(e->contrast, 7.0f); /* other rows untouched */
    EXPECT_EQ(ui_adjust_reset_row(e, 70), 0);
    delete e;
}

// ---- sections ----

TEST(AdjustSections, OrderIsParsedAndFormattedByKey)
{
    // Known keys come first in the order written, repeats and unknown or empty parts are dropped,
    // and the sections not named follow in table order until the capacity is reached. For
    // "info,basic,info,xyz" that gives 9, 0, then 1 to 8 and 10 to 14; with 4 places
    // "history,,toneeq" gives 12, 11, 0, 1.
    const struct {
        const char *text;
        int capacity;
        std::vector<int> order;
    } cases[] = {
        {"info,basic,info,xyz", 15, {9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14}},
        {"", 15, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
        {nullptr, 15, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
        {"stretch,Basic,basi,basics", 3, {14, 0, 1}},
        {"history,,toneeq", 4, {12, 11, 0, 1}},
    };
    for (const auto &c : cases) {
        int out[15];
        const int n = ui_adjust_parse_section_order(c.text, out, c.capacity);
        // Comparing whole vectors checks the returned count along with the contents. The null text
        // is replaced in the message, as a null char pointer must not be streamed.
        EXPECT_EQ(std::vector<int>(out, out + n), c.order) << (c.text ? c.text : "(null)");
    }
    int out[1];
    // With nowhere to write, be it a null array or a capacity of 0, the count is 0 and the array
    // is not touched.
    EXPECT_EQ(ui_adjust_parse_section_order("info", nullptr, 15), 0);
    EXPECT_EQ(ui_adjust_parse_section_order("info", out, 0), 0);

    char buf[64];
    // 20 is no section; it is left out together with its comma, so the text ends cleanly after
    // "basic".
    const int idx[] = {9, 0, 20};
    ui_adjust_format_section_order(idx, 3, buf, sizeof buf);
    EXPECT_STREQ(buf, "info,basic");
    // Eight bytes hold seven characters and the terminator, so "info,basic" is cut to "info,ba".
    // The text stays terminated even when a key is cut in the middle.
    char small[8];
    ui_adjust_format_section_order(idx, 3, small, sizeof small);
    EXPECT_STREQ(small, "info,ba");
    ui_adjust_format_section_order(nullptr, 3, buf, sizeof buf);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(ui_adjust_section_count(), 15);
    EXPECT_STREQ(ui_adjust_section_name(11), "Tone equaliser");
    EXPECT_STREQ(ui_adjust_section_key(11), "toneeq");
    EXPECT_EQ(ui_adjust_section_name(15), nullptr);
    EXPECT_EQ(ui_adjust_section_key(-1), nullptr);
}

// Runs the build with a settings order that has a repeat and an unknown key, one hidden section
// and two open ones, then reads the result back from the widgets themselves.
TEST_F(Adjust, BuildMakesEverySectionOnceInTheSettingsOrder)
{
    EXPECT_EQ(ui_adjust_window(), -1);
    EXPECT_EQ(ui_adjust_toolbar_button(0), -1);
    // All three settings have to be in place before build(), which reads them. The bits of
    // panel_hidden and panel_sections follow the section number, not the place in this order: bit
    // 3 is Mixer, bit 0 Basic and bit 9 Info.
    snprintf(app->settings.panel_order, sizeof app->settings.panel_order, "%s", "info,basic,info,xyz");
    app->settings.panel_hidden = 1 << 3;
    app->settings.panel_sections = 1 | (1 << 9);
    build();
    const int win = ui_adjust_window();
    ASSERT_GE(win, 0);
    EXPECT_TRUE(q_gui_window_is_open(app->gui, win));
    EXPECT_EQ(q_gui_window_get_flags(app->gui, win), 0x8D0);
    EXPECT_EQ(q_gui_window_get_zorder(app->gui, win), Q_GUI_ZORDER_FIXED);
    EXPECT_EQ(ui_adjust_open_sections(), 1 | (1 << 9));

    /* every section's header, by title, top to bottom in the settings' order;
     * Mixer's header hidden */
    ui_adjust_layout(app, 0, 0, 300, 800);
    // Height first, title second, so that a plain sort of the pairs gives the headers from top to
    // bottom.
    std::vector<std::pair<float, std::string>> headers;
    int mixer_header = -1;
    Q_GUI_WINDOW *w = q_gui_get_window(app->gui, win);
    ASSERT_NE(w, nullptr);
    for (LIST_NODE *n = w->widgets->start; n; n = n->next) {
        Q_GUI_WIDGET *wd = static_cast<Q_GUI_WIDGET *>(n->ptr);
        const char *label = q_gui_button_get_label(app->gui, wd->id);
        // Section headers are recognised by their label alone: a plus sign when closed or a minus
        // sign when open, then a space. Widgets without a button label give null and are skipped
        // before the label is looked into.
        if (!label || (label[0] != '+' && label[0] != '-') || label[1] != ' ') continue;
        // Noted before the visibility check, since the hidden header is exactly the one that must
        // exist and yet not reach the list.
        if (std::string(label + 2) == "Mixer") mixer_header = wd->id;
        if (wd->visible) headers.push_back({wd->y, label});
    }
    std::sort(headers.begin(), headers.end());
    std::vector<std::string> names;
    for (auto &h : headers) names.push_back(h.second);
    EXPECT_EQ(names, (std::vector<std::string>{"- Info", "- Basic", "+ Curve", "+ Colour", "+ Detail", "+ Optics",
                                               "+ Local", "+ Regions", "+ Presets", "+ Plugins", "+ Tone equaliser",
                                               "+ History", "+ Wavelets", "+ Stretch"}));
    ASSERT_GE(mixer_header, 0);
    EXPECT_FALSE(q_gui_widget_is_visible(app->gui, mixer_header));

    /* the toolbar buttons live in the main window, the Basic row in the panel */
    const char *toolbar[] = {"Turn L", "Turn R", "Mirror", "Flip", "Crop", "Before", "Compare", "Fit", "1:1",
                             "Detach"};
    for (int i = 0; i < 10; i++) {
        EXPECT_STREQ(q_gui_button_get_label(app->gui, ui_adjust_toolbar_button(i)), toolbar[i]);
        EXPECT_TRUE(q_gui_get_widget(app->gui, ui_adjust_toolbar_button(i)));
    }
    EXPECT_STREQ(q_gui_button_get_label(app->gui, ui_adjust_reset_button()), "Reset");
    EXPECT_STREQ(q_gui_button_get_label(app->gui, ui_adjust_pick_white_button()), "Pick white");
    EXPECT_EQ(ui_adjust_toolbar_button(10), -1);
    EXPECT_EQ(ui_adjust_region_widget(16), -1);
    // The plug-in widget numbers are not continuous: 5 is no widget, while 25 below is one.
    EXPECT_EQ(ui_adjust_plugin_widget(5), -1);
    EXPECT_GE(ui_adjust_region_widget(15), 0);
    EXPECT_GE(ui_adjust_plugin_widget(25), 0);

    /* with no usable plug-in the combo holds only "No plugins" */
    const int plugins = ui_adjust_plugin_widget(0);
    ASSERT_EQ(q_gui_combobox_get_count(app->gui, plugins), 1);
    EXPECT_STREQ(q_gui_combobox_get_item_text(app->gui, plugins, 0), "No plugins");

    /* the slider tooltips end in the nudge help */
    Q_GUI_WIDGET *exposure = q_gui_get_widget(app->gui, ui_adjust_slider_widget(5));
    ASSERT_NE(exposure, nullptr);
    ASSERT_NE(exposure->tooltip, nullptr);
    EXPECT_EQ(std::string(exposure->tooltip),
              "Brightness of the whole photograph, in stops. One stop doubles the light.\n\nDouble click to put it "
              "back. Arrow keys and the wheel nudge it; how far is in View > Settings.");
}

// The panel exists once per process, so a second build logs a message and returns -1; the window
// and slider numbers of the first build have to stay valid.
TEST_F(Adjust, ASecondBuildIsRefusedAndChangesNothing)
{
    build();
    const int win = ui_adjust_window(), exposure = ui_adjust_slider_widget(5);
    // Created just before the call whose message it is to catch.
    LogCapture log;
    EXPECT_EQ(ui_adjust_build(app, window), -1);
    EXPECT_TRUE(log.has_message("ui_adjust_build called twice"));
    EXPECT_EQ(ui_adjust_window(), win);
    EXPECT_EQ(ui_adjust_slider_widget(5), exposure);
}

TEST_F(Adjust, ABuildWithoutAContextFails)
{
    // Kept aside and put back at the end, because the teardown closes the view and destroys the
    // context through app->gui.
    Q_GUI_CTX *ctx = app->gui;
    app->gui = nullptr;
    LogCapture log;
    EXPECT_EQ(ui_adjust_build(app, window), -1);
    EXPECT_TRUE(log.has_message("cannot build the adjustment panel without a GUI context"));
    EXPECT_EQ(ui_adjust_window(), -1);
    app->gui = ctx;
}

TEST_F(Adjust, SettingsStepsReachTheSliders)
{
    // The steps are indexed by kind, not by row, and are set before build(), which hands them to
    // the sliders. A value that is not positive counts as unset, so stops fall back to a third and
    // the untouched fractions to 0.01.
    app->settings.slider_steps[0] = 100; /* kelvin */
    app->settings.slider_steps[2] = -5;  /* stops: the default third */
    build();
    EXPECT_DOUBLE_EQ(q_gui_slider_get_increment(app->gui, ui_adjust_slider_widget(0)), 100);
    EXPECT_DOUBLE_EQ(q_gui_slider_get_increment(app->gui, ui_adjust_slider_widget(5)), 1.0 / 3);
    EXPECT_DOUBLE_EQ(q_gui_slider_get_increment(app->gui, ui_adjust_slider_widget(28)), 0.01);
    EXPECT_DOUBLE_EQ(q_gui_slider_get_increment(app->gui, ui_adjust_levels_slider(2)), 0.01);
}

/* A region's rows step by their own unit: Exposure by the stops step
 * (or the settings' one), the shares of 0..1 by a hundredth, the signed
 * amounts by one. */
TEST_F(Adjust, RegionSlidersStepByTheirOwnUnit)
{
    // The number in the second field selects a region widget, as the labels beside the cases tell.
    // Only the stops step is varied, to show that it reaches Exposure, while the other rows keep
    // the step of their own unit.
    const struct {
        double stops;
        int widget; /* ui_adjust_region_widget */
        double want;
    } cases[] = {
        {0, 3, 0.01},      /* Soft edge, a share */
        {0, 4, 1.0 / 3},   /* Exposure */
        {0.5, 4, 0.5},     /* Exposure with the settings' stops step */
        {0, 5, 1},         /* Contrast */
        {0, 8, 1},         /* Highlights */
    };
    for (const auto &c : cases) {
        // A build is refused while a panel exists, so the one of the previous case has to be
        // forgotten before the next step setting can take effect.
        _ui_adjust_forget();
        app->settings.slider_steps[SLIDER_STOPS] = c.stops;
        build();
        EXPECT_DOUBLE_EQ(q_gui_slider_get_increment(app->gui, ui_adjust_region_widget(c.widget)), c.want)
            << "widget " << c.widget << ", stops step " << c.stops;
    }
}

TEST_F(Adjust, OpeningSectionsFollowsTheMaskAndTheSettings)
{
    build();
    // Setting the mask replaces the open sections and writes the same bits to the settings. Bit 4
    // is Detail and bit 12 is History.
    ui_adjust_set_open_sections(app, (1 << 4) | (1 << 12));
    EXPECT_EQ(ui_adjust_open_sections(), (1 << 4) | (1 << 12));
    EXPECT_EQ(app->settings.panel_sections, (1 << 4) | (1 << 12));
    // Opening a section by its number closes the others, hence a mask of only 1 << 2 and not the
    // three bits together. Section 15 does not exist, so the next call returns 0 and leaves the
    // mask alone.
    EXPECT_EQ(ui_adjust_open_section(app, 2), 1);
    EXPECT_EQ(ui_adjust_open_sections(), 1 << 2);
    EXPECT_EQ(ui_adjust_open_section(app, 15), 0);
    EXPECT_EQ(ui_adjust_open_sections(), 1 << 2);
}

// ---- read-outs and writes on an open photograph ----

TEST_F(Adjust, WritesStoreWhatEachRowKeepsAndHandTheRowsChangeKind)
{
    build();
    ASSERT_EQ(ui_develop_open(app, dng("a.dng").c_str()), 0) << ui_develop_title();
    ASSERT_NE(ui_develop_edit(), nullptr);
    // From here on changes end in capture, so the open edit stays as it was opened and each case
    // starts from the same values.
    _ui_adjust_set_apply_hook(capture);
    const struct {
        const char *key;
        // Starting amounts for the two Shadows fields, used by the Shadows cases alone. They check
        // that a write clears the opposite field: from fill 30, setting -20 leaves fill 0 and
        // darken 20.
        float start_fill, start_darken;
        double value;
        int kind;
        // The stored fields to look at, as pointers to members. The second is null for a row that
        // keeps a single field and is then skipped.
        float EDIT_PARAMS::*field[2];
        // What the fields hold afterwards, not what the slider shows. Black at 0.25 stores 2 x
        // 0.25 x 0.25 = 0.125, and Luminance NR at 0 stores -1, because a stored 0 would bring
        // back the automatic amount.
        float stored[2];
        double reads;
        const char *label;
    } cases[] = {
        {"black", 0, 0, 0.25, 4, {&EDIT_PARAMS::black_point, nullptr}, {0.125f, 0}, 0.25, "Black 0.250"},
        {"shadows", 30, 0, -20, 5, {&EDIT_PARAMS::fill_light, &EDIT_PARAMS::shadow_darken}, {0, 20}, -20,
         "Shadows -20"},
        {"shadows", 0, 15, 0, 5, {&EDIT_PARAMS::fill_light, &EDIT_PARAMS::shadow_darken}, {0, 0}, 0, "Shadows +0"},
        {"highlights", 0, 0, 40, 6, {&EDIT_PARAMS::highlight_boost, &EDIT_PARAMS::highlight_recovery}, {40, 0}, 40,
         "Highlights +40"},
        {"highlights", 0, 0, -12, 6, {&EDIT_PARAMS::highlight_boost, &EDIT_PARAMS::highlight_recovery}, {0, 12}, -12,
         "Highlights -12"},
        {"noise-luminance", 0, 0, 0, 12, {&EDIT_PARAMS::noise_luminance, nullptr}, {-1, 0}, 0, "Luminance NR 0"},
        {"noise-colour", 0, 0, 60, 12, {&EDIT_PARAMS::noise_chroma, nullptr}, {60, 0}, 60, "Colour NR 60"},
        {"exposure", 0, 0, 0.5, 3, {&EDIT_PARAMS::exposure, nullptr}, {0.5f, 0}, 0.5, "Exposure +0.50 EV"},
        {"smooth-radius", 0, 0, 4.5, 18, {&EDIT_PARAMS::smooth_radius, nullptr}, {4.5f, 0}, 4.5,
         "Smooth radius 4.5 px"},
        {"tilt-horizontal", 0, 0, -150, 32, {&EDIT_PARAMS::perspective_horizontal, nullptr}, {-150, 0}, -150,
         "Horizontal tilt -150"},
    };
    for (const auto &c : cases) {
        const int row = ui_adjust_slider_find(c.key);
        EDIT_PARAMS *copy = new EDIT_PARAMS(*ui_develop_edit());
        if (std::string(c.key) == "shadows") {
            copy->fill_light = c.start_fill;
            copy->shadow_darken = c.start_darken;
        }
        calls.clear();
        ui_adjust_set_row_value(app, copy, row, c.value);
        // Fatal, because the lines below read calls[0]; the exact count also shows that one write
        // hands over one change.
        ASSERT_EQ(calls.size(), 1u) << c.key;
        EXPECT_EQ(calls[0].kind, c.kind) << c.key;
        for (int k = 0; k < 2; k++) {
            if (!c.field[k]) continue;
            EXPECT_EQ(calls[0].edit.*(c.field[k]), c.stored[k]) << c.key << " field " << k;
        }
        // The round trip: reading the stored fields has to give the value that was written.
        EXPECT_NEAR(ui_adjust_row_value(&calls[0].edit, row), c.reads, 1e-6) << c.key;
        // The write sets the label itself; no refresh has run at this point.
        EXPECT_EQ(label_text(app, row), c.label) << c.key;
        delete copy;
    }
    /* the slider callback copies the open edit whole and returns while the
     * panel refreshes */
    calls.clear();
    ui_adjust_slider_changed(ui_adjust_slider_widget(5), 1.25, app);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].edit.exposure, 1.25f);
    EXPECT_EQ(calls[0].kind, 3);
    ui_adjust_slider_changed(ui_adjust_slider_label_widget(5), 1.25, app); /* not a table slider */
    ui_adjust_slider_changed(ui_adjust_slider_widget(5), 1.25, nullptr);
    // Still the one call from above: a widget that is not a table slider and a missing application
    // state are both ignored.
    EXPECT_EQ(calls.size(), 1u);
}

// A freshly opened raw has zeros stored where the camera's white and the automatic amounts apply,
// and the rows show the numbers these zeros stand for.
TEST_F(Adjust, ARawReadsItsAsShotTemperatureAndTheAutomaticNoiseAmount)
{
    build();
    ASSERT_EQ(ui_develop_open(app, dng("a.dng").c_str()), 0) << ui_develop_title();
    const EDIT_PARAMS *e = ui_develop_edit();
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(ui_develop_has_camera_matrix());
    float t = 0, tint = 0;
    ASSERT_EQ(ui_develop_as_shot_white(&t, &tint), 0);
    // Keeps the as-shot value inside the slider's range, whose lower end is 1500, so that the
    // comparison below is not one of a clamped number.
    ASSERT_GT(t, 1500);
    EXPECT_NEAR(ui_adjust_row_value(e, 0), t, 1e-3);
    // 8250 is the fallback used when no white can be worked out; reading it here would mean that
    // the photograph was not consulted.
    EXPECT_NE(ui_adjust_row_value(e, 0), 8250.0);
    EXPECT_EQ(ui_adjust_row_value(e, ui_adjust_slider_find("noise-luminance")), 25.0);
    EXPECT_EQ(ui_adjust_row_value(e, ui_adjust_slider_find("noise-colour")), 25.0);
    EXPECT_EQ(ui_adjust_row_value(e, ui_adjust_slider_find("sharpen-radius")), 1.0);
    EXPECT_EQ(ui_adjust_row_value(e, ui_adjust_slider_find("smooth-radius")), 2.0);
    ui_adjust_refresh(app);
    char expect[64];
    // Built from the measured temperature with the same rounding to whole kelvin, as the number
    // depends on the generated file.
    snprintf(expect, sizeof expect, "Temp %.0f K", t);
    EXPECT_EQ(label_text(app, 0), expect);
    EXPECT_EQ(label_text(app, ui_adjust_slider_find("noise-luminance")), "Luminance NR 25");
    EXPECT_EQ(label_text(app, ui_adjust_slider_find("sharpen-radius")), "Radius 1.0 px");
}

// The counterpart of the raw test: a PNG has no camera matrix, so kelvin would have no meaning and
// the label says "relative". The automatic noise amount is also 0 here instead of 25.
TEST_F(Adjust, AnImageWithoutACameraMatrixReadsRelativeTemperatureAndNoNoiseReduction)
{
    build();
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *bmp = al_create_bitmap(48, 32);
    ASSERT_NE(bmp, nullptr);
    // Allegro clears and draws into the current target bitmap, so the new bitmap has to become the
    // target before it is filled.
    al_set_target_bitmap(bmp);
    al_clear_to_color(al_map_rgb(120, 90, 60));
    const std::string path = dir + "/plain.png";
    ASSERT_TRUE(al_save_bitmap(path.c_str(), bmp));
    al_destroy_bitmap(bmp);
    ASSERT_EQ(ui_develop_open(app, path.c_str()), 0) << ui_develop_title();
    const EDIT_PARAMS *e = ui_develop_edit();
    ASSERT_NE(e, nullptr);
    ASSERT_FALSE(ui_develop_has_camera_matrix());
    EXPECT_EQ(ui_adjust_row_value(e, ui_adjust_slider_find("noise-luminance")), 0.0);
    float t = 0, tint = 0;
    // Accepts either source of the value: the white the develop view reports, or the middle of the
    // range when it has none.
    const double as_shot = ui_develop_as_shot_white(&t, &tint) == 0 && t > 0 ? t : 8250.0;
    EXPECT_NEAR(ui_adjust_row_value(e, 0), as_shot, 1e-3);
    ui_adjust_refresh(app);
    EXPECT_EQ(label_text(app, 0), "Temp relative");
    EXPECT_EQ(label_text(app, ui_adjust_slider_find("noise-luminance")), "Luminance NR 0");
}

// ---- nudges ----

TEST_F(Adjust, NudgesSayWhatTheyDidOrWhyNot)
{
    build();
    // Without an open photograph there is nothing to change, and the status line says so; the
    // panel itself is already built.
    ui_adjust_nudge_row(app, 5, 1);
    EXPECT_STREQ(app->status, "open a photograph first");
    ASSERT_EQ(ui_develop_open(app, dng("a.dng").c_str()), 0) << ui_develop_title();
    _ui_adjust_set_apply_hook(capture);

    const int filmic_white = ui_adjust_slider_find("filmic-white");
    ui_adjust_nudge_row(app, filmic_white, 1); /* the default tone mapper is the base curve */
    // The refusal goes to two places, the status line and the notice of the develop view, and no
    // change is handed on.
    EXPECT_STREQ(app->status, "Filmic white is not used by this tone mapper");
    EXPECT_STREQ(ui_develop_current_notice(), "Filmic white is not used by this tone mapper");
    EXPECT_TRUE(calls.empty());

    // A nudge of Temp moves by the kelvin step from the settings when it is positive and by the
    // default 50 otherwise, so both 0 and -3 move it by 50.
    const struct {
        double kelvin_step;
        float moved;
    } steps[] = {{100, 100}, {0, 50}, {-3, 50}};
    for (const auto &s : steps) {
        app->settings.slider_steps[0] = s.kelvin_step;
        calls.clear();
        ui_adjust_nudge_row(app, 0, -1);
        ASSERT_EQ(calls.size(), 1u) << s.kelvin_step;
        // The open edit is read after the nudge and still holds the old temperature, because the
        // hook keeps the change from being applied. The difference is therefore exactly one step
        // down.
        EXPECT_NEAR(calls[0].edit.temperature, ui_adjust_row_value(ui_develop_edit(), 0) - s.moved, 1e-2)
            << s.kelvin_step;
        EXPECT_EQ(calls[0].kind, 1);
    }
    /* the slider follows the nudge without writing back */
    EXPECT_NEAR(q_gui_slider_get_value(app->gui, ui_adjust_slider_widget(0)), calls[0].edit.temperature, 1e-2);
    EXPECT_EQ(calls.size(), 1u);

    /* at the end of its range a row stays and still reports its value */
    calls.clear();
    const int gradient = ui_adjust_slider_find("stretch-gradient");
    ui_adjust_nudge_row(app, gradient, -1);
    EXPECT_TRUE(calls.empty());
    EXPECT_STREQ(app->status, "Gradient 0");
}

// ---- refresh ----

TEST_F(Adjust, RefreshSetsEveryWidgetFromTheEdit)
{
    build();
    ASSERT_EQ(ui_develop_open(app, dng("a.dng").c_str()), 0) << ui_develop_title();
    // Writes straight into the open edit, past the change path, so that nothing but the refresh
    // can have carried the values to the widgets.
    EDIT_PARAMS *e = const_cast<EDIT_PARAMS *>(ui_develop_edit());
    e->exposure = 1.5f;
    // Not one of the mappers used elsewhere in these tests; the combo shows it as the base curve.
    e->tone_mapper = 7;
    e->highlight_mode = 2;
    // Shown as 0.100, because half of 0.02 is 0.01 and its root is 0.1.
    e->black_point = 0.02f;
    // One point does not make a curve, so this channel has to show the straight line from (0, 0)
    // to (1, 1). Channel 0 gets three points and is shown as stored.
    e->curves[1].count = 1;
    e->curves[1].x[0] = 0.5f;
    e->curves[1].y[0] = 0.8f;
    e->curves[0].count = 3;
    e->curves[0].x[1] = 0.5f;
    e->curves[0].y[1] = 0.6f;
    e->curves[0].x[2] = 1;
    e->curves[0].y[2] = 1;
    // Divided by 100 this is the point (3, 4) at distance 5 from the centre. It lies outside the
    // unit disc and is pulled back along its direction to (0.6, 0.8). The grade values below give
    // (0.3, -0.4), which is inside and stays.
    e->balance_warm[1] = 300;
    e->balance_tint[1] = 400;
    e->grade_warm = 30;
    e->grade_tint = -40;
    // The part after "icc:" is matched against the entries of the combo. With none fitting the
    // automatic entry is chosen; once the two entries are added below, the second of them, at
    // index 3, is found.
    snprintf(e->dcp_profile, sizeof e->dcp_profile, "%s", "icc:studio.icc");
    e->dcp_no_look = 1;
    e->dcp_tone_curve = 1;
    e->lens_auto = 1;
    e->auto_mode = EDIT_AUTO_ADJUST;
    _ui_adjust_set_apply_hook(capture);
    // Cleared so that the 1 expected later can only come from this refresh.
    app->relayout = 0;
    ui_adjust_refresh(app);
    EXPECT_TRUE(calls.empty()); /* filling widgets never writes back */
    EXPECT_EQ(label_text(app, 5), "Exposure +1.50 EV");
    EXPECT_DOUBLE_EQ(q_gui_slider_get_value(app->gui, ui_adjust_slider_widget(5)), 1.5);
    EXPECT_EQ(label_text(app, 6), "Black 0.100");
    EXPECT_NEAR(q_gui_slider_get_value(app->gui, ui_adjust_slider_widget(6)), 0.1, 1e-6);
    Q_GUI_CTX *g = app->gui;
    const int tone = ui_adjust_tone_mapper_combo();
    EXPECT_STREQ(q_gui_combobox_get_item_text(g, tone, q_gui_combobox_get_selected(g, tone)), "Tone: base curve");
    EXPECT_EQ(app->relayout, 1); /* the tone mapper differs from what the layout saw */
    EXPECT_EQ(q_gui_combobox_get_selected(g, ui_adjust_highlight_combo()), 2);
    /* no ICC profile of that name is listed: the automatic entry */
    EXPECT_EQ(q_gui_combobox_get_selected(g, ui_adjust_camera_profile_combo()), 0);
    q_gui_combobox_add_item(g, ui_adjust_camera_profile_combo(), "Camera profile: ICC other.icc");
    q_gui_combobox_add_item(g, ui_adjust_camera_profile_combo(), "Camera profile: ICC studio.icc");
    ui_adjust_refresh(app);
    EXPECT_EQ(q_gui_combobox_get_selected(g, ui_adjust_camera_profile_combo()), 3);
    const int lens = ui_adjust_lens_combo();
    EXPECT_STREQ(q_gui_combobox_get_item_text(g, lens, q_gui_combobox_get_selected(g, lens)),
                 "Lens: match automatically");
    /* wheels: warm / 100, tint / 100, pulled onto the disc */
    float u = 0, v = 0;
    ASSERT_TRUE(q_gui_colorwheel_get(g, ui_adjust_wheel(1), &u, &v));
    EXPECT_NEAR(u, 0.6f, 1e-5);
    EXPECT_NEAR(v, 0.8f, 1e-5);
    ASSERT_TRUE(q_gui_colorwheel_get(g, ui_adjust_wheel(3), &u, &v));
    EXPECT_NEAR(u, 0.3f, 1e-5);
    EXPECT_NEAR(v, -0.4f, 1e-5);
    /* auto-mode buttons lit from the edit's bits */
    EXPECT_FALSE(q_gui_button_is_toggled(g, ui_adjust_auto_button(1)));
    EXPECT_TRUE(q_gui_button_is_toggled(g, ui_adjust_auto_button(2)));
    EXPECT_FALSE(q_gui_button_is_toggled(g, ui_adjust_auto_button(4)));
    /* the curve of the chosen channel; one point shows the identity */
    float xs[16], ys[16];
    ASSERT_EQ(q_gui_curve_get_points(g, ui_adjust_curve_widget(), xs, ys, 16), 3);
    EXPECT_EQ(ys[1], 0.6f);
    // The refresh looks at the channel combo to decide which curve to show, so a new choice
    // followed by a refresh brings up the one-point channel.
    q_gui_combobox_set_selected(g, ui_adjust_curve_channel_combo(), 1);
    ui_adjust_refresh(app);
    ASSERT_EQ(q_gui_curve_get_points(g, ui_adjust_curve_widget(), xs, ys, 16), 2);
    EXPECT_EQ(std::vector<float>(xs, xs + 2), (std::vector<float>{0, 1}));
    EXPECT_EQ(std::vector<float>(ys, ys + 2), (std::vector<float>{0, 1}));
    EXPECT_TRUE(calls.empty());
}

// The buttons follow the edit's auto bits by way of the tick alone, with no refresh in between:
// unlit before a photograph is open, lit by its bits, and unlit again after it is closed.
TEST_F(Adjust, TickRelightsTheAutoButtonsWhenTheEditsBitsChange)
{
    build();
    ui_adjust_tick(app);
    EXPECT_FALSE(q_gui_button_is_toggled(app->gui, ui_adjust_auto_button(1)));
    ASSERT_EQ(ui_develop_open(app, dng("a.dng").c_str()), 0) << ui_develop_title();
    EDIT_PARAMS *e = const_cast<EDIT_PARAMS *>(ui_develop_edit());
    // Two bits at once, so that buttons 1 and 4 light together while button 2 between them stays
    // dark.
    e->auto_mode = EDIT_AUTO_EXPOSURE | EDIT_AUTO_AI;
    ui_adjust_tick(app);
    EXPECT_TRUE(q_gui_button_is_toggled(app->gui, ui_adjust_auto_button(1)));
    EXPECT_FALSE(q_gui_button_is_toggled(app->gui, ui_adjust_auto_button(2)));
    EXPECT_TRUE(q_gui_button_is_toggled(app->gui, ui_adjust_auto_button(4)));
    ui_develop_close(app);
    ui_adjust_tick(app);
    EXPECT_FALSE(q_gui_button_is_toggled(app->gui, ui_adjust_auto_button(1)));
    EXPECT_FALSE(q_gui_button_is_toggled(app->gui, ui_adjust_auto_button(4)));
}

// ---- layout and the toolbar ----

TEST_F(Adjust, ToneRowsFollowTheToneMapper)
{
    build();
    const int tc = ui_adjust_slider_widget(2), fw = ui_adjust_slider_widget(3), fb = ui_adjust_slider_widget(4);
    // Visibility is decided during the layout, so a layout has to run before asking and again
    // after each change of the mapper.
    ui_adjust_layout(app, 0, 0, 300, 900);
    EXPECT_FALSE(q_gui_widget_is_visible(app->gui, tc)); /* no photograph */
    EXPECT_FALSE(q_gui_widget_is_visible(app->gui, fw));
    EXPECT_EQ(ui_adjust_region_class(), 0);
    ASSERT_EQ(ui_develop_open(app, dng("a.dng").c_str()), 0) << ui_develop_title();
    EDIT_PARAMS *e = const_cast<EDIT_PARAMS *>(ui_develop_edit());
    // Mapper 1 uses the tone contrast only, mapper 2 uses contrast and both filmic rows, and
    // mapper 0 uses none of them. Exposure stays visible throughout.
    const struct {
        int mapper;
        bool contrast, filmic;
    } cases[] = {{1, true, false}, {2, true, true}, {0, false, false}};
    for (const auto &c : cases) {
        e->tone_mapper = c.mapper;
        ui_adjust_layout(app, 0, 0, 300, 900);
        EXPECT_EQ(q_gui_widget_is_visible(app->gui, tc) != 0, c.contrast) << c.mapper;
        EXPECT_EQ(q_gui_widget_is_visible(app->gui, fw) != 0, c.filmic) << c.mapper;
        EXPECT_EQ(q_gui_widget_is_visible(app->gui, fb) != 0, c.filmic) << c.mapper;
        EXPECT_TRUE(q_gui_widget_is_visible(app->gui, ui_adjust_slider_widget(5)));
    }
}

TEST_F(Adjust, ToolbarRowsSplitEvenlyAndFillTheBand)
{
    app->font = font;
    build();
    // Set again because build() leaves app->font null, and the row count depends on the measured
    // width of the button labels.
    app->font = font;
    // starts[k] is the first button of row k and one more entry marks the end, so ten buttons in
    // ten rows need eleven places.
    int starts[11];
    // Ten pixels are too narrow for two buttons side by side, which gives one button per row
    // instead of none.
    EXPECT_EQ(ui_adjust_toolbar_rows(app, 10, starts), 10);
    for (int k = 0; k <= 10; k++) EXPECT_EQ(starts[k], k);
    EXPECT_EQ(ui_adjust_toolbar_rows(app, 5000, starts), 1);
    EXPECT_EQ(starts[0], 0);
    EXPECT_EQ(starts[1], 10);
    /* find a width where the greedy count gives three rows */
    float three = 0;
    // Runs downwards and stops at the first hit, so it finds the widest width with three rows.
    // Searching keeps the test independent of the font's exact measures.
    for (float w = 600; w > 50 && !three; w -= 1)
        if (ui_adjust_toolbar_rows(app, w, starts) == 3) three = w;
    ASSERT_GT(three, 0);
    // Ten buttons in three rows are dealt out as 4, 4 and 2, not as many as fit into each row.
    EXPECT_EQ(std::vector<int>(starts, starts + 4), (std::vector<int>{0, 4, 8, 10}));
    // Each row takes 26 pixels and the band 4 more, so three rows make 82.
    EXPECT_FLOAT_EQ(ui_adjust_toolbar_height(app, three), 3 * 26 + 4);

    /* one row: every button widened alike so the row spans the margins */
    ui_adjust_toolbar_layout(app, 10, 20, 2000, 30);
    ui_adjust_toolbar_show(app, 1);
    float x0, y0, w0, h0, x9, y9, w9, h9;
    Q_GUI_WIDGET *b0 = q_gui_get_widget(app->gui, ui_adjust_toolbar_button(0));
    Q_GUI_WIDGET *b9 = q_gui_get_widget(app->gui, ui_adjust_toolbar_button(9));
    x0 = b0->x, y0 = b0->y, w0 = b0->w, h0 = b0->h;
    x9 = b9->x, y9 = b9->y, w9 = b9->w, h9 = b9->h;
    // The band starts at 10, 20 with a margin of 8 at the sides and 4 at the top, hence 18 and 24.
    // On the right the row ends at 10 + 2000 - 8 = 2002.
    EXPECT_FLOAT_EQ(x0, 18);
    EXPECT_FLOAT_EQ(y0, 24);
    EXPECT_FLOAT_EQ(h0, 22);
    EXPECT_FLOAT_EQ(y9, 24);
    EXPECT_NEAR(x9 + w9, 10 + 2000 - 8, 0.01);
    // What a button got beyond its own need, which is its text plus 16 pixels. Equal extras on the
    // first and the last button show that the free space is shared evenly and not in proportion to
    // the labels.
    const float extra0 = w0 - (16 + al_get_text_width(font, "Turn L"));
    const float extra9 = w9 - (16 + al_get_text_width(font, "Detach"));
    EXPECT_NEAR(extra0, extra9, 0.01);
    (void)h9;
    float rx, ry, rw, rh;
    EXPECT_EQ(ui_adjust_toolbar_rect(&rx, &ry, &rw, &rh), 1);
    EXPECT_EQ(rw, 2000);
    app->font = nullptr;
    // With no font nothing can be measured, so there are no rows and no minimum width.
    EXPECT_EQ(ui_adjust_toolbar_rows(app, 300, starts), 0);
    EXPECT_EQ(ui_adjust_min_width(app), 0);
}

// Checks the minimum width from both sides: at that width the labels, buttons and boxes fit, and
// slightly below it something no longer does.
TEST_F(Adjust, TheNarrowestColumnKeepsEveryLabelWhole)
{
    app->font = font;
    build();
    app->font = font;
    const float w = ui_adjust_min_width(app);
    ASSERT_GT(w, 0);
    ASSERT_EQ(ui_develop_open(app, dng("a.dng").c_str()), 0) << ui_develop_title();
    EDIT_PARAMS *e = const_cast<EDIT_PARAMS *>(ui_develop_edit());
    // Mapper 2 shows the contrast row and both filmic rows, so these are laid out as well.
    e->tone_mapper = 2;
    /* every section open, so that every member is laid out and judged */
    ui_adjust_set_open_sections(app, (1 << ui_adjust_section_count()) - 1);
    ui_adjust_layout(app, 0, 0, w, 900);
    /* every row at its widest value */
    for (int i = 0; i < 70; i++) {
        double lo, hi;
        ui_adjust_slider_range(i, &lo, &hi, nullptr);
        // Both ends of the range are tried, because either can have the longer text: "-150" is as
        // wide a case as a large positive number with its unit.
        for (double v : {lo, hi}) {
            char text[96], value[32];
            ui_adjust_format_value(v, ui_adjust_slider_kind(i), value);
            snprintf(text, sizeof text, "%s %s", ui_adjust_slider_label(i), value);
            q_gui_label_set_text(app->gui, ui_adjust_slider_label_widget(i), text);
            float need = 0;
            EXPECT_TRUE(q_gui_label_fits(app->gui, ui_adjust_slider_label_widget(i), &need, nullptr))
                << text << " needs " << need << " at column " << w;
        }
    }
    /* and every button and box of every section keeps its label whole, the
     * ones laid in halves and thirds (the new-region buttons) included */
    testing::internal::CaptureStdout();
    // The check prints what it finds and returns a count, so its output is captured and becomes
    // the message of the assertion below.
    const int at_narrowest = selftest_clip_check(app, ui_adjust_window(), "panel");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(at_narrowest, 0) << out;
    /* one pixel narrower and the widest slider label no longer fits, unless
     * a member's text is what sets the narrowest width (the region rows'
     * "pick a colour first" text, which no label holds here) */
    ui_adjust_layout(app, 0, 0, w - 2, 900);
    int misfits = 0;
    for (int i = 0; i < 70; i++)
        misfits += !q_gui_label_fits(app->gui, ui_adjust_slider_label_widget(i), nullptr, nullptr);
    const float scale = app->ui_scale > 0 ? app->ui_scale : 1;
    // Either a slider label is what limits the width, or the members are: their width plus 30
    // pixels at the current scale then already exceeds the narrower column.
    EXPECT_TRUE(misfits > 0 || ui_adjust_members_width(app) + (16 + 14) * scale > w - 2)
        << misfits << " misfits at " << w - 2;
    app->font = nullptr;
}

// ---- on the develop view's change path ----

namespace {
// Time as the tests tell it. It stands still unless a test moves it, so the grouping of changes
// into undo steps does not depend on how fast the machine runs.
double adjust_now = 1000;
double adjust_clock()
{
    return adjust_now;
}

// A left-button event as Allegro would deliver it. Positions are cut to whole pixels, since
// Allegro's mouse fields are integers, and the time is Allegro's real clock, not adjust_now, so
// two clicks made in a row lie close together.
ALLEGRO_EVENT mouse_event(int type, float x, float y)
{
    ALLEGRO_EVENT e = {};
    e.type = type;
    e.mouse.x = (int)x;
    e.mouse.y = (int)y;
    e.mouse.button = 1;
    e.any.timestamp = al_get_time();
    return e;
}
} // namespace

// Leaves the capture hook out, so changes reach the develop view and its undo history, and puts
// both the application's and the develop view's clock under the test's control.
class AdjustChange : public Adjust {
protected:
    void SetUp() override
    {
        Adjust::SetUp();
        adjust_now = 1000;
        // Both clocks read the same number, so the two modules agree on how much time has passed.
        _app_state_set_clock(adjust_clock);
        _ui_develop_set_clock(adjust_clock);
    }
    void TearDown() override
    {
        _app_state_set_clock(nullptr);
        _ui_develop_set_clock(nullptr);
        Adjust::TearDown();
    }
    // Counts the entries of the history, including those that an undo has stepped back over.
    int steps() { return edit_history_count(ui_develop_history()); }
};

TEST_F(AdjustChange, NudgesWithinASecondMakeOneUndoStep)
{
    build();
    ASSERT_EQ(ui_develop_open(app, dng("a.dng").c_str()), 0) << ui_develop_title();
    const int before = steps();
    // The nudges come at 0, 0.4 and 0.8 seconds. Three thirds of a stop add up to 1.0 while the
    // history grows by one entry only.
    for (int i = 0; i < 3; i++) {
        ui_adjust_nudge_row(app, 5, 1);
        adjust_now += 0.4;
    }
    EXPECT_NEAR(ui_develop_edit()->exposure, 1.0f, 1e-5);
    EXPECT_EQ(steps(), before + 1);
    EXPECT_STREQ(app->status, "Exposure +1.00 EV");
    EXPECT_EQ(label_text(app, 5), "Exposure +1.00 EV");
    adjust_now += 1.5; /* a pause: a new step */
    ui_adjust_nudge_row(app, 5, -1);
    EXPECT_EQ(steps(), before + 2);
    adjust_now += 0.2; /* another row in between: a new step, and back again another */
    ui_adjust_nudge_row(app, 10, 1);
    adjust_now += 0.2;
    ui_adjust_nudge_row(app, 5, -1);
    EXPECT_EQ(steps(), before + 4);
    // From 1.0 two separate nudges went down by a third each, which leaves one third; the Contrast
    // nudge in between did not touch Exposure.
    EXPECT_NEAR(ui_develop_edit()->exposure, 1.0f / 3, 1e-5);
    /* direction 0 puts the row back as one more step and refreshes */
    ui_adjust_nudge_row(app, 5, 0);
    EXPECT_EQ(ui_develop_edit()->exposure, 0.0f);
    EXPECT_EQ(steps(), before + 5);
    EXPECT_EQ(label_text(app, 5), "Exposure +0.00 EV");
    EXPECT_DOUBLE_EQ(q_gui_slider_get_value(app->gui, ui_adjust_slider_widget(5)), 0.0);
}

// The refresh after an undo has to bring back the old slider position and label without the
// slider's move counting as a new change.
TEST_F(AdjustChange, UndoAfterATempChangePutsSliderAndLabelBackWithoutAStep)
{
    build();
    ASSERT_EQ(ui_develop_open(app, dng("a.dng").c_str()), 0) << ui_develop_title();
    ui_adjust_refresh(app);
    const std::string shown = label_text(app, 0);
    const double at = q_gui_slider_get_value(app->gui, ui_adjust_slider_widget(0));
    ui_adjust_slider_changed(ui_adjust_slider_widget(0), 3200, app);
    EXPECT_EQ(ui_develop_edit()->temperature, 3200.0f);
    EXPECT_EQ(label_text(app, 0), "Temp 3200 K");
    const int count = steps();
    const int changes = edit_history_changes(ui_develop_history());
    ASSERT_EQ(ui_develop_undo(app), 1);
    ui_adjust_refresh(app);
    EXPECT_EQ(label_text(app, 0), shown);
    EXPECT_NEAR(q_gui_slider_get_value(app->gui, ui_adjust_slider_widget(0)), at, 1e-3);
    EXPECT_EQ(steps(), count);
    // The cursor counts from 0, so the newest entry is count - 1 and one undo lands on count - 2.
    // The entry itself stays in the history for a redo.
    EXPECT_EQ(edit_history_cursor(ui_develop_history()), count - 2);
    EXPECT_EQ(edit_history_changes(ui_develop_history()), changes + 1); /* the undo alone */
}

TEST_F(AdjustChange, ADoubleClickOnATableSliderPutsItsRowBack)
{
    build();
    ASSERT_EQ(ui_develop_open(app, dng("a.dng").c_str()), 0) << ui_develop_title();
    // The loupe's window is 400 pixels wide at the left edge; the panel goes beside it so that the
    // clicks land on the slider and not on that window.
    ui_adjust_layout(app, 420, 0, 300, 900); /* beside the loupe's window */
    q_gui_set_display_size(app->gui, 1000, 1000);
    ui_adjust_slider_changed(ui_adjust_slider_widget(5), 1.0, app);
    ui_adjust_refresh(app);
    const int exposure = ui_adjust_slider_widget(5);
    float x, y, w, h, pos = 0, radius = 0;
    ASSERT_TRUE(q_gui_widget_screen_rect(app->gui, exposure, &x, &y, &w, &h));
    // The handle's position is relative to the slider's left edge, so the test adds the slider's x
    // to get a point on the screen.
    ASSERT_TRUE(q_gui_slider_handle_geometry(app->gui, exposure, &pos, &radius));
    // Presses exactly on the handle, so the press alone does not move the row. The tick after each
    // event lets the panel see the button both held and let go. The captures are by reference, so
    // a later read of pos moves the next click along.
    auto double_click = [&]() {
        const float cx = x + pos, cy = y + h / 2;
        for (int k = 0; k < 2; k++) {
            ALLEGRO_EVENT move = mouse_event(ALLEGRO_EVENT_MOUSE_AXES, cx, cy);
            q_gui_process_event(app->gui, &move);
            ALLEGRO_EVENT down = mouse_event(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, cx, cy);
            q_gui_process_event(app->gui, &down);
            ui_adjust_tick(app);
            ALLEGRO_EVENT up = mouse_event(ALLEGRO_EVENT_MOUSE_BUTTON_UP, cx, cy);
            q_gui_process_event(app->gui, &up);
            ui_adjust_tick(app);
        }
    };
    const int count = steps();
    double_click();
    EXPECT_EQ(ui_develop_edit()->exposure, 0.0f);
    EXPECT_EQ(steps(), count + 1);
    EXPECT_EQ(label_text(app, 5), "Exposure +0.00 EV");
    // The handle moved from +1 to 0 with the reset, so its place is read again for the second
    // double click.
    ASSERT_TRUE(q_gui_slider_handle_geometry(app->gui, exposure, &pos, &radius));
    const int changes = edit_history_changes(ui_develop_history());
    double_click(); /* at 0: nothing to put back */
    EXPECT_EQ(steps(), count + 1);
    EXPECT_EQ(edit_history_changes(ui_develop_history()), changes);
}

/* A double click away from the handle first moves the row to the pointer
 * and then puts it back: one undo takes the whole gesture back to the value
 * before it. */
TEST_F(AdjustChange, ADoubleClickThatMovedTheRowIsOneUndoStep)
{
    build();
    ASSERT_EQ(ui_develop_open(app, dng("a.dng").c_str()), 0) << ui_develop_title();
    ui_adjust_layout(app, 420, 0, 300, 900);
    q_gui_set_display_size(app->gui, 1000, 1000);
    const int exposure = ui_adjust_slider_widget(5);
    // Works on a copy and sends it through ui_develop_apply, so that the +2 stops become a proper
    // history entry to come back to.
    EDIT_PARAMS *copy = new EDIT_PARAMS(*ui_develop_edit());
    copy->exposure = 2.0f;
    ui_develop_apply(app, copy, 10);
    delete copy;
    ui_adjust_refresh(app);
    float x, y, w, h;
    ASSERT_TRUE(q_gui_widget_screen_rect(app->gui, exposure, &x, &y, &w, &h));
    // On a range of -5 to +5 this is roughly -2 EV, while the handle at +2 sits near seven tenths
    // of the width. The first press therefore moves the row before the second one resets it.
    const float cx = x + w * 0.3f, cy = y + h / 2; /* well left of the handle at +2 */
    for (int k = 0; k < 2; k++) {
        ALLEGRO_EVENT move = mouse_event(ALLEGRO_EVENT_MOUSE_AXES, cx, cy);
        q_gui_process_event(app->gui, &move);
        ALLEGRO_EVENT down = mouse_event(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, cx, cy);
        q_gui_process_event(app->gui, &down);
        ui_adjust_tick(app);
        ALLEGRO_EVENT up = mouse_event(ALLEGRO_EVENT_MOUSE_BUTTON_UP, cx, cy);
        q_gui_process_event(app->gui, &up);
        ui_adjust_tick(app);
    }
    EXPECT_EQ(ui_develop_edit()->exposure, 0.0f);
    // One undo must lead to +2 and not to the value of about -2 that the first press set for a
    // moment.
    ASSERT_EQ(ui_develop_undo(app), 1);
    EXPECT_EQ(ui_develop_edit()->exposure, 2.0f);
    /* a drag that ends elsewhere, then a double click on the handle: the
     * reset is a step of its own */
    ASSERT_EQ(ui_develop_redo(app), 1);
    ui_adjust_slider_changed(exposure, 1.0, app); /* a change without the button held */
    ui_adjust_refresh(app);
    float pos = 0, radius = 0;
    ASSERT_TRUE(q_gui_slider_handle_geometry(app->gui, exposure, &pos, &radius));
    for (int k = 0; k < 2; k++) {
        ALLEGRO_EVENT move = mouse_event(ALLEGRO_EVENT_MOUSE_AXES, x + pos, cy);
        q_gui_process_event(app->gui, &move);
        ALLEGRO_EVENT down = mouse_event(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x + pos, cy);
        q_gui_process_event(app->gui, &down);
        ui_adjust_tick(app);
        ALLEGRO_EVENT up = mouse_event(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x + pos, cy);
        q_gui_process_event(app->gui, &up);
        ui_adjust_tick(app);
    }
    EXPECT_EQ(ui_develop_edit()->exposure, 0.0f);
    ASSERT_EQ(ui_develop_undo(app), 1);
    // The undo leads to the change made before the clicks. The tolerance allows for the pointer
    // being cut to whole pixels, which can shift a press on the handle slightly.
    EXPECT_NEAR(ui_develop_edit()->exposure, 1.0f, 0.02f);
}

// An open section may switch on the loupe mode that belongs to it, but repeated refreshes must
// neither toggle it nor replace a mode the user has chosen.
TEST_F(AdjustChange, ARefreshSwitchesALoupeModeOnOnlyWhenNoneIsOn)
{
    app->settings.panel_sections = (1 << 6) | (1 << 7); /* Local and Regions open */
    build();
    ASSERT_EQ(ui_develop_open(app, dng("a.dng").c_str()), 0) << ui_develop_title();
    // Several refreshes in a row, because a switch that alternated between the two open sections
    // would pass a single check. With Local and Regions both open it is the region mode that comes
    // on.
    for (int k = 0; k < 3; k++) {
        ui_adjust_refresh(app);
        EXPECT_TRUE(ui_develop_region_mode()) << "refresh " << k;
        EXPECT_FALSE(ui_develop_spot_mode()) << "refresh " << k;
    }
    ui_develop_set_spot_mode(app, 1, 2); /* the user's choice stays */
    ASSERT_FALSE(ui_develop_region_mode());
    for (int k = 0; k < 3; k++) {
        ui_adjust_refresh(app);
        EXPECT_TRUE(ui_develop_spot_mode()) << "refresh " << k;
        EXPECT_FALSE(ui_develop_region_mode()) << "refresh " << k;
    }
    ui_develop_set_spot_mode(app, 0, 0);
    // Only after the spot mode has been ended is no mode on, so this refresh is free to choose
    // again; with Local alone it takes the spot mode with kind 0.
    ui_adjust_set_open_sections(app, 1 << 6); /* Local alone */
    ui_adjust_refresh(app);
    EXPECT_TRUE(ui_develop_spot_mode());
    EXPECT_EQ(ui_develop_spot_kind(), 0);
}

// Goes through the modes and ends with 0, so that the last case shows the name and the light
// returning after a mode was on.
TEST_F(AdjustChange, TheCompareButtonIsNamedAndLitAfterTheMode)
{
    build();
    ASSERT_EQ(ui_develop_open(app, dng("a.dng").c_str()), 0) << ui_develop_title();
    const struct {
        unsigned mode;
        const char *label;
        bool lit;
    } cases[] = {{1, "Split", true}, {2, "Side by side", true}, {0, "Compare", false}};
    for (const auto &c : cases) {
        ui_develop_set_compare(app, c.mode);
        ui_adjust_update_compare_button(app);
        EXPECT_STREQ(q_gui_button_get_label(app->gui, ui_adjust_toolbar_button(6)), c.label);
        EXPECT_EQ(q_gui_button_is_toggled(app->gui, ui_adjust_toolbar_button(6)) != 0, c.lit);
    }
}

TEST(AdjustKeys, OnlyCommandsThatChangeTheEditGoToTheChosenPhotographs)
{
    // Finds an action's number by its id, so the cases do not depend on the order of the shortcut
    // table. An unknown id gives -1, which the assertion in the loop turns into a failure.
    auto action = [](const char *id) {
        for (int i = 0; i < 96; i++)
            if (std::string(shortcut_action_id(i)) == id) return i;
        return -1;
    };
    // Each case names either an action or a key text, and the other stays null; a key text is
    // passed with action -1. Moving between sections, focusing the panel or starting the white
    // picker does not count as changing the edit.
    const struct {
        const char *action;
        const char *key;
        int changes;
    } cases[] = {
        {nullptr, "slider-up:exposure", 1}, {nullptr, "preset:Warm", 1},   {nullptr, "section:basic", 0},
        {"mirror", nullptr, 1},             {"section-next", nullptr, 0}, {"section-prev", nullptr, 0},
        {"pick-white", nullptr, 0},         {"focus-panel", nullptr, 0},  {"detach-preview", nullptr, 0},
    };
    for (const auto &c : cases) {
        const int a = c.action ? action(c.action) : -1;
        if (c.action) {
            ASSERT_GE(a, 0) << c.action;
        }
        EXPECT_EQ(ui_adjust_key_changes_edit(a, c.key), c.changes) << (c.action ? c.action : c.key);
    }
    /* an action outside the Develop scope never does */
    for (int i = 0; i < 96; i++) {
        if (shortcut_action_scope(i) == 3) continue;
        EXPECT_EQ(ui_adjust_key_changes_edit(i, nullptr), 0) << i;
    }
}

TEST_F(Adjust, TheLayoutLogsWhereTheExposureSliderIs)
{
    build();
    // Started after the build, so that the line it finds was written by the layout called next.
    LogCapture log;
    ui_adjust_layout(app, 420, 0, 300, 900);
    float x, y, w, h;
    ASSERT_TRUE(q_gui_widget_screen_rect(app->gui, ui_adjust_slider_widget(5), &x, &y, &w, &h));
    char line[96];
    // Rounded to whole pixels in the same way as the logged line, with the values taken from the
    // widget's real place on the screen.
    snprintf(line, sizeof line, "exposure slider %.0f %.0f %.0f %.0f", x, y, w, h);
    EXPECT_TRUE(log.has_message(line)) << log.text();
    EXPECT_GE(x, 420 + 8);
    // The slider fills the 300 pixel column except for 30 pixels, so it is about 270 wide.
    EXPECT_NEAR(w, 300 - 30, 0.5);
}

// The button is enabled and disabled according to whether the model's file is in the cache,
// checked before the file exists, while it does and after it is removed.
TEST_F(Adjust, AIAutoIsOfferedOnceItsModelIsFetched)
{
    build();
    const int ai = ui_adjust_auto_button(4);
    ui_adjust_update_ai_auto(app);
    EXPECT_FALSE(q_gui_widget_is_enabled(app->gui, ai));
    /* a file of the model's size in the model cache counts as fetched */
    const MODEL_INFO *row = model_store_find("seplut-fivek-srgb");
    ASSERT_NE(row, nullptr);
    char path[4096];
    ASSERT_EQ(model_store_file_path(row, path, sizeof path), 0);
    // The path without its last part; the folder need not exist yet, so it is created with all its
    // parents.
    const std::string folder = std::string(path).substr(0, std::string(path).rfind('/'));
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    ASSERT_FALSE(ec) << folder;
    FILE *f = fopen(path, "wb");
    ASSERT_NE(f, nullptr);
    // Sets the length without writing any contents, which is enough because presence is judged by
    // size. For a model kept as a member of an archive the member's size is the one that counts.
    ASSERT_EQ(ftruncate(fileno(f), (off_t)(row->member ? row->member_size : row->size)), 0);
    fclose(f);
    // The row names no separate data file, so the single file made above is all that has to be
    // there.
    ASSERT_EQ(row->data_file, nullptr);
    ui_adjust_update_ai_auto(app);
    EXPECT_TRUE(q_gui_widget_is_enabled(app->gui, ai));
    remove(path);
    ui_adjust_update_ai_auto(app);
    EXPECT_FALSE(q_gui_widget_is_enabled(app->gui, ai));
}

/* Develop keys go to the chosen photographs only while the thumbnail
 * column is shown and something is chosen there. */
TEST_F(Adjust, KeysGoToTheChosenPhotographsOnlyWithTheThumbnailsShown)
{
    CATALOG_ENTRY entries[3] = {};
    for (int i = 0; i < 3; i++) {
        snprintf(entries[i].path, sizeof entries[i].path, "/photos/%d.jpg", i);
        entries[i].id = i + 1;
    }
    ASSERT_EQ(ui_browser_show_entries(entries, 3), 0);
    struct {
        int fold_thumbs, choose; /* choose: -1 nothing, else that frame */
        // 1 needs both conditions at once: the column not folded and a frame chosen. Each of the
        // other three combinations gives 0.
        int expected;
    } const cases[] = {
        {0, -1, 0}, {0, 1, 1}, {1, 1, 0}, {1, -1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "fold_thumbs " << c.fold_thumbs << ", chosen " << c.choose);
        // Shown afresh for each case to drop the choice made by the one before; the last case
        // expects nothing to be chosen although the third chose a frame.
        ASSERT_EQ(ui_browser_show_entries(entries, 3), 0);
        if (c.choose >= 0) ui_browser_choose_version(app, entries[c.choose].path, 0);
        app->settings.fold_thumbs = c.fold_thumbs;
        EXPECT_EQ(ui_adjust_keys_on_selection(app), c.expected);
    }
    EXPECT_EQ(ui_adjust_keys_on_selection(nullptr), 0);
    ui_browser_show_entries(nullptr, 0);
}

/* Memory running short for the copy of the edit (about 90 KB) a change
 * works on: the panel says "out of memory" on the status line, the
 * photograph's edit and its undo history stay as they were, and nothing
 * ends the program, the refresh that follows a job's result included,
 * for each way the panel changes an edit. Once copies can be made again
 * the same change goes through. */
TEST_F(AdjustChange, AChangeWithoutMemoryForItsCopyIsSaidAndLeavesTheEditAsItWas)
{
    build();
    ASSERT_EQ(ui_develop_open(app, dng("a.dng").c_str()), 0) << ui_develop_title();
    const int exposure = ui_adjust_slider_find("exposure");
    ASSERT_GE(exposure, 0);
    // The same list is run twice, first with copies failing and then with copies working, so each
    // way of changing the edit is seen both refused and carried out.
    const struct {
        const char *what;
        std::function<void()> change;
    } changes[] = {
        {"a slider moved", [&] { ui_adjust_slider_changed(ui_adjust_slider_widget(exposure), 1.5, app); }},
        {"a row nudged", [&] { ui_adjust_nudge_row(app, exposure, 1); }},
        {"the tone mapper chosen", [&] { ui_adjust_tone_mapper_chosen(ui_adjust_tone_mapper_combo(), 2, app); }},
        {"the highlight mode chosen",
         [&] { ui_adjust_highlight_mode_chosen(ui_adjust_highlight_combo(), 2, app); }},
        {"turned left", [&] { ui_adjust_on_action(ui_adjust_toolbar_button(0), app); }},
        {"reset", [&] { ui_adjust_on_action(ui_adjust_reset_button(), app); }},
        {"Auto exposure", [&] { ui_adjust_on_action(ui_adjust_auto_button(1), app); }},
    };
    /* a change first, so that reset has something to put back */
    ui_adjust_slider_changed(ui_adjust_slider_widget(exposure), 0.7, app);
    // Closes the current undo step, so that a later change on the same slider is not folded into
    // it and the step counts below stay meaningful.
    ui_develop_history_break();
    const EDIT_PARAMS before = *ui_develop_edit();
    const int history = steps();
    // Stays in force until it is called with 0; the teardown also calls it with 0, in case an
    // assertion ends the test in between.
    _ui_adjust_fail_edit_copies(1);
    for (const auto &c : changes) {
        SCOPED_TRACE(c.what);
        // Cleared before each change, so that the message found afterwards comes from this change
        // and not from the one before.
        app_state_set_status(app, "");
        c.change();
        ui_adjust_refresh(app);
        // Checked after the refresh, so the refresh must neither fail itself nor wipe the message.
        EXPECT_STREQ(app->status, "out of memory: the edit is left as it was");
        EXPECT_TRUE(edit_params_equal(ui_develop_edit(), &before));
        EXPECT_EQ(steps(), history);
    }
    _ui_adjust_fail_edit_copies(0);
    // The order matters here, since the changes now build on each other: reset comes after changes
    // it can undo, and Auto exposure then starts from a reset edit.
    for (const auto &c : changes) {
        SCOPED_TRACE(c.what);
        // Taken anew on each pass because the previous change has gone through; comparing with the
        // edit from the start could hide a change that did nothing.
        const EDIT_PARAMS was = *ui_develop_edit();
        c.change();
        EXPECT_FALSE(edit_params_equal(ui_develop_edit(), &was)) << "the change went through once memory was there";
        ui_develop_history_break();
    }
}
