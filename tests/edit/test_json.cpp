/*
 * Checks how an edit is turned into a JSON object and back. Tests build an edit from the default
 * record, write it with sidecar_edit_to_json, and compare either the text or the edit that comes
 * from reading the text again. Reading is laid over whatever the target already holds, so the
 * result depends on its starting state, and load therefore goes through a fixed order: default
 * edit, read, sanitise. The writing tests pin down which members appear, the reading tests what
 * happens to wrong types, huge numbers and long lists, and the last group joins both directions.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "edit_test_util.h"
#include "sidecar/sidecar.h"

namespace {

std::unique_ptr<EDIT_PARAMS> zeroed()
{
    std::unique_ptr<EDIT_PARAMS> e(new EDIT_PARAMS);
    edit_params_init(e.get());
    return e;
}

using Change = std::function<void(EDIT_PARAMS *)>;

/* The edit's object as compact JSON text. */
std::string write_text(const EDIT_PARAMS &e)
{
    // The writer adds members to an object the caller has made and still owns, so the tree is
    // deleted here.
    cJSON *root = cJSON_CreateObject();
    sidecar_edit_to_json(root, &e);
    char *text = cJSON_PrintUnformatted(root);
    // Printing can fail and return NULL, which must not reach the std::string constructor. The
    // result is then an empty text, which differs from the "{}" of an unchanged edit.
    std::string out = text ? text : "";
    // The printed text and the tree are separate allocations: cJSON_free releases the first and
    // cJSON_Delete the second.
    cJSON_free(text);
    cJSON_Delete(root);
    return out;
}

/* Reads JSON text into e, as it stands (no clearing, no sanitising). */
void read_text(const std::string &text, EDIT_PARAMS &e)
{
    cJSON *root = cJSON_Parse(text.c_str());
    // A fatal assertion leaves only this helper. The caller goes on with an edit that nothing was
    // read into.
    ASSERT_NE(root, nullptr) << text;
    sidecar_edit_from_json(root, &e);
    cJSON_Delete(root);
}

/* What a sidecar reader does: default edit, read, sanitise. */
std::unique_ptr<EDIT_PARAMS> load(const std::string &text)
{
    // Members missing from the text keep what the record held, so it has to start as the default
    // edit. Sanitising comes last because reading can store values out of range.
    auto e = zeroed();
    read_text(text, *e);
    edit_params_sanitise(e.get());
    return e;
}

std::vector<std::string> member_keys(const std::string &text)
{
    std::vector<std::string> keys;
    cJSON *root = cJSON_Parse(text.c_str());
    // Follows the linked list of children, so the keys come out in the order they were written and
    // the callers check that order too. Text that does not parse gives an empty list.
    for (const cJSON *m = root ? root->child : NULL; m; m = m->next) keys.push_back(m->string);
    cJSON_Delete(root);
    return keys;
}

// Stricter than edit_params_equal: 0 and -0 differ here, and so do values in slots that are not in
// use.
bool same_bytes(const EDIT_PARAMS &a, const EDIT_PARAMS &b) { return memcmp(&a, &b, sizeof(a)) == 0; }

// Fills the next slot directly instead of calling edit_plugin_add. Nothing is checked, so the
// caller must stay within EDIT_MAX_PLUGINS, the id buffer and the size of the values array.
void add_plugin(EDIT_PARAMS *e, const char *id, std::initializer_list<float> values)
{
    int i = e->plugin_count++;
    EDIT_PLUGIN_SLOT &s = e->plugins[i];
    // Clears what the slot held before, which also puts value_count at 0 for the loop below.
    memset(&s, 0, sizeof(s));
    strcpy(s.id, id);
    s.enabled = 1;
    for (float v : values) s.values[s.value_count++] = v;
}

/* An edit that uses every kind of member. */
void rich_edit(EDIT_PARAMS *e)
{
    // The fractions here, such as 0.75 and 0.125, are exact in binary, so they print as short
    // decimals and come back unchanged.
    e->temperature = 5200;
    e->tint = -12;
    e->exposure = 0.75f;
    e->toneeq[2] = 0.5f;
    e->stretch_black[1] = 0.125f;
    e->highlight_mode = 2;
    e->tone_mapper = 1;
    e->tone_contrast = 15;
    e->hsl.hue[0] = 10;
    e->hsl.lightness[6] = -20;
    strcpy(e->denoise_model, "model-x");
    e->noise_chroma = -1;
    e->auto_mode = EDIT_AUTO_AI;
    e->auto_pending = EDIT_AUTO_AI;
    strcpy(e->dcp_profile, "icc:camera.icc");
    e->rotation = 3;
    e->flip_vertical = 1;
    e->crop = {0.125f, 0.25f, 0.5f, 0.5f};
    e->balance_tint[2] = 30;
    e->grade_lum[3] = -5;
    e->mixer[4] = 40;
    // Sets the identity first, so that the vignetting term below is the one departure from it. A
    // lens left at zero would also differ from the identity in distortion and tca.
    edit_lens_init(&e->lens);
    e->lens.vignetting[1] = 0.25f;
    strcpy(e->lens_profile, "Maker 35mm f/2");
    add_plugin(e, "vignette", {0.5f, -3});
    e->plugins[0].enabled = 0;
    // Two texts are in use but only the second is filled, so an empty text has to keep its place
    // in the list.
    e->plugins[0].text_count = 2;
    strcpy(e->plugins[0].texts[1], "second text");
    e->plugins[0].color_count = 1;
    e->plugins[0].colors[0][0] = 1;
    e->plugins[0].colors[0][3] = 0.5f;
    add_plugin(e, "dehaze", {});
    EDIT_SPOT spot;
    edit_spot_init(&spot, EDIT_SPOT_CLONE);
    spot.x = 0.25f;
    spot.source_y = 0.75f;
    edit_spot_add(e, &spot);
    EDIT_REGION r;
    edit_region_init(&r, EDIT_REGION_BRUSH);
    r.invert = 1;
    r.sharpness = 20;
    r.range_low = 0.25f;
    r.colour_range_on = 1;
    r.colour_range[0] = 0.5f;
    EDIT_DAB dab = {0.5f, 0.5f, 0.125f, 1};
    edit_region_add_dab(&r, &dab);
    dab.strength = -0.5f;
    edit_region_add_dab(&r, &dab);
    edit_region_add(e, &r);
    // The same variable serves for the second region: edit_region_add has stored a copy, and the
    // init call starts again from the linear defaults, without the brush's dabs.
    edit_region_init(&r, EDIT_REGION_LINEAR);
    r.enabled = 0;
    r.exposure = -1;
    r.hsl.saturation[2] = 5;
    edit_region_add(e, &r);
    e->levels[3].out_black = 0.125f;
    edit_curve_set_point(&e->curves[0], 0.25f, 0.375f);
    edit_curve_set_point(&e->curves[2], 0.5f, 0.625f);
    // Done last so that the edit is already in the state that sanitising after a read leads to.
    // Otherwise a round trip could differ without any fault in the JSON form.
    edit_params_sanitise(e);
}

} // namespace

