/* The timelapse's settings, frame sizes, playing order, plan, encoder
 * choice and ffmpeg's command line: pure rules, checked against worked
 * examples (frames at 30 fps, sizes, CRF values). */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"
#include "timelapse/timelapse.h"

namespace {

// Returns a fresh copy, so a test can change its settings without touching another's. The expected
// plans below follow from these values at 30 fps: a single is held 3 s (90 frames), a series
// picture 0.1 s (3), a fade between singles takes 1 s (30) and a fade from or to a series 0.5 s
// (15).
TIMELAPSE_SETTINGS defaults()
{
    TIMELAPSE_SETTINGS s;
    timelapse_settings_defaults(&s);
    return s;
}

/* A plan entry as text: "H<from>@start+frames" or "F<from>><to>@start+frames". */
std::vector<std::string> entries(const TIMELAPSE_PLAN &plan)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < plan.count; i++) {
        const TIMELAPSE_FRAME &f = plan.frames[i];
        // Four 32-bit numbers of at most 11 characters, four marks and the final zero need 49
        // bytes, so no entry is cut short.
        char b[64];
        // A hold shows one picture, so its `to` is left out of the text and no test depends on
        // what the plan puts there.
        if (f.kind == TIMELAPSE_HOLD)
            snprintf(b, sizeof b, "H%d@%d+%d", f.from, f.start, f.frames);
        else
            snprintf(b, sizeof b, "F%d>%d@%d+%d", f.from, f.to, f.start, f.frames);
        out.push_back(b);
    }
    return out;
}

TEST(TimelapseSettings, ClampAndKeyTable)
{
    TIMELAPSE_SETTINGS s = defaults();
    EXPECT_EQ(s.gap_ms, 10000);
    EXPECT_STREQ(s.name, "timelapse");
    // From here every field gets a value outside its range, so one clamp call shows both ways of
    // mending: numbers such as fps move to the nearest limit, while choices such as size and codec
    // fall back to 0.
    s.gap_ms = -5;
    s.series_min = 1;
    s.single_hold = 0.0f;
    s.fade_series_series = 11.0f;
    s.fps = 500;
    s.size = 8;
    // Within the range but odd. The clamp takes it down to the even 1000, as yuv420p, which halves
    // both sides for colour, needs even sides.
    s.width = 1001;
    s.height = 9;
    s.codec = 5;
    s.quality = 101;
    s.draft = 7;
    // An empty name is replaced by the default one, which the last check of the clamp expects.
    s.name[0] = '\0';
    timelapse_settings_clamp(&s);
    EXPECT_EQ(s.gap_ms, 0);
    EXPECT_EQ(s.series_min, 2);
    EXPECT_FLOAT_EQ(s.single_hold, 0.01f);
    EXPECT_FLOAT_EQ(s.fade_series_series, 10.0f);
    EXPECT_EQ(s.fps, 120);
    EXPECT_EQ(s.size, 0);
    EXPECT_EQ(s.width, 1000);
    EXPECT_EQ(s.height, 16);
    EXPECT_EQ(s.codec, 0);
    EXPECT_EQ(s.quality, 100);
    EXPECT_EQ(s.draft, 1);
    EXPECT_STREQ(s.name, "timelapse");

    TIMELAPSE_KEY table[TIMELAPSE_KEY_COUNT];
    // The result is the number of rows filled. The name is text and has no row, since a row can
    // point only to a real or an integer.
    ASSERT_EQ(timelapse_settings_bind(&s, table), 15);
    EXPECT_EQ(timelapse_settings_bind(NULL, table), 0);
    const char *keys[] = {"gap_ms", "series_min", "single_hold", "series_frame", "fade_single_single",
                          "fade_single_series", "fade_series_single", "fade_series_series", "fps", "width",
                          "height", "size", "codec", "quality", "draft"};
    for (int i = 0; i < 15; i++) {
        EXPECT_STREQ(table[i].key, keys[i]);
        // Exactly one of the two pointers is set, and that tells a reader of the table which type
        // the key has. Both set or both null would fail here.
        EXPECT_TRUE((table[i].real == NULL) != (table[i].integer == NULL)) << keys[i];
    }
    // The rows point into `s` itself, so writing through the table changes the settings, and the
    // table is of use only while `s` lives. First, third and last row are checked to catch a
    // shifted order.
    EXPECT_EQ(table[0].integer, &s.gap_ms);
    EXPECT_EQ(table[2].real, &s.single_hold);
    EXPECT_EQ(table[14].integer, &s.draft);
}

