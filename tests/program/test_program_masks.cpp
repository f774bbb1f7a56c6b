/* Subject, sky and background regions on the real program, with stand-ins
 * of the mask models (tests/data/onnx) where the model store looks: the
 * catalogue rows take the stand-ins' sizes and digests (VELT_TEST_MODELS).
 * The photograph, made by ImageMagick, is a dark grey rest with a blue sky
 * along its top and a light grey subject in its lower middle; the subject
 * stand-in finds what is light, the sky stand-in what is blue. A region at
 * -1 EV darkens what its mask covers by one stop in the loupe and in the
 * exported file and leaves the rest as it was. A photograph whose mask was
 * asked for before its model was there gets it once the model is fetched
 * from the Models window (from a mirror folder through curl). At the
 * shut-down the masks, the mask models and the tone-curve network are let
 * go. A run whose model ran leaves no trace of the runtime's usage reports
 * in the user's folders. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "display_test.h"
#include "edit/edit_params.h"
#include "model/model.h"
#include "program_run.h"
#include "q_sha256.h"
#include "sidecar/sidecar.h"
#include "test_support.h"

namespace {

struct Rgb {
    double r, g, b;
};

/* The photograph's three parts, and where each is read: fractions of the
 * photograph (x, y, width, height) well inside the part, away from the
 * edges where a mask fades. */
const int PHOTO_W = 240, PHOTO_H = 160;
const Rgb REST = {38, 38, 38}, SKY = {13, 26, 128}, SUBJECT = {217, 217, 217};
struct Area {
    const char *name;
    Rgb colour;
    double x, y, w, h;
};
const Area AREAS[] = {
    {"sky", SKY, 0.25, 0.05, 0.5, 0.15},         /* rows 0..47 */
    {"subject", SUBJECT, 0.40, 0.56, 0.2, 0.25}, /* x 80..159, y 80..143 */
    {"rest", REST, 0.05, 0.45, 0.2, 0.4},
};

/* The subject's and the sky's stand-ins under the real rows' names. */
const char *const SUBJECT_ID = "birefnet-general-tiny";
const char *const SKY_ID = "skyseg";
const char *const TONE_ID = "seplut-fivek-srgb";

double to_light(double v)
{
    v /= 255.0;
    return v <= 0.04045 ? v / 12.92 : pow((v + 0.055) / 1.055, 2.4);
}

double to_step(double v)
{
    return 255.0 * (v <= 0.0031308 ? 12.92 * v : 1.055 * pow(v, 1 / 2.4) - 0.055);
}

/* The colour one stop darker: half the light. */
Rgb stop_darker(Rgb c)
{
    return {to_step(to_light(c.r) / 2), to_step(to_light(c.g) / 2), to_step(to_light(c.b) / 2)};
}

bool within(Rgb a, Rgb b, double tol)
{
    return fabs(a.r - b.r) <= tol && fabs(a.g - b.g) <= tol && fabs(a.b - b.b) <= tol;
}

std::string rgb_text(Rgb c)
{
    char s[64];
    snprintf(s, sizeof s, "%.1f,%.1f,%.1f", c.r, c.g, c.b);
    return s;
}

/* The photograph, as an 8-bit PNG. */
bool make_photo(const std::string &path)
{
    auto rgb = [](Rgb c) {
        return "rgb(" + std::to_string((int)c.r) + "," + std::to_string((int)c.g) + "," + std::to_string((int)c.b) +
               ")";
    };
    return display_run({"convert", "-size", std::to_string(PHOTO_W) + "x" + std::to_string(PHOTO_H), "xc:" + rgb(REST),
                        "-fill", rgb(SKY), "-draw", "rectangle 0,0 239,47", "-fill", rgb(SUBJECT), "-draw",
                        "rectangle 80,80 159,143", "PNG24:" + path},
                       nullptr, nullptr, 60) == 0;
}

/* The photograph's sidecar: one region of the kind at -1 EV, and the
 * automatic modes given (pending). */
bool write_region(const std::string &photo, int kind, unsigned auto_modes = 0)
{
    EDIT_PARAMS *e = new EDIT_PARAMS();
    edit_params_init(e);
    EDIT_REGION *r = new EDIT_REGION();
    edit_region_init(r, (unsigned)kind);
    r->exposure = -1.0f;
    const bool ok = edit_region_add(e, r) == 0 && (e->auto_mode = e->auto_pending = auto_modes, true) &&
                    sidecar_write_edit(photo.c_str(), e) == 0;
    delete r;
    delete e;
    return ok;
}