// ---- writing ----

TEST(EditJson, TheDefaultEditWritesAnEmptyObject)
{
    auto e = zeroed();
    EXPECT_EQ(write_text(*e), "{}");
    /* Sanitised, with run-time flags set, and with the identity lens that an
     * untouched photograph gets from its lens profile: still no change. */
    edit_params_sanitise(e.get());
    // quick_render has no effect on the text, and neither does an identity lens without a profile
    // name.
    e->quick_render = 1;
    edit_lens_init(&e->lens);
    EXPECT_EQ(write_text(*e), "{}");

    /* Reading an object without members leaves an edit untouched. */
    auto rich = zeroed(), copy = zeroed();
    // An edit full of changes is used here, because with the default edit a reader that cleared
    // its target first would pass unnoticed.
    rich_edit(rich.get());
    *copy = *rich;
    read_text("{}", *copy);
    EXPECT_TRUE(same_bytes(*rich, *copy));
}

TEST(EditJson, OneChangedFieldWritesItsMemberOnly)
{
    // Each row makes one change and lists the members expected for it, in written order. A new
    // field that is saved needs a row here.
    const struct {
        std::vector<std::string> keys;
        Change change;
    } rows[] = {
        {{"temperature"}, [](EDIT_PARAMS *e) { e->temperature = 5000; }},
        {{"tint"}, [](EDIT_PARAMS *e) { e->tint = 10; }},
        {{"saturation"}, [](EDIT_PARAMS *e) { e->saturation = -10; }},
        {{"exposure"}, [](EDIT_PARAMS *e) { e->exposure = 0.5f; }},
        {{"black_point"}, [](EDIT_PARAMS *e) { e->black_point = 0.25f; }},
        {{"fill_light"}, [](EDIT_PARAMS *e) { e->fill_light = 10; }},
        {{"highlight_recovery"}, [](EDIT_PARAMS *e) { e->highlight_recovery = 10; }},
        {{"shadow_darken"}, [](EDIT_PARAMS *e) { e->shadow_darken = 10; }},
        {{"highlight_boost"}, [](EDIT_PARAMS *e) { e->highlight_boost = 10; }},
        {{"whites"}, [](EDIT_PARAMS *e) { e->whites = -10; }},
        {{"toneeq"}, [](EDIT_PARAMS *e) { e->toneeq[8] = 0.5f; }},
        {{"wavelet_gain"}, [](EDIT_PARAMS *e) { e->wavelet_gain[0] = 150; }},
        {{"wavelet_denoise"}, [](EDIT_PARAMS *e) { e->wavelet_denoise[5] = 10; }},
        {{"stretch_gradient"}, [](EDIT_PARAMS *e) { e->stretch_gradient = 2; }},
        {{"stretch_amount"}, [](EDIT_PARAMS *e) { e->stretch_amount = 50; }},
        {{"stretch_black"}, [](EDIT_PARAMS *e) { e->stretch_black[2] = 0.25f; }},
        {{"highlight_mode"}, [](EDIT_PARAMS *e) { e->highlight_mode = 1; }},
        {{"tone_mapper"}, [](EDIT_PARAMS *e) { e->tone_mapper = 2; }},
        {{"tone_contrast"}, [](EDIT_PARAMS *e) { e->tone_contrast = 10; }},
        {{"tone_white"}, [](EDIT_PARAMS *e) { e->tone_white = 10; }},
        {{"tone_black"}, [](EDIT_PARAMS *e) { e->tone_black = 10; }},
        {{"contrast"}, [](EDIT_PARAMS *e) { e->contrast = 10; }},
        {{"sharpen_amount"}, [](EDIT_PARAMS *e) { e->sharpen_amount = 100; }},
        {{"sharpen_radius"}, [](EDIT_PARAMS *e) { e->sharpen_radius = 2; }},
        {{"sharpen_threshold"}, [](EDIT_PARAMS *e) { e->sharpen_threshold = 0.5f; }},
        {{"clarity"}, [](EDIT_PARAMS *e) { e->clarity = 10; }},
        {{"vibrance"}, [](EDIT_PARAMS *e) { e->vibrance = 10; }},
        {{"hsl"}, [](EDIT_PARAMS *e) { e->hsl.saturation[7] = 10; }},
        {{"smooth_amount"}, [](EDIT_PARAMS *e) { e->smooth_amount = 10; }},
        {{"smooth_radius"}, [](EDIT_PARAMS *e) { e->smooth_radius = 4; }},
        {{"noise_luminance"}, [](EDIT_PARAMS *e) { e->noise_luminance = -1; }},
        {{"denoise_model"}, [](EDIT_PARAMS *e) { strcpy(e->denoise_model, "nr-model"); }},
        {{"denoise_keep"}, [](EDIT_PARAMS *e) { e->denoise_keep = 50; }},
        {{"noise_chroma"}, [](EDIT_PARAMS *e) { e->noise_chroma = 20; }},
        {{"noise_impulse"}, [](EDIT_PARAMS *e) { e->noise_impulse = 20; }},
        {{"noise_banding"}, [](EDIT_PARAMS *e) { e->noise_banding = 20; }},
        {{"distortion"}, [](EDIT_PARAMS *e) { e->distortion = 20; }},
        {{"vignetting"}, [](EDIT_PARAMS *e) { e->vignetting = 20; }},
        {{"ca_red"}, [](EDIT_PARAMS *e) { e->ca_red = 20; }},
        {{"ca_blue"}, [](EDIT_PARAMS *e) { e->ca_blue = 20; }},
        {{"defringe_purple"}, [](EDIT_PARAMS *e) { e->defringe_purple = 20; }},
        {{"defringe_green"}, [](EDIT_PARAMS *e) { e->defringe_green = 20; }},
        {{"defringe_core"}, [](EDIT_PARAMS *e) { e->defringe_core = 20; }},
        {{"lens_auto"}, [](EDIT_PARAMS *e) { e->lens_auto = 1; }},
        {{"auto_mode"}, [](EDIT_PARAMS *e) { e->auto_mode = EDIT_AUTO_ADJUST; }},
        {{"auto_mode", "auto_pending"}, [](EDIT_PARAMS *e) { e->auto_mode = e->auto_pending = EDIT_AUTO_AI; }},
        {{"dcp_profile"}, [](EDIT_PARAMS *e) { strcpy(e->dcp_profile, "builtin"); }},
        {{"dcp_no_look"}, [](EDIT_PARAMS *e) { e->dcp_no_look = 1; }},
        {{"dcp_tone_curve"}, [](EDIT_PARAMS *e) { e->dcp_tone_curve = 1; }},
        {{"rotation"}, [](EDIT_PARAMS *e) { e->rotation = 2; }},
        {{"flip_horizontal"}, [](EDIT_PARAMS *e) { e->flip_horizontal = 1; }},
        {{"flip_vertical"}, [](EDIT_PARAMS *e) { e->flip_vertical = 1; }},
        {{"straighten"}, [](EDIT_PARAMS *e) { e->straighten = -3; }},
        {{"perspective_vertical"}, [](EDIT_PARAMS *e) { e->perspective_vertical = 30; }},
        {{"perspective_horizontal"}, [](EDIT_PARAMS *e) { e->perspective_horizontal = 30; }},
        {{"crop"}, [](EDIT_PARAMS *e) { e->crop = {0, 0, 0.5f, 1}; }},
        {{"balance"}, [](EDIT_PARAMS *e) { e->balance_warm[0] = 10; }},
        /* The grading values have members of their own beside an empty
         * "balance" object. */
        {{"balance", "grade_lum"}, [](EDIT_PARAMS *e) { e->grade_lum[3] = 10; }},
        {{"balance", "grade_warm"}, [](EDIT_PARAMS *e) { e->grade_warm = 10; }},
        {{"balance", "grade_tint"}, [](EDIT_PARAMS *e) { e->grade_tint = 10; }},
        {{"balance", "grade_balance"}, [](EDIT_PARAMS *e) { e->grade_balance = 10; }},
        {{"balance", "grade_blend"}, [](EDIT_PARAMS *e) { e->grade_blend = 10; }},
        {{"mixer"}, [](EDIT_PARAMS *e) { e->mixer[2] = -10; }},
        {{"lens"}, [](EDIT_PARAMS *e) { e->lens.distortion[1] = 0.01f; }},
        {{"lens"}, [](EDIT_PARAMS *e) { strcpy(e->lens_profile, "Lens"); }},
        {{"plugins"}, [](EDIT_PARAMS *e) { edit_plugin_add(e, "onepass"); }},
        {{"layers"},
         [](EDIT_PARAMS *e) {
             // The spot keeps the defaults of its kind. Being in the list is already a change, so
             // "layers" is written without any value being touched.
             EDIT_SPOT s;
             edit_spot_init(&s, 3);
             edit_spot_add(e, &s);
         }},
        {{"regions"},
         [](EDIT_PARAMS *e) {
             EDIT_REGION r;
             // As with the spot, an untouched region is enough to make "regions" appear.
             edit_region_init(&r, EDIT_REGION_SKY);
             edit_region_add(e, &r);
         }},
        {{"levels"}, [](EDIT_PARAMS *e) { e->levels[1].midtones = 0.5f; }},
        {{"curves"}, [](EDIT_PARAMS *e) { edit_curve_set_point(&e->curves[3], 0.5f, 0.25f); }},
    };
    for (const auto &row : rows) {
        auto e = zeroed();
        row.change(e.get());
        // The edit read back is sanitised by load, so this one must be as well before the two are
        // compared.
        edit_params_sanitise(e.get());
        std::string text = write_text(*e);
        // Compares the whole list, so an extra member or a different order fails just like a
        // missing one.
        EXPECT_EQ(member_keys(text), row.keys) << text;
        auto back = load(text);
        EXPECT_EQ(edit_params_equal(e.get(), back.get()), 1) << text;
        // Writing the edit again catches a value that compares equal but prints differently.
        EXPECT_EQ(write_text(*back), text);
    }
}