TEST(TimelapseSize, ChoicesFromThePhotographsTheTableAndCustom)
{
    TIMELAPSE_SETTINGS s = defaults();
    const uint32_t w[] = {6000, 9000, 0, 3000}, h[] = {4000, 3000, 5000, 5000};
    int32_t W = 0, H = 0;
    // 9000 x 3000 is the widest but passes the limit of 8192, so both sides shrink: 3000 x 8192 /
    // 9000 = 2730.67, which ends as the even 2730.
    s.size = TIMELAPSE_SIZE_WIDEST;
    ASSERT_EQ(timelapse_frame_size(&s, w, h, 4, &W, &H), 0);
    EXPECT_EQ(W, 8192);
    EXPECT_EQ(H, 2730);
    s.size = TIMELAPSE_SIZE_TALLEST; /* 0 x 5000 is not known; the first of equals wins */
    ASSERT_EQ(timelapse_frame_size(&s, w, h, 4, &W, &H), 0);
    EXPECT_EQ(W, 3000);
    EXPECT_EQ(H, 5000);
    // With no known size the call returns -1 but still fills in 1920 x 1080, so the caller has a
    // usable frame either way.
    const uint32_t none_w[] = {0}, none_h[] = {0};
    EXPECT_EQ(timelapse_frame_size(&s, none_w, none_h, 1, &W, &H), -1);
    EXPECT_EQ(W, 1920);
    EXPECT_EQ(H, 1080);

    // Sizes 2, 5 and 6 come from the fixed table and ignore width and height; 7 takes them from
    // the settings. There 1001 goes down to 1000, 8 rises to 16, and 16384 x 1000 is halved to
    // 8192 x 500 so that the shape is kept.
    struct {
        int32_t size, width, height, want_w, want_h;
    } rows[] = {
        {2, 0, 0, 1280, 720},      {5, 0, 0, 3840, 2160},   {6, 0, 0, 7680, 4320},
        {7, 1001, 1001, 1000, 1000}, {7, 8, 8, 16, 16},     {7, 16384, 1000, 8192, 500},
    };
    for (const auto &r : rows) {
        s.size = r.size;
        s.width = r.width;
        s.height = r.height;
        // Fixed and custom sizes do not look at the photographs, so null lists with a count of 0
        // are accepted.
        ASSERT_EQ(timelapse_frame_size(&s, NULL, NULL, 0, &W, &H), 0);
        EXPECT_EQ(W, r.want_w) << r.size << " " << r.width;
        EXPECT_EQ(H, r.want_h) << r.size << " " << r.width;
    }
    EXPECT_STREQ(timelapse_size_name(3), "1080p");
    // A number past the end of the table gets the name of entry 0, the same fallback the clamp
    // uses.
    EXPECT_STREQ(timelapse_size_name(9), "Widest photograph");
}

TEST(TimelapseOrder, DatedByTimeThenUndatedInTheirOrder)
{
    // A time of 0 means undated. The dated ones sort to 1000, 3000, 3000, 5000, that is indices 5,
    // 2, 4, 1; the two equal times keep their order (2 before 4), and the undated 0 and 3 follow
    // in theirs.
    const int64_t t[] = {0, 5000, 3000, 0, 3000, 1000};
    size_t order[6];
    timelapse_sort_by_time(t, 6, order);
    const size_t want[] = {5, 2, 4, 1, 0, 3};
    for (int i = 0; i < 6; i++) EXPECT_EQ(order[i], want[i]) << i;
    const int64_t one[] = {0};
    timelapse_sort_by_time(one, 1, order);
    EXPECT_EQ(order[0], 0u);
}

TEST(TimelapsePlan, TenCloseTogetherAreOneSeries)
{
    std::vector<int64_t> t;
    // Pictures 2 s apart, well inside the default gap of 10 s, so nothing splits the run.
    for (int i = 0; i < 10; i++) t.push_back(1000000 + 2000 * i);
    TIMELAPSE_SETTINGS s = defaults();
    TIMELAPSE_PLAN plan;
    ASSERT_EQ(timelapse_plan(t.data(), t.size(), &s, &plan), 0);
    EXPECT_EQ(plan.series, 1u);
    EXPECT_EQ(plan.series_photos, 10u);
    EXPECT_EQ(plan.singles, 0u);
    ASSERT_EQ(plan.count, 10u);
    for (size_t i = 0; i < 10; i++) {
        EXPECT_EQ(plan.frames[i].kind, TIMELAPSE_HOLD);
        EXPECT_EQ(plan.frames[i].from, (int32_t)i);
        // Inside a series there are no fades: picture i starts right after the one before it, at 3
        // x i, and the ten end at frame 30.
        EXPECT_EQ(plan.frames[i].start, (int32_t)(3 * i));
        EXPECT_EQ(plan.frames[i].frames, 3);
    }
    EXPECT_EQ(plan.total, 30);
    timelapse_plan_free(&plan);
    // Freeing also resets the pointer and the count, so a freed plan reads as an empty one.
    EXPECT_EQ(plan.frames, nullptr);
    EXPECT_EQ(plan.count, 0u);
}