/* Copies the stand-in of each catalogue row into folder under the row's
 * file name and writes the list that gives the rows the stand-ins' sizes
 * and digests; the run reads it through VELT_TEST_MODELS. */
void stand_ins(ProgramRun &run, const std::vector<std::pair<std::string, std::string>> &models,
               const std::string &folder)
{
    std::filesystem::create_directories(folder);
    std::string list;
    for (const auto &[id, fixture] : models) {
        const MODEL_INFO *row = model_store_find(id.c_str());
        ASSERT_NE(row, nullptr) << id;
        const std::string bytes = test_read_file(fixture);
        ASSERT_FALSE(bytes.empty()) << fixture;
        ASSERT_TRUE(test_write_file(folder + "/" + row->file, bytes));
        unsigned char digest[SHA256_DIGEST_SIZE];
        char hex[SHA256_HEX_SIZE];
        sha256_buffer(bytes.data(), bytes.size(), digest);
        sha256_hex(digest, hex);
        list += id + " " + row->file + " " + std::to_string(bytes.size()) + " " + hex + "\n";
    }
    const std::string path = run.home() + "/stand-ins.txt";
    ASSERT_TRUE(test_write_file(path, list));
    run.set_env("VELT_TEST_MODELS", path);
}

std::string onnx(const std::string &name)
{
    return std::string(VELT_TEST_DATA_DIR) + "/onnx/" + name;
}

/* The folder where the model store looks. */
std::string model_folder(const ProgramRun &run)
{
    return run.home() + "/.local/share/veltrano/cache/models";
}

/* Settings with only Basic open, so the loupe has no editing mode on, and
 * the export preset "masks" (PNG into out, under the photograph's name,
 * every photograph shown) bound to F9. */
void write_settings(const ProgramRun &run, const std::string &out, const std::string &extra = "")
{
    const std::string config = run.home() + "/.config/veltrano";
    std::filesystem::create_directories(config + "/outputs");
    test_write_file(config + "/settings.json",
                    "{\n\t\"velt_settings\": 1,\n\t\"panel_sections\": 1" + extra + "\n}\n");
    test_write_file(config + "/outputs/masks.velt-output",
                    "{\"velt_output\": 1, \"format\": 1, \"quality\": 90, \"bit_depth\": 8, \"resize\": 0, "
                    "\"folder\": \"" +
                        out +
                        "\", \"subfolder\": \"\", \"name_pattern\": \"{name}\", \"overwrite\": 1, "
                        "\"ask_folder\": 0, \"all_shown\": 1}\n");
    test_write_file(config + "/shortcuts.json",
                    "{\"velt_shortcuts\": 1, \"named\": [{\"name\": \"masks\", \"key\": \"F9\"}]}\n");
}

/* Where the loupe shows the photograph, on the screen. */
struct Shown {
    double x = 0, y = 0, w = 0, h = 0;
};

bool shown_at(ProgramRun &run, unsigned long window, Shown *s)
{
    const std::string rect = run.wait_log_prefix("view rect ", 120);
    DisplayGeometry g;
    if (sscanf(rect.c_str(), "view rect %lf %lf %lf %lf", &s->x, &s->y, &s->w, &s->h) != 4 ||
        !display_geometry(window, &g))
        return false;
    s->x += g.x;
    s->y += g.y;
    return s->w > 0 && s->h > 0;
}

/* The mean colour of an area of the photograph in a shot of the loupe. */
Rgb shown_mean(const Screenshot &shot, const Shown &s, const Area &a)
{
    const int x0 = (int)ceil(s.x + a.x * s.w), x1 = (int)floor(s.x + (a.x + a.w) * s.w);
    const int y0 = (int)ceil(s.y + a.y * s.h), y1 = (int)floor(s.y + (a.y + a.h) * s.h);
    Rgb sum = {0, 0, 0};
    int n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            const auto p = shot.pixel(x, y);
            sum.r += p[0];
            sum.g += p[1];
            sum.b += p[2];
            n++;
        }
    return n ? Rgb{sum.r / n, sum.g / n, sum.b / n} : Rgb{-1, -1, -1};
}

/* The mean colour of an area of the photograph in an image file, as
 * ImageMagick reads it; -1s when it could not. */