TEST(EditJson, MembersAreWrittenInTheirFixedOrderAndForm)
{
    auto e = zeroed();
    e->tint = -12;
    e->exposure = 0.5f;
    e->tone_mapper = 2;
    strcpy(e->dcp_profile, "builtin");
    e->rotation = 1;
    e->crop = {0.25f, 0, 0.5f, 0.75f};
    e->grade_warm = 12;
    e->mixer[1] = 25;
    add_plugin(e.get(), "vignette", {0.5f, 2});
    e->plugins[0].enabled = 0;
    // A plug-in without values still writes "values":[], as the second slot in the expected text
    // shows.
    add_plugin(e.get(), "dehaze", {});
    EDIT_SPOT spot;
    edit_spot_init(&spot, EDIT_SPOT_HEAL);
    spot.x = 0.25f;
    spot.y = 0.5f;
    spot.radius = 0.125f;
    spot.source_x = 0.75f;
    edit_spot_add(e.get(), &spot);
    EDIT_REGION r;
    edit_region_init(&r, EDIT_REGION_RADIAL);
    r.ry = 0.25f;
    r.exposure = 1;
    r.noise = 5;
    edit_region_add(e.get(), &r);
    // A brush without dabs writes an empty "dabs" list and none of the radial geometry, so the
    // kind decides which members a region has.
    edit_region_init(&r, EDIT_REGION_BRUSH);
    edit_region_add(e.get(), &r);
    e->levels[2].midtones = 1;
    // The points are set in the order 0, 1, 0.5 but written as 0, 0.5, 1: by the time of writing
    // they are sorted by x.
    edit_curve_set_point(&e->curves[1], 0, 0);
    edit_curve_set_point(&e->curves[1], 1, 1);
    edit_curve_set_point(&e->curves[1], 0.5f, 0.75f);
    edit_params_sanitise(e.get());

    // Records in a list are written in full, defaults such as feather 0.5 included, while
    // top-level fields appear only when changed. The position in the array picks the name:
    // levels[2] becomes "green" and curves[1] becomes "red".
    EXPECT_EQ(write_text(*e),
              "{\"tint\":-12,\"exposure\":0.5,\"tone_mapper\":2,\"dcp_profile\":\"builtin\",\"rotation\":1,"
              "\"crop\":{\"x\":0.25,\"y\":0,\"w\":0.5,\"h\":0.75},\"balance\":{},\"grade_warm\":12,"
              "\"mixer\":[0,25,0,0,0,0],"
              "\"plugins\":[{\"id\":\"vignette\",\"enabled\":0,\"values\":[0.5,2]},{\"id\":\"dehaze\",\"values\":[]}],"
              "\"layers\":[{\"kind\":\"heal\",\"x\":0.25,\"y\":0.5,\"radius\":0.125,\"feather\":0.5,\"opacity\":1,"
              "\"source_x\":0.75,\"source_y\":0}],"
              "\"regions\":[{\"kind\":\"radial\",\"x0\":0.5,\"y0\":0.5,\"rx\":0.5,\"ry\":0.25,\"angle\":0,"
              "\"feather\":0.5,\"exposure\":1,\"contrast\":0,\"saturation\":0,\"temperature\":0,\"tint\":0,"
              "\"noise\":5},"
              "{\"kind\":\"brush\",\"feather\":0.5,\"exposure\":0,\"contrast\":0,\"saturation\":0,"
              "\"temperature\":0,\"tint\":0,\"dabs\":[]}],"
              "\"levels\":{\"green\":{\"in_black\":0,\"in_white_cut\":0,\"midtones\":1,\"out_black\":0,"
              "\"out_white_cut\":0}},"
              "\"curves\":{\"red\":[[0,0],[0.5,0.75],[1,1]]}}");
}