TEST(TimelapsePlan, SinglesSeriesFadesAndUndated)
{
    // In the second row five pictures of 3 frames fill 0 to 15, the 20 s pause is longer than the
    // 10 s gap and ends the series, the fade takes 15 to 30 and the single is held from 30 to 120.
    // Four pictures stay singles and five make a series, so the default minimum is 5.
    struct {
        const char *what;
        std::vector<int64_t> times;
        std::vector<std::string> want;
        size_t singles, series, series_photos;
    } rows[] = {
        {"four close photographs are too few for a series",
         {10000, 12000, 14000, 16000},
         {"H0@0+90", "F0>1@90+30", "H1@120+90", "F1>2@210+30", "H2@240+90", "F2>3@330+30", "H3@360+90"},
         4, 0, 0},
        {"a series then a single 20 s later",
         {10000, 12000, 14000, 16000, 18000, 38000},
         {"H0@0+3", "H1@3+3", "H2@6+3", "H3@9+3", "H4@12+3", "F4>5@15+15", "H5@30+90"},
         1, 1, 5},
        {"a single then a series, then a second series after a gap",
         {1000, 60000, 61000, 62000, 63000, 64000, 200000, 201000, 202000, 203000, 204000},
         {"H0@0+90", "F0>1@90+15", "H1@105+3", "H2@108+3", "H3@111+3", "H4@114+3", "H5@117+3", "F5>6@120+15",
          "H6@135+3", "H7@138+3", "H8@141+3", "H9@144+3", "H10@147+3"},
         1, 2, 10},
        {"undated photographs never join a series",
         {10000, 0, 0, 0, 0, 0},
         {"H0@0+90", "F0>1@90+30", "H1@120+90", "F1>2@210+30", "H2@240+90", "F2>3@330+30", "H3@360+90",
          "F3>4@450+30", "H4@480+90", "F4>5@570+30", "H5@600+90"},
         6, 0, 0},
        {"one photograph is one hold", {0}, {"H0@0+90"}, 1, 0, 0},
    };
    for (const auto &r : rows) {
        TIMELAPSE_SETTINGS s = defaults();
        TIMELAPSE_PLAN plan;
        ASSERT_EQ(timelapse_plan(r.times.data(), r.times.size(), &s, &plan), 0) << r.what;
        EXPECT_EQ(entries(plan), r.want) << r.what;
        EXPECT_EQ(plan.singles, r.singles) << r.what;
        EXPECT_EQ(plan.series, r.series) << r.what;
        EXPECT_EQ(plan.series_photos, r.series_photos) << r.what;
        // Entries follow one another without holes, so the total is the end of the last one. The
        // guard keeps count - 1 from wrapping round on an empty plan.
        if (plan.count) {
            EXPECT_EQ(plan.total, plan.frames[plan.count - 1].start + plan.frames[plan.count - 1].frames);
        }
        timelapse_plan_free(&plan);
    }
}

TEST(TimelapsePlan, RoundingNeverAccumulatesAndEmptyLengthsAddNothing)
{
    /* 0.1 s at 24 fps is 2.4 frames: the frames follow the running time */
    std::vector<int64_t> t;
    for (int i = 0; i < 10; i++) t.push_back(1000 + 100 * i);
    TIMELAPSE_SETTINGS s = defaults();
    s.fps = 24;
    TIMELAPSE_PLAN plan;
    ASSERT_EQ(timelapse_plan(t.data(), t.size(), &s, &plan), 0);
    // Ten times 2.4 is 24. Rounding each picture by itself to 2 frames would give only 20, and the
    // video would run short.
    EXPECT_EQ(plan.total, 24);
    timelapse_plan_free(&plan);

    /* fades of 0 s leave no entry */
    s = defaults();
    // A fade of no length is dropped rather than kept with 0 frames, so the holds meet directly at
    // 90 and 180.
    s.fade_single_single = 0.0f;
    const int64_t far[] = {1000, 100000, 200000};
    ASSERT_EQ(timelapse_plan(far, 3, &s, &plan), 0);
    EXPECT_EQ(entries(plan), (std::vector<std::string>{"H0@0+90", "H1@90+90", "H2@180+90"}));
    timelapse_plan_free(&plan);
    // Null times and a count of 0 are both refused with -1. The plan was freed just before, and
    // nothing is freed after these calls.
    EXPECT_EQ(timelapse_plan(NULL, 3, &s, &plan), -1);
    EXPECT_EQ(timelapse_plan(far, 0, &s, &plan), -1);
}