Rgb file_mean(const std::string &file, const Area &a)
{
    const int x0 = (int)ceil(a.x * PHOTO_W), y0 = (int)ceil(a.y * PHOTO_H);
    const int w = (int)floor((a.x + a.w) * PHOTO_W) - x0, h = (int)floor((a.y + a.h) * PHOTO_H) - y0;
    std::string out;
    const std::string crop = std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x0) + "+" +
                             std::to_string(y0);
    Rgb c = {-1, -1, -1};
    if (display_run({"convert", file, "-crop", crop, "+repage", "-format",
                     "%[fx:255*mean.r] %[fx:255*mean.g] %[fx:255*mean.b]", "info:"},
                    &out, nullptr, 60) != 0 ||
        sscanf(out.c_str(), "%lf %lf %lf", &c.r, &c.g, &c.b) != 3)
        return {-1, -1, -1};
    return c;
}

/* What each area should read with a -1 EV region over the parts named. */
Rgb expected(const Area &a, const std::vector<std::string> &darkened)
{
    for (const std::string &name : darkened)
        if (name == a.name) return stop_darker(a.colour);
    return a.colour;
}

/* Every area of the shot as expected, within 4 steps of 255. */
bool loupe_as_expected(const Screenshot &shot, const Shown &s, const std::vector<std::string> &darkened,
                       std::string *said)
{
    bool ok = true;
    said->clear();
    for (const Area &a : AREAS) {
        const Rgb seen = shown_mean(shot, s, a), want = expected(a, darkened);
        ok = ok && within(seen, want, 4);
        *said += std::string(a.name) + " " + rgb_text(seen) + " (wanted " + rgb_text(want) + ") ";
    }
    return ok;
}

void quit_run(ProgramRun &run)
{
    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
    const std::string err = run.err();
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
}

std::string log_text(const std::vector<std::string> &lines)
{
    std::string all;
    for (const std::string &l : lines) all += l + "\n";
    return all;
}

/* A region kind over the photograph with its model here from the start:
 * the loupe and the exported file show the parts named one stop darker and
 * the others as they were. */
struct MaskCase {
    const char *name;
    int kind;
    const char *model_id, *fixture, *title;
    std::vector<std::string> darkened;
};

void region_darkens(const MaskCase &c)
{
    ProgramRun run(VELT_PROGRAM, std::string("mask-") + c.name);
    const std::string photo = run.photos() + "/scene.png", out = run.home() + "/out";
    std::filesystem::create_directories(out);
    ASSERT_TRUE(make_photo(photo));
    ASSERT_TRUE(write_region(photo, c.kind));
    write_settings(run, out);
    stand_ins(run, {{c.model_id, onnx(c.fixture)}}, model_folder(run));
    if (::testing::Test::HasFatalFailure()) return;

    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", photo}));
    const unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    Shown s;
    ASSERT_TRUE(shown_at(run, window, &s)) << run.err();
    /* the mask job's word; the pictures below say whether it was used */
    EXPECT_TRUE(run.wait_log(std::string("masks: ") + c.title + " for " + photo, 180)) << run.err();
    Screenshot shot;
    std::string said;
    EXPECT_TRUE(shot.take_until(std::string("mask-") + c.name,
                                [&](const Screenshot &sh) { return loupe_as_expected(sh, s, c.darkened, &said); },
                                120))
        << said << shot.path() << "\n" << run.err();

    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_key("F9"));
    ASSERT_NE(run.wait_log_prefix("exported scene.png to ", 180), "") << run.err();
    const std::string file = out + "/scene.png";
    for (const Area &a : AREAS) {
        const Rgb seen = file_mean(file, a), want = expected(a, c.darkened);
        EXPECT_TRUE(within(seen, want, 3)) << a.name << " of " << file << " reads " << rgb_text(seen) << ", wanted "
                                          << rgb_text(want);
    }
    quit_run(run);
}

const MaskCase SUBJECT_CASE = {"subject", EDIT_REGION_SUBJECT, SUBJECT_ID, "mask_subject.onnx",
                           "BiRefNet general (Swin tiny)", {"subject"}};
const MaskCase SKY_CASE = {"sky", EDIT_REGION_SKY, SKY_ID, "mask_sky_blue.onnx", "Sky segmentation (U2-Net)", {"sky"}};
/* the sky is background too: the subject's stand-in finds a twentieth of
 * it, which leaves it within the tolerance of a whole stop */
const MaskCase BACKGROUND_CASE = {"background", EDIT_REGION_BACKGROUND, SUBJECT_ID, "mask_subject.onnx",
                              "BiRefNet general (Swin tiny)", {"rest", "sky"}};