TEST(EditJson, NestedMembersAreWrittenOnlyWhereTheyChangeSomething)
{
    const struct {
        const char *what;
        Change change;
        const char *text;
    } rows[] = {
        {"hsl bands and values", [](EDIT_PARAMS *e) { e->hsl.saturation[1] = 5, e->hsl.hue[7] = -5; },
         "{\"hsl\":{\"oranges\":{\"saturation\":5},\"magentas\":{\"hue\":-5}}}"},
        {"a lens that is the identity but has a profile",
         [](EDIT_PARAMS *e) {
             // With an identity lens the three number arrays are left out and just the profile
             // name remains.
             edit_lens_init(&e->lens);
             strcpy(e->lens_profile, "L");
         },
         "{\"lens\":{\"profile\":\"L\"}}"},
        {"lens values that differ from the identity",
         [](EDIT_PARAMS *e) {
             edit_lens_init(&e->lens);
             // One changed element writes its whole array, here [1,1,0,0.5,0,0], where the two
             // ones come from the identity. Distortion still equals the identity and is left out.
             e->lens.tca[3] = 0.5f;
             e->lens.vignetting[2] = -1;
         },
         "{\"lens\":{\"tca\":[1,1,0,0.5,0,0],\"vignetting\":[0,0,-1]}}"},
        {"zero distortion with a vignetting term",
         [](EDIT_PARAMS *e) { e->lens.vignetting[0] = 0.5f; },
         "{\"lens\":{\"distortion\":[0,0,0,0,0],\"tca\":[0,0,0,0,0,0],\"vignetting\":[0.5,0,0]}}"},
        {"a crop without width", [](EDIT_PARAMS *e) { e->crop = {0.5f, 0.5f, 0, 0.25f}; }, "{}"},
        {"balance warm only", [](EDIT_PARAMS *e) { e->balance_warm[1] = 3; }, "{\"balance\":{\"warm\":[0,3,0]}}"},
        {"a region's luma range and colour",
         [](EDIT_PARAMS *e) {
             EDIT_REGION r;
             edit_region_init(&r, EDIT_REGION_BACKGROUND);
             r.enabled = 0;
             // Lowering range_high from its default brings in all three range members, including
             // the unchanged range_low and range_smooth.
             r.range_high = 0.5f;
             // This switch has no member of its own: the presence of "colour_range" stands for it,
             // and colour_amount is written along with it.
             r.colour_range_on = 1;
             r.colour_range[2] = 0.25f;
             r.colour_amount = 0.25f;
             r.hsl.lightness[0] = 1;
             edit_region_add(e, &r);
         },
         "{\"regions\":[{\"kind\":\"background\",\"enabled\":0,\"feather\":0.5,\"exposure\":0,\"contrast\":0,"
         "\"saturation\":0,\"temperature\":0,\"tint\":0,\"hsl\":{\"reds\":{\"lightness\":1}},\"range_low\":0,"
         "\"range_high\":0.5,\"range_smooth\":0.5,\"colour_range\":[0,0,0.25],\"colour_amount\":0.25}]}"},
        {"a linear region and a disabled red-eye spot",
         [](EDIT_PARAMS *e) {
             EDIT_REGION r;
             edit_region_init(&r, EDIT_REGION_LINEAR);
             r.invert = 1;
             edit_region_add(e, &r);
             EDIT_SPOT s;
             // Unlike the heal spot in the test above, a red-eye spot writes no source position.
             // "enabled" appears because it is 0; a spot that is on leaves it out.
             edit_spot_init(&s, EDIT_SPOT_REDEYE);
             s.enabled = 0;
             s.radius = 0.25f;
             edit_spot_add(e, &s);
         },
         "{\"layers\":[{\"kind\":\"redeye\",\"x\":0,\"y\":0,\"radius\":0.25,\"feather\":0.5,\"opacity\":1,"
         "\"enabled\":0}],\"regions\":[{\"kind\":\"linear\",\"invert\":1,\"x0\":0.5,\"y0\":0,\"x1\":0.5,"
         "\"y1\":0.5,\"exposure\":0,\"contrast\":0,\"saturation\":0,\"temperature\":0,\"tint\":0}]}"},
        {"plug-in texts and colours",
         [](EDIT_PARAMS *e) {
             add_plugin(e, "watermark", {1});
             e->plugins[0].text_count = 1;
             strcpy(e->plugins[0].texts[0], "a \"quoted\" text");
             // The count decides how many colours are written, so the all-zero first colour is
             // there too and the second keeps its index.
             e->plugins[0].color_count = 2;
             e->plugins[0].colors[1][1] = 0.5f;
         },
         "{\"plugins\":[{\"id\":\"watermark\",\"values\":[1],\"texts\":[\"a \\\"quoted\\\" text\"],"
         "\"colors\":[[0,0,0,0],[0,0.5,0,0]]}]}"},
    };
    for (const auto &row : rows) {
        auto e = zeroed();
        row.change(e.get());
        // Nothing is sanitised here, so the text shows what the writer itself leaves out. The crop
        // of width 0 gives "{}" because the writer skips it, and a lens still at zero distortion
        // writes its arrays because zero is not the identity.
        EXPECT_EQ(write_text(*e), row.text) << row.what;
    }
}

// ---- reading ----

/* A member of the wrong JSON type, at any depth, is read as if it were
 * missing: the field keeps what it held. */