TEST(TimelapseCodec, EncoderChoiceByWholeWords)
{
    // Here libx264 appears only as the start of libx264rgb and as the third word of that line, and
    // neither may count. The tab after libvpx-vp9 checks that a word can end at something other
    // than a space.
    const char *list =
        " V....D libx264rgb           libx264 H.264 RGB (codec h264)\n"
        " V....D libopenh264          OpenH264 (codec h264)\n"
        " V....D libvpx-vp9\tlibvpx VP9\r\n"
        " VFS... prores_ks            Apple ProRes\n";
    struct {
        int32_t codec;
        // Codec 0 falls to libopenh264 because libx264 is not listed as an encoder. Codecs 1 and 3
        // have no encoder in the list; 5 and -1 are outside the table and give null as well.
        const char *want;
    } rows[] = {{0, "libopenh264"}, {1, NULL}, {2, "libvpx-vp9"}, {3, NULL}, {4, "prores_ks"}, {5, NULL}, {-1, NULL}};
    for (const auto &r : rows) {
        const char *got = timelapse_codec_encoder(r.codec, list);
        if (r.want)
            EXPECT_STREQ(got, r.want) << r.codec;
        else
            EXPECT_EQ(got, nullptr) << r.codec;
    }
    /* at the very start of the text the word does not count; at the end it does */
    EXPECT_EQ(timelapse_codec_encoder(1, "libx265 at the start"), nullptr);
    EXPECT_STREQ(timelapse_codec_encoder(1, "x libx265"), "libx265");
    EXPECT_EQ(timelapse_codec_encoder(0, NULL), nullptr);
    EXPECT_STREQ(timelapse_codec_name(2), "VP9");
    EXPECT_STREQ(timelapse_codec_container(2), "webm");
    // An unknown codec number still yields a container, mp4, the one H.264 uses.
    EXPECT_STREQ(timelapse_codec_container(9), "mp4");
}

/* The arguments after "-c:v <encoder>" up to the output. */
std::vector<std::string> encoder_args(const TIMELAPSE_SETTINGS &s, const char *encoder)
{
    const char *argv[TIMELAPSE_MAX_ARGS];
    char scratch[TIMELAPSE_SCRATCH_SIZE];
    // The output's file name begins with a dash and holds a colon. Behind "file:" and a full path
    // ffmpeg reads it neither as an option nor as a protocol.
    int n = timelapse_ffmpeg_args(&s, encoder, "file:/videos/-a:b.mp4", scratch, argv);
    std::vector<std::string> out;
    if (n < 0) return out;
    // The list ends in a null pointer that n does not count, the form the exec functions need.
    EXPECT_EQ(argv[n], nullptr);
    EXPECT_STREQ(argv[n - 1], "file:/videos/-a:b.mp4");
    int i = 0;
    while (i < n && strcmp(argv[i], "-c:v") != 0) i++;
    // Stepping by 2 passes "-c:v" and the encoder's name, and stopping at n - 1 leaves out the
    // output. The strings are copied, so the result outlives argv and scratch.
    for (i += 2; i < n - 1; i++) out.push_back(argv[i]);
    return out;
}