class ProgramMasks : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why = display_attach();
        if (!why.empty()) GTEST_SKIP() << why;
    }
};

/* One CTest test per suite: a run each. */
class ProgramMaskSubject : public ProgramMasks {};
class ProgramMaskSky : public ProgramMasks {};
class ProgramMaskBackground : public ProgramMasks {};
class ProgramMaskLater : public ProgramMasks {};
class ProgramMaskShutDown : public ProgramMasks {};
class ProgramModelTelemetry : public ProgramMasks {};

/* The entries under folder whose path has a part named part. */
std::vector<std::string> entries_named(const std::string &folder, const std::string &part)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->path().filename() == part) found.push_back(it->path().string());
    return found;
}

} // namespace

TEST_F(ProgramMaskSubject, ASubjectRegionDarkensTheSubjectInTheLoupeAndTheExport)
{
    region_darkens(SUBJECT_CASE);
}

TEST_F(ProgramMaskSky, ASkyRegionDarkensTheSkyInTheLoupeAndTheExport)
{
    region_darkens(SKY_CASE);
}

TEST_F(ProgramMaskBackground, ABackgroundRegionDarkensAllButTheSubject)
{
    region_darkens(BACKGROUND_CASE);
}

/* The Models window, 620 wide and 480 high under a 28-pixel title bar,
 * centred on the 1280 x 800 display: the model list's first row (the
 * subject's model) is chosen when it opens, and Fetch stands at 8, 408 of
 * its client area, 110 x 24. */
TEST_F(ProgramMaskLater, APhotographAskedForBeforeTheModelGetsItsMaskOnceTheModelIsFetched)
{
    ProgramRun run(VELT_PROGRAM, "mask-later");
    const std::string photo = run.photos() + "/scene.png", mirror = run.home() + "/mirror";
    ASSERT_TRUE(make_photo(photo));
    ASSERT_TRUE(write_region(photo, EDIT_REGION_SUBJECT));
    write_settings(run, run.home(), ",\n\t\"models_source\": \"file://" + mirror + "\"");
    stand_ins(run, {{SUBJECT_ID, onnx("mask_subject.onnx")}}, mirror);
    if (HasFatalFailure()) return;

    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", photo}));
    const unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    Shown s;
    ASSERT_TRUE(shown_at(run, window, &s)) << run.err();
    ASSERT_TRUE(run.wait_log("gui display size 1280x800", 60)) << run.err();
    /* the render asked for the mask, and its job found no model */
    ASSERT_TRUE(run.wait_log("status: no mask for this photograph: BiRefNet general (Swin tiny) is not fetched: "
                             "View > Models...",
                             180))
        << run.err();
    Screenshot before;
    std::string said;
    EXPECT_TRUE(before.take_until("mask-later-before",
                                  [&](const Screenshot &sh) { return loupe_as_expected(sh, s, {}, &said); }, 120))
        << "the photograph as it is, without its mask: " << said << before.path();

    /* View > Models..., the tenth entry, by the keys; then Fetch */
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_move_pointer(g.x + 100, g.y + 15));
    ASSERT_TRUE(display_move_pointer(g.x + 117, g.y + 15));
    ASSERT_TRUE(display_button(1, true));
    ASSERT_TRUE(display_button(1, false));
    ASSERT_TRUE(display_key("Home"));
    for (int i = 0; i < 9; i++) ASSERT_TRUE(display_key("Down"));
    ASSERT_TRUE(display_key("Return"));
    const int cx = g.x + (g.w - 620) / 2, cy = g.y + (g.h - 480 - 28) / 2 + 28;
    ASSERT_TRUE(display_move_pointer(cx + 40, cy + 420));
    ASSERT_TRUE(display_move_pointer(cx + 60, cy + 420));
    ASSERT_TRUE(display_button(1, true));
    ASSERT_TRUE(display_button(1, false));
    ASSERT_TRUE(run.wait_log("models: fetching birefnet-general-tiny", 60)) << run.err();
    ASSERT_NE(run.wait_log_prefix("model: BiRefNet-general-bb_swin_v1_tiny-epoch_232.onnx fetched and checked", 120),
              "")
        << run.err();
    ASSERT_TRUE(run.wait_log("masks: BiRefNet general (Swin tiny) for " + photo, 180)) << run.err();
    /* the Models window goes; the loupe shows the subject a stop darker */
    ASSERT_TRUE(display_move_pointer(g.x + g.w / 2, g.y + g.h - 5));
    ASSERT_TRUE(display_key("Escape"));
    Screenshot after;
    EXPECT_TRUE(after.take_until("mask-later-after",
                                 [&](const Screenshot &sh) { return loupe_as_expected(sh, s, {"subject"}, &said); },
                                 120))
        << said << after.path() << "\n" << run.err();
    quit_run(run);
}