TEST(EditJson, AMemberOfTheWrongTypeLeavesItsFieldAsItWas)
{
    auto rich = zeroed();
    rich_edit(rich.get());
    cJSON *root = cJSON_CreateObject();
    sidecar_edit_to_json(root, rich.get());

    /* The base the object is read into holds other values everywhere. */
    auto base = zeroed();
    // The fixed seed gives the same base on each run, so a failing path can be reproduced.
    std::mt19937_64 rng(2120);
    edit_fill_hostile(*base, rng);
    edit_params_sanitise(base.get());
    // Reading appends to slots already in use. With the counts at 0, the records from the JSON
    // start at slot 0 and cannot be refused because the lists are full.
    base->plugin_count = base->layer_count = base->region_count = 0;

    /* Every object member at any depth, by its path of child indexes. */
    std::vector<std::vector<int>> paths;
    // Walks the tree depth first. The lambda is held in a std::function so that it can call
    // itself, and path is one shared vector that is pushed before each descent and popped after
    // it.
    std::function<void(const cJSON *, std::vector<int> &)> walk = [&](const cJSON *node, std::vector<int> &path) {
        int i = 0;
        for (const cJSON *c = node->child; c; c = c->next, i++) {
            path.push_back(i);
            // Only members of objects are recorded, since they are the ones replaced by key below.
            // Array elements are still walked through, which reaches the objects inside "regions"
            // or "layers".
            if (cJSON_IsObject(node)) paths.push_back(path);
            walk(c, path);
            path.pop_back();
        }
    };
    std::vector<int> path;
    walk(root, path);
    // Guards the loop below against running over next to nothing, for example if rich_edit lost
    // most of its changes.
    ASSERT_GT(paths.size(), 80u);

    auto wrong = zeroed(), missing = zeroed();
    for (const auto &p : paths) {
        // Copy a gets a value of the wrong type at this path, and copy b loses the member
        // altogether. Fresh copies for each path keep the changes from adding up.
        cJSON *a = cJSON_Duplicate(root, 1), *b = cJSON_Duplicate(root, 1);
        cJSON *pa = a, *pb = b, *ia = NULL, *ib = NULL;
        std::string where;
        // Follows the indexes in both copies at once, which works because they still have the same
        // shape. At the end ia and ib are the member itself, and pa and pb its parents.
        for (size_t d = 0; d < p.size(); d++) {
            ia = cJSON_GetArrayItem(pa, p[d]);
            ib = cJSON_GetArrayItem(pb, p[d]);
            where += std::string("/") + (ia->string ? ia->string : std::to_string(p[d]));
            if (d + 1 < p.size()) pa = ia, pb = ib;
        }
        // Picks a type that is wrong for the member: a number in place of a string, and a string
        // in place of anything else, be it number, array or object.
        cJSON *other = cJSON_IsString(ia) ? cJSON_CreateNumber(7) : cJSON_CreateString("7");
        // Replacing the item deletes it together with its name, so the key is copied out first.
        std::string key = ia->string;
        ASSERT_TRUE(cJSON_ReplaceItemInObjectCaseSensitive(pa, key.c_str(), other));
        // Detaching hands the member over to the caller, so it must be deleted here.
        cJSON_Delete(cJSON_DetachItemViaPointer(pb, ib));
        *wrong = *base;
        *missing = *base;
        sidecar_edit_from_json(a, wrong.get());
        sidecar_edit_from_json(b, missing.get());
        // Both reads start from the same base, so equal bytes mean that the wrong type had the
        // same effect as leaving the member out. The path in the message, such as /crop/x, tells
        // which member failed.
        EXPECT_TRUE(same_bytes(*wrong, *missing)) << where;
        cJSON_Delete(a);
        cJSON_Delete(b);
    }
    cJSON_Delete(root);

    /* Array elements that are not numbers leave their element alone. */
    auto e = zeroed();
    for (float &v : e->toneeq) v = 0.25f;
    // Elements 0 and 2 are numbers and are taken. The string, the null and the five positions past
    // the end keep 0.25. An object for "mixer" is ignored even though it has a key that looks like
    // an index.
    read_text("{\"toneeq\":[1,\"x\",0.5,null],\"mixer\":{\"0\":5},\"exposure\":true,\"denoise_model\":7}", *e);
    const float expect[9] = {1, 0.25f, 0.5f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f};
    EXPECT_EQ(memcmp(e->toneeq, expect, sizeof(expect)), 0);
    EXPECT_EQ(e->mixer[0], 0.0f);
    EXPECT_EQ(e->exposure, 0.0f);
    EXPECT_STREQ(e->denoise_model, "");

    /* Not an object at all: nothing is read. */
    cJSON *array = cJSON_Parse("[{\"exposure\":1}]");
    // The object inside the array holds an exposure of 1, so a reader that looked into it would
    // show up below.
    sidecar_edit_from_json(array, e.get());
    sidecar_edit_from_json(NULL, e.get());
    EXPECT_EQ(e->exposure, 0.0f);
    cJSON_Delete(array);
}

/* JSON numbers are clamped to an integer field's range before they are
 * converted: 1e300 and NaN are no undefined behaviour. */