TEST(TimelapseFfmpeg, CommandLines)
{
    TIMELAPSE_SETTINGS s = defaults();
    const char *argv[TIMELAPSE_MAX_ARGS];
    char scratch[TIMELAPSE_SCRATCH_SIZE];
    int n = timelapse_ffmpeg_args(&s, "libx264", "file:/v/out.mp4", scratch, argv);
    ASSERT_GT(n, 0);
    std::vector<std::string> all(argv, argv + n);
    // Options before "-i" describe the raw frames coming in on standard input, those after it the
    // video. That is why "-pix_fmt" stands twice, first rgb24 and then yuv420p, and why the order
    // must not change.
    EXPECT_EQ(all, (std::vector<std::string>{"-hide_banner", "-nostdin", "-loglevel", "error", "-y",
                                             "-protocol_whitelist", "file,pipe", "-f", "rawvideo", "-pix_fmt",
                                             "rgb24", "-s", "1920x1080", "-framerate", "30", "-i", "-", "-an",
                                             "-c:v", "libx264", "-pix_fmt", "yuv420p", "-crf", "19", "-preset",
                                             "medium", "-movflags", "+faststart", "-f", "mp4", "file:/v/out.mp4"}));

    typedef std::vector<std::string> V;
    s.codec = 2;
    // For libvpx a bit rate of 0 makes the CRF value alone decide the quality; without it the
    // encoder would also hold to a target rate.
    EXPECT_EQ(encoder_args(s, "libvpx-vp9"), (V{"-pix_fmt", "yuv420p", "-crf", "27", "-b:v", "0", "-f", "webm"}));
    s.codec = 1;
    // The hvc1 tag is what Apple's players look for in an MP4 with HEVC; ffmpeg's own default tag
    // is hev1.
    EXPECT_EQ(encoder_args(s, "libx265"), (V{"-pix_fmt", "yuv420p", "-crf", "19", "-preset", "medium", "-tag:v",
                                             "hvc1", "-movflags", "+faststart", "-f", "mp4"}));
    s.codec = 4;
    EXPECT_EQ(encoder_args(s, "prores_ks"),
              (V{"-profile:v", "2", "-pix_fmt", "yuv422p10le", "-movflags", "+faststart", "-f", "mov"}));
    s.quality = 80;
    // Index 1 is the value after "-profile:v". Quality 80 moves ProRes from profile 2 (standard)
    // to 3 (HQ).
    EXPECT_EQ(encoder_args(s, "prores")[1], "3");
    s.codec = 0;
    // libopenh264 is given a bit rate instead of a CRF, worked out from the frame size, the rate
    // and the quality: 27648000 pixels a second x 0.19 = 5253120.
    s.quality = 70;
    s.width = 1280;
    s.height = 720;
    /* 1280 x 720 x 30 x (0.14 + 0.05) */
    EXPECT_EQ(encoder_args(s, "libopenh264"),
              (V{"-pix_fmt", "yuv420p", "-b:v", "5253120", "-movflags", "+faststart", "-f", "mp4"}));

    /* an output that is not a file address of an absolute path is refused */
    for (const char *bad : {"-rf.mp4", "out.mp4", "file:out.mp4", "http://x/y.mp4"})
        EXPECT_EQ(timelapse_ffmpeg_args(&s, "libx264", bad, scratch, argv), -1) << bad;
    EXPECT_EQ(timelapse_ffmpeg_args(&s, NULL, "file:/a.mp4", scratch, argv), -1);
}

} // namespace

namespace {

/* Debian's ffmpeg: its list names libx264, libx264rgb and no libopenh264.
 * With the libx264 line taken out, libx264rgb's line (whose description
 * begins "libx264") must not count as libx264. */
TEST(TimelapseCodec, ProbesTheInstalledFfmpeg)
{
    char *text = timelapse_probe_encoders(NULL);
    ASSERT_NE(text, nullptr) << "ffmpeg is installed for the tests";
    std::string list = text;
    // The probe's text belongs to the caller and comes from malloc, so it is copied into the
    // string first and then freed.
    free(text);
    EXPECT_STREQ(timelapse_codec_encoder(0, list.c_str()), "libx264");
    EXPECT_STREQ(timelapse_codec_encoder(2, list.c_str()), "libvpx-vp9");
    EXPECT_STREQ(timelapse_codec_encoder(4, list.c_str()), "prores_ks");
    std::string without;
    size_t at = 0;
    while (at < list.size()) {
        size_t end = list.find('\n', at);
        // The newline is kept with its line (hence + 1), so the shortened list has the same form
        // as the real one. A last line without a newline is taken to the end.
        std::string line = list.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
        // The libx264rgb line also contains " libx264 " in its description, so the second
        // condition is needed to keep it.
        if (line.find(" libx264 ") == std::string::npos || line.find("libx264rgb") != std::string::npos)
            without += line;
        at = end == std::string::npos ? list.size() : end + 1;
    }
    // Without the libx264rgb line in the shortened list the next check would pass without proving
    // anything.
    ASSERT_NE(without.find("libx264rgb"), std::string::npos);
    EXPECT_EQ(timelapse_codec_encoder(0, without.c_str()), nullptr);
    EXPECT_STREQ(timelapse_codec_encoder(0, (without + " V....D libopenh264          OpenH264\n").c_str()),
                 "libopenh264");
    // A program that cannot be started gives null, not an empty list.
    EXPECT_EQ(timelapse_probe_encoders("/nonexistent/ffmpeg"), nullptr);
}

} // namespace