/* A run that made a subject mask and ran AI Auto: the shut-down lets go of
 * the mask, its model and the tone-curve network once the job pools have
 * stopped (no worker can use them any more) and before it says the
 * workers stopped. */
TEST_F(ProgramMaskShutDown, TheShutDownLetsGoOfTheMasksAndTheToneCurveNetwork)
{
    ProgramRun run(VELT_PROGRAM, "mask-shut-down");
    const std::string photo = run.photos() + "/scene.png";
    ASSERT_TRUE(make_photo(photo));
    ASSERT_TRUE(write_region(photo, EDIT_REGION_SUBJECT, EDIT_AUTO_AI));
    write_settings(run, run.home());
    stand_ins(run,
              {{SUBJECT_ID, onnx("mask_subject.onnx")},
               {TONE_ID, std::string(VELT_TEST_DATA_DIR) + "/pth/seplut.pth"}},
              model_folder(run));
    if (HasFatalFailure()) return;

    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", photo}));
    const unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    ASSERT_TRUE(run.wait_log("masks: BiRefNet general (Swin tiny) for " + photo, 180)) << run.err();
    /* AI Auto ran on the opening and said so */
    ASSERT_NE(run.wait_log_prefix("status: AI Auto: ", 180), "") << run.err();
    ASSERT_TRUE(display_focus(window));
    quit_run(run);
    const std::string checkpoint = model_folder(run) + "/" + model_store_find(TONE_ID)->file;
    const std::vector<std::string> log = run.log_messages();
    EXPECT_TRUE(messages_in_order(log, {"closing: stopping the workers", "closing: the job pools stopped",
                                        "masks: 1 mask(s) and 1 model(s) let go",
                                        "seplut: the checkpoint " + checkpoint + " let go",
                                        "closing: workers stopped", "Veltrano exited cleanly"}))
        << log_text(log);
}

/* ONNX Runtime reports usage to its maker unless it is told not to, and
 * keeps a device identifier and an event database for it in the user's
 * cache folder (Microsoft/DeveloperTools/.onnxruntime). A run whose runtime
 * was loaded and whose subject model made a session and ran (the mask is
 * in the loupe) leaves nothing of it in its home, which holds its cache
 * folder, whatever the environment it was started with said. */
TEST_F(ProgramModelTelemetry, TheRuntimeKeepsNoDeviceIdentifierAndReportsNothing)
{
    ProgramRun run(VELT_PROGRAM, "model-telemetry");
    const std::string photo = run.photos() + "/scene.png";
    ASSERT_TRUE(make_photo(photo));
    ASSERT_TRUE(write_region(photo, EDIT_REGION_SUBJECT));
    write_settings(run, run.home());
    stand_ins(run, {{SUBJECT_ID, onnx("mask_subject.onnx")}}, model_folder(run));
    if (HasFatalFailure()) return;
    run.set_env("ORT_DISABLE_TELEMETRY", "0");

    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", photo}));
    const unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    EXPECT_NE(run.wait_log_prefix("model: ONNX Runtime 1.31.1", 180), "") << run.err();
    ASSERT_TRUE(run.wait_log("masks: BiRefNet general (Swin tiny) for " + photo, 180)) << run.err();
    Shown s;
    ASSERT_TRUE(shown_at(run, window, &s)) << run.err();
    Screenshot shot;
    std::string said;
    EXPECT_TRUE(shot.take_until("model-telemetry",
                                [&](const Screenshot &sh) { return loupe_as_expected(sh, s, {"subject"}, &said); },
                                120))
        << "the model ran: " << said << shot.path() << "\n" << run.err();
    EXPECT_EQ(entries_named(run.home(), ".onnxruntime"), std::vector<std::string>{});
    EXPECT_EQ(entries_named(run.home(), "DeveloperTools"), std::vector<std::string>{});
    ASSERT_TRUE(display_focus(window));
    quit_run(run);
    EXPECT_EQ(entries_named(run.home(), ".onnxruntime"), std::vector<std::string>{});
}