TEST(EditJson, NumbersAreClampedBeforeTheyBecomeIntegers)
{
    auto e = zeroed();
    read_text("{\"rotation\":1e300,\"highlight_mode\":-1e300,\"auto_mode\":1e300,\"auto_pending\":-7,"
              "\"lens_auto\":2.9,\"tone_mapper\":-2.9,\"exposure\":1e300,\"tint\":-1e300,"
              "\"plugins\":[{\"id\":\"p\",\"enabled\":-1e300}],\"layers\":[{\"enabled\":1e300}],"
              "\"regions\":[{\"kind\":\"sky\",\"enabled\":1e300,\"invert\":-1e300}]}",
              *e);
    // Converting a double that is outside the range of the integer type is undefined in C++, so
    // the limits must be applied to the double first.
    EXPECT_EQ(e->rotation, INT32_MAX);
    EXPECT_EQ(e->highlight_mode, INT32_MIN);
    EXPECT_EQ(e->auto_mode, UINT32_MAX);
    // auto_pending is unsigned, so -7 stops at 0 instead of wrapping round to a huge value.
    EXPECT_EQ(e->auto_pending, 0u);
    EXPECT_EQ(e->lens_auto, 2) << "truncated toward zero";
    EXPECT_EQ(e->tone_mapper, -2);
    EXPECT_EQ(e->exposure, FLT_MAX);
    EXPECT_EQ(e->tint, -FLT_MAX);
    EXPECT_EQ(e->plugins[0].enabled, INT32_MIN);
    // The spot has no "kind" and is still taken, unlike a region, which needs a known one.
    EXPECT_EQ(e->layers[0].enabled, INT32_MAX);
    EXPECT_EQ(e->regions[0].enabled, INT32_MAX);
    EXPECT_EQ(e->regions[0].invert, INT32_MIN);
    edit_params_sanitise(e.get());
    // Reading keeps a number within its type, sanitising within the meaning of the field. A
    // rotation of 1e300 first becomes INT32_MAX and then 3, the highest one kept.
    EXPECT_EQ(e->rotation, 3);
    EXPECT_EQ(e->highlight_mode, 0);
    // Of the 32 bits that were set, just the two defined modes stay.
    EXPECT_EQ(e->auto_mode, EDIT_AUTO_ADJUST | EDIT_AUTO_AI);
    EXPECT_EQ(e->exposure, 5.0f);
    EXPECT_EQ(e->tint, -150.0f);

    /* A built object can hold NaN, which no JSON text can. */
    cJSON *root = cJSON_CreateObject();
    for (const char *key : {"rotation", "auto_mode", "flip_vertical", "exposure"}) {
        cJSON *n = cJSON_CreateNumber(0);
        // NaN is written straight into the node, after cJSON has created it from an ordinary 0.
        n->valuedouble = NAN;
        cJSON_AddItemToObject(root, key, n);
    }
    auto f = zeroed();
    // These start away from 0, so the zeros checked below prove that NaN was read as 0 and the
    // member was not just skipped.
    f->rotation = 2;
    f->auto_mode = 4;
    sidecar_edit_from_json(root, f.get());
    cJSON_Delete(root);
    EXPECT_EQ(f->rotation, 0);
    EXPECT_EQ(f->auto_mode, 0u);
    EXPECT_EQ(f->flip_vertical, 0);
    EXPECT_TRUE(std::isnan(f->exposure)) << "a float takes NaN; sanitising clamps it";
}

TEST(EditJson, ArraysOfRecordsAreCutToTheirLimits)
{
    std::string plugins, layers, regions;
    // 14 plug-ins, 66 spots and 9 radial regions go just past the limits of 12, 64 and 8. The ids,
    // x values and exposures follow the position, so the checks can tell which elements were kept.
    for (int i = 0; i < 14; i++) plugins += std::string(i ? "," : "") + "{\"id\":\"p" + std::to_string(i) + "\"}";
    for (int i = 0; i < 66; i++) layers += std::string(i ? "," : "") + "{\"x\":" + std::to_string(i % 2) + "}";
    /* An unknown kind, a non-object and a kind that is no string take no place. */
    regions = "{\"kind\":\"cloud\"},5,{\"kind\":1}";
    // The string already starts with three refused elements, so a comma can go before each region,
    // the first included.
    for (int i = 0; i < 9; i++) regions += ",{\"kind\":\"radial\",\"exposure\":" + std::to_string(i) + "}";
    auto e = zeroed();
    read_text("{\"plugins\":[{\"id\":\"\"},{\"enabled\":1}," + plugins + "],\"layers\":[1,\"x\"," + layers +
                  "],\"regions\":[" + regions + "]}",
              *e);
    ASSERT_EQ(e->plugin_count, 12);
    // The element with an empty id and the one without an id come first in the text. If they took
    // up slots, p0 would not be at index 0.
    EXPECT_STREQ(e->plugins[0].id, "p0") << "refused elements are skipped";
    EXPECT_STREQ(e->plugins[11].id, "p11");
    EXPECT_EQ(e->plugins[0].enabled, 1) << "a missing enabled means on";
    EXPECT_EQ(e->layer_count, 64);
    // x alternates 0, 1, 0, so a 1 at index 1 shows that the number and the string at the front of
    // the list took no place.
    EXPECT_EQ(e->layers[1].x, 1.0f);
    EXPECT_EQ(e->layers[0].radius, 0.05f) << "a spot starts from its kind's defaults";
    ASSERT_EQ(e->region_count, 8);
    EXPECT_EQ(e->regions[0].exposure, 0.0f);
    // The regions carry exposures 0 to 8. The last one kept is 7, so the ninth is dropped and no
    // earlier one is overwritten.
    EXPECT_EQ(e->regions[7].exposure, 7.0f);
    EXPECT_EQ(e->regions[0].ry, 0.35f) << "a region starts from its kind's defaults";

    /* Reading appends to the slots already there. */
    auto f = zeroed();
    // Appending means that a caller who wants only the slots from the text must start with an edit
    // that has none.
    edit_plugin_add(f.get(), "kept");
    read_text("{\"plugins\":[{\"id\":\"new\",\"values\":[1,2]}]}", *f);
    ASSERT_EQ(f->plugin_count, 2);
    EXPECT_STREQ(f->plugins[0].id, "kept");
    EXPECT_STREQ(f->plugins[1].id, "new");
    EXPECT_EQ(f->plugins[1].value_count, 2);
}

TEST(EditJson, CurvesDabsAndColourRangesAreReadByTheirRules)
{
    auto e = zeroed();
    for (int c = 0; c < 4; c++) {
        // Fills each curve beforehand, so that an emptied curve can be told from one that was
        // never set.
        edit_curve_set_point(&e->curves[c], 0.1f, 0.2f);
        edit_curve_set_point(&e->curves[c], 0.3f, 0.4f);
    }
    // One coordinate is too few and a string is no coordinate, so the first two points are
    // skipped. The third has an extra item, which is ignored.
    std::string points = "[0.5],[\"a\",1],[0.25,0.5,9]";
    for (int i = 0; i < 20; i++) points += ",[" + std::to_string(0.03 * i) + "," + std::to_string(i) + "]";
    // Once "curves" is present it replaces the whole set: curves without a key, and "blue" with a
    // number in place of a list, end up empty.
    read_text("{\"curves\":{\"red\":[" + points + "],\"blue\":5}}", *e);
    EXPECT_EQ(e->curves[0].count, 0) << "a curve whose key is missing is emptied";
    EXPECT_EQ(e->curves[2].count, 0);
    EXPECT_EQ(e->curves[3].count, 0);
    EXPECT_EQ(e->curves[0].x[0], 0.0f);
    ASSERT_EQ(e->curves[1].count, 16);
    EXPECT_EQ(e->curves[1].x[0], 0.25f) << "short and non-number points are skipped";
    EXPECT_EQ(e->curves[1].y[0], 0.5f);
    // The 16 places go to the point at 0.25 and then to i = 0 to 14, so the last y is 14. The x at
    // index 0 stays 0.25 although the next one is 0, which shows that reading does not sort.
    EXPECT_EQ(e->curves[1].y[15], 14.0f) << "stored order, not sorted; the rest dropped";

    auto r = zeroed();
    // Of the five dab entries two are kept. A dab needs exactly four items: three are too few,
    // five too many, and the bare 7 is no list. The one with a string among its four items is
    // accepted.
    read_text("{\"regions\":["
              "{\"kind\":\"brush\",\"colour_range\":[0.5,0.1],\"dabs\":[[0.1,0.2,0.3],[0.5,0.5,\"x\",1],"
              "[3,-3,0.5,-2,1],[0.25,0.25,0.25,0.25],7]},"
              "{\"kind\":\"linear\",\"colour_range\":[0.5,0.1,\"x\"],\"dabs\":[[0.1,0.2,0.3,0.4]]},"
              "{\"kind\":\"radial\",\"colour_range\":[0.75,0.125,-0.25]}]}",
              *r);
    ASSERT_EQ(r->region_count, 3);
    const EDIT_REGION &brush = r->regions[0];
    EXPECT_EQ(brush.colour_range_on, 0) << "two numbers are no colour";
    ASSERT_EQ(brush.dab_count, 2);
    EXPECT_EQ(brush.dabs[0].x, 0.5f);
    EXPECT_EQ(brush.dabs[0].radius, 0.0f) << "an item that is no number counts as 0";
    EXPECT_EQ(brush.dabs[0].strength, 1.0f);
    EXPECT_EQ(brush.dabs[1].x, 0.25f);
    EXPECT_EQ(r->regions[1].dab_count, 0) << "only a brush keeps dabs";
    // The third item is a string, so this is no colour either, although the list has the right
    // length.
    EXPECT_EQ(r->regions[1].colour_range_on, 0);
    EXPECT_EQ(r->regions[2].colour_range_on, 1);
    EXPECT_EQ(r->regions[2].colour_range[0], 0.75f);
    EXPECT_EQ(r->regions[2].colour_range[2], -0.25f);

    /* Dabs are clamped and the 513th is refused. */
    std::string dabs;
    for (int i = 0; i < 520; i++) dabs += std::string(i ? "," : "") + "[5,-5,9,0.5]";
    auto d = zeroed();
    read_text("{\"regions\":[{\"kind\":\"brush\",\"dabs\":[" + dabs + "]}]}", *d);
    EXPECT_EQ(d->regions[0].dab_count, 512);
    // The clamping happens while reading, since no sanitise call follows. x goes from 5 to 2, y
    // from -5 to -1 and the radius from 9 to 2.
    EXPECT_EQ(d->regions[0].dabs[511].x, 2.0f);
    EXPECT_EQ(d->regions[0].dabs[511].y, -1.0f);
    EXPECT_EQ(d->regions[0].dabs[511].radius, 2.0f);
}

TEST(EditJson, TextsAreCutToTheirBuffers)
{
    std::string long_text(600, 'a');
    auto e = zeroed();
    read_text("{\"denoise_model\":\"" + long_text + "\",\"dcp_profile\":\"" + long_text + "\",\"lens\":{\"profile\":\"" +
                  long_text + "\"},\"plugins\":[{\"id\":\"" + long_text + "\",\"texts\":[\"" + long_text +
                  "\",5,\"b\",\"d\"],\"values\":[1,\"x\",3],\"colors\":[[1,0.5],\"x\",[1,1,1,1,1],[],[],[],[]]}]}",
              *e);
    // Each length is the size of the buffer less one byte for the terminator, such as 47
    // characters in a buffer of 48.
    EXPECT_EQ(strlen(e->denoise_model), 47u);
    EXPECT_EQ(strlen(e->dcp_profile), 127u);
    EXPECT_EQ(strlen(e->lens_profile), 95u);
    const EDIT_PLUGIN_SLOT &s = e->plugins[0];
    EXPECT_EQ(strlen(s.id), 31u);
    // Four texts are given and the fourth is dropped. The number in second place becomes an empty
    // text, so "b" stays at index 2 and later texts do not shift.
    EXPECT_EQ(s.text_count, 3);
    EXPECT_EQ(strlen(s.texts[0]), 511u);
    EXPECT_STREQ(s.texts[1], "") << "a text that is no string stays empty";
    EXPECT_STREQ(s.texts[2], "b");
    EXPECT_EQ(s.value_count, 3);
    // A value that is no number is read as 0 and keeps its position, since plug-in values are told
    // apart by index.
    EXPECT_EQ(s.values[1], 0.0f);
    EXPECT_EQ(s.values[2], 3.0f);
    // Seven colours are given and six kept. The string in second place counts as one of them,
    // which is why the colour with five items is still at index 2.
    EXPECT_EQ(s.color_count, 6);
    EXPECT_EQ(s.colors[0][1], 0.5f);
    // Components missing from a short colour are 0, and a fifth one is ignored.
    EXPECT_EQ(s.colors[0][2], 0.0f);
    EXPECT_EQ(s.colors[2][3], 1.0f);
    EXPECT_TRUE(edit_lens_is_identity(&e->lens)) << "a lens object starts from the identity";
}

// ---- one plug-in slot ----

TEST(EditJson, PluginSlotObjects)
{
    EDIT_PLUGIN_SLOT slot;
    // The pattern lets the loop below see a write to any single byte of the slot.
    memset(&slot, 0x5a, sizeof(slot));
    // A slot needs an object with a non-empty string under "id". The last entry shows that the key
    // is matched with its case.
    const char *refused[] = {"[]", "{}", "{\"id\":\"\"}", "{\"id\":3}", "\"id\"", "{\"ID\":\"x\"}"};
    for (const char *text : refused) {
        cJSON *o = cJSON_Parse(text);
        EXPECT_EQ(sidecar_plugin_from_json(o, &slot), -1) << text;
        cJSON_Delete(o);
        // A refused element must leave the slot exactly as it was, not half filled.
        for (size_t i = 0; i < sizeof(slot); i++) ASSERT_EQ(((unsigned char *)&slot)[i], 0x5a) << text;
    }
    cJSON *o = cJSON_Parse("{\"id\":\"edgelift\",\"enabled\":0.9}");
    EXPECT_EQ(sidecar_plugin_from_json(o, NULL), -1);
    EXPECT_EQ(sidecar_plugin_from_json(o, &slot), 0);
    cJSON_Delete(o);
    EXPECT_STREQ(slot.id, "edgelift");
    // 0.9 is cut to 0, not rounded to 1, so the plug-in is off.
    EXPECT_EQ(slot.enabled, 0);
    EXPECT_EQ(slot.value_count, 0);
    EXPECT_EQ(slot.texts[2][0], 0) << "an accepted element starts from a zero slot";

    EXPECT_EQ(sidecar_plugin_to_json(NULL), nullptr);
    // The caller owns the object returned here and deletes it below.
    cJSON *w = sidecar_plugin_to_json(&slot);
    char *text = cJSON_PrintUnformatted(w);
    EXPECT_STREQ(text, "{\"id\":\"edgelift\",\"enabled\":0,\"values\":[]}");
    cJSON_free(text);
    cJSON_Delete(w);
}

// ---- round trips ----

/* Write, read into the default edit, sanitise: the same edit, and writing
 * it again gives the same text. Includes what the form leaves out on
 * purpose: geometry a region's kind does not use, a full-range
 * range_smooth, colour_amount without a colour, an identity lens. */
TEST(EditJson, WriteThenReadGivesTheSameEdit)
{
    const struct {
        const char *what;
        Change change;
    } rows[] = {
        {"default", [](EDIT_PARAMS *) {}},
        {"rich", rich_edit},
        {"identity lens from edit_lens_init", [](EDIT_PARAMS *e) { edit_lens_init(&e->lens); }},
        {"identity lens with a profile",
         [](EDIT_PARAMS *e) {
             edit_lens_init(&e->lens);
             strcpy(e->lens_profile, "P");
         }},
        {"regions with inert values",
         [](EDIT_PARAMS *e) {
             EDIT_REGION r;
             edit_region_init(&r, EDIT_REGION_LINEAR);
             // A linear region is written with x0, y0, x1 and y1 only, so rx, angle and feather
             // are lost in the text. The edits must still compare equal, because edit_params_equal
             // leaves out values that the region's kind does not use.
             r.rx = 1.5f;
             r.angle = 45;
             r.feather = 0.25f;
             // With the luma range still full, the smoothing has nothing to act on and is not
             // written. The same goes for the colour amount below while no colour is switched on.
             r.range_smooth = 0.125f;
             r.colour_amount = 0.875f;
             edit_region_add(e, &r);
             edit_region_init(&r, EDIT_REGION_SUBJECT);
             r.x0 = 1.5f;
             r.x1 = -0.5f;
             r.feather = 0.75f;
             edit_region_add(e, &r);
             edit_region_init(&r, EDIT_REGION_RADIAL);
             r.x1 = 0.25f;
             edit_region_add(e, &r);
         }},
        {"everything at its limits",
         [](EDIT_PARAMS *e) {
             // 1e8 is far larger than the other numbers in this row, so it also tries how large
             // floats are printed and read.
             for (int i = 0; i < EDIT_MAX_PLUGINS; i++) add_plugin(e, "p", {1e8f, -1e8f});
             EDIT_SPOT s;
             edit_spot_init(&s, 2);
             for (int i = 0; i < EDIT_MAX_SPOTS; i++) edit_spot_add(e, &s);
             EDIT_REGION r;
             edit_region_init(&r, EDIT_REGION_BRUSH);
             EDIT_DAB dab = {-1, 2, 2, -1};
             // Fills the brush with as many dabs as it holds, and the region loop then stores that
             // full brush in each place.
             for (int i = 0; i < EDIT_MAX_DABS; i++) edit_region_add_dab(&r, &dab);
             for (int i = 0; i < EDIT_MAX_REGIONS; i++) edit_region_add(e, &r);
             // The points run from (0, 1) down to (1, 0) in steps of 1/15. Such fractions have no
             // exact decimal form, so the printed digits must be enough to bring back the same
             // float.
             for (auto &c : e->curves)
                 for (int i = 0; i < EDIT_MAX_CURVE_POINTS; i++) edit_curve_set_point(&c, i / 15.0f, 1 - i / 15.0f);
             e->temperature = 15000;
             e->tint = -150;
             e->sharpen_radius = 0.3f;
             e->stretch_gradient = 3;
             // Fills the name up to the byte before the last one, which is left for the
             // terminator.
             memset(e->dcp_profile, 'd', sizeof(e->dcp_profile) - 1);
         }},
    };
    for (const auto &row : rows) {
        auto e = zeroed();
        row.change(e.get());
        // Brings the edit into the same settled state that load produces, so the comparison covers
        // only the way through JSON.
        edit_params_sanitise(e.get());
        std::string text = write_text(*e);
        auto back = load(text);
        EXPECT_EQ(edit_params_equal(e.get(), back.get()), 1) << row.what;
        EXPECT_EQ(write_text(*back), text) << row.what;
    }
}

TEST(EditJson, RandomSanitisedRecordsSurviveTheRoundTrip)
{
    // A fixed seed makes the 40 rounds repeatable, and the round number in a failure message is
    // enough to find the record again.
    std::mt19937_64 rng(120);
    auto e = zeroed();
    for (int round = 0; round < 40; round++) {
        edit_fill_hostile(*e, rng);
        edit_params_sanitise(e.get());
        /* Every slot in use belongs to a plug-in: an empty id is refused on
         * reading by design. */
        for (int i = 0; i < e->plugin_count; i++)
            if (e->plugins[i].id[0] == '\0') strcpy(e->plugins[i].id, "plugin");
        // Cleared because the record read back starts from the default edit. These run-time
        // switches are not edits to be saved, and a set one would make the byte comparisons below
        // fail.
        e->quick_render = 0;
        for (auto &s : e->layers) s.show_marker = 0;
        for (auto &r : e->regions) r.show_mask = 0;
        std::string text = write_text(*e);
        auto back = load(text);
        ASSERT_EQ(edit_params_equal(e.get(), back.get()), 1) << "round " << round;
        ASSERT_EQ(write_text(*back), text) << "round " << round;
        /* Outside the values the form leaves out, the bytes are the same. */
        ASSERT_EQ(memcmp(e->plugins, back->plugins, sizeof(e->plugins)), 0) << "round " << round;
        // Compares the whole array, unused slots included, so sanitising must leave those in the
        // same state as a freshly initialised edit has them.
        ASSERT_EQ(memcmp(e->layers, back->layers, sizeof(e->layers)), 0) << "round " << round;
        ASSERT_EQ(memcmp(e->curves, back->curves, sizeof(e->curves)), 0) << "round " << round;
        // Covers the fields laid out before the lens. The lens and the regions get no byte
        // comparison, because an identity lens and unused region values are left out of the text
        // and come back as defaults.
        ASSERT_EQ(memcmp(e.get(), back.get(), offsetof(EDIT_PARAMS, lens)), 0) << "round " << round;
    }
}
