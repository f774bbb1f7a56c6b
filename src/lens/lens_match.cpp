/* lens_match: finding the lens profile for a photograph.
 *
 * Sections: name tokens and similarity, profile score, best profile and
 * lookup, the lens database stand-in.
 *
 * Names are compared by their tokens (runs of ASCII letters or of digits,
 * lower case), so that "EF-S 18-55mm f/3.5-5.6 IS" and "EF-S18-55mm
 * F3.5-5.6 IS" still match, while number tokens must agree so that an
 * 18-55 profile never serves an 18-135. Every lookup lists and reads the
 * profile files again. The database path is the only process-wide state;
 * it is written once at start-up before any lookup runs. Any thread. */
#include "lens/lens.h"

#include <cctype>
#include <cstring>

#include "q_common.h"
#include "raw/raw_image.h"

#define LENS_TOKENS_MAX 32     /* tokens taken from a name */
#define LENS_TOKEN_CHARS 23    /* characters kept of a token */

// ---- name tokens and similarity ----

struct LENS_TOKENS {
    int count;
    char text[LENS_TOKENS_MAX][LENS_TOKEN_CHARS + 1];
};

static int is_letter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

static int is_digit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

static void tokenise(const char *name, LENS_TOKENS *out)
{
    out->count = 0;
    const unsigned char *c = (const unsigned char *)name;
    while (*c && out->count < LENS_TOKENS_MAX) {
        if (!is_letter(*c) && !is_digit(*c)) {
            c++;
            continue;
        }
        int (*same)(unsigned char) = is_letter(*c) ? is_letter : is_digit;
        char *token = out->text[out->count++];
        int n = 0;
        for (; *c && same(*c); c++)
            if (n < LENS_TOKEN_CHARS) token[n++] = (char)tolower(*c);
        token[n] = '\0';
    }
}

static int has_token(const LENS_TOKENS *list, const char *token)
{
    for (int i = 0; i < list->count; i++)
        if (strcmp(list->text[i], token) == 0) return 1;
    return 0;
}

static int digit_tokens(const LENS_TOKENS *list)
{
    int n = 0;
    for (int i = 0; i < list->count; i++) n += is_digit((unsigned char)list->text[i][0]);
    return n;
}

int lens_name_similarity(const char *a, const char *b)
{
    if (!a || !b) return 0;
    LENS_TOKENS ta, tb;
    tokenise(a, &ta);
    tokenise(b, &tb);
    if (ta.count < 2 || tb.count < 2) return 0;

    const LENS_TOKENS *s = ta.count <= tb.count ? &ta : &tb;
    const LENS_TOKENS *l = s == &ta ? &tb : &ta;
    int shared = 0;
    for (int i = 0; i < s->count; i++) shared += has_token(l, s->text[i]);
    int score = 100 * shared / s->count;

    const int da = digit_tokens(&ta), db = digit_tokens(&tb);
    if (da > 0 && db > 0) {
        const LENS_TOKENS *d = da <= db ? &ta : &tb;
        const LENS_TOKENS *e = d == &ta ? &tb : &ta;
        int agree = 0;
        for (int i = 0; i < d->count; i++)
            if (is_digit((unsigned char)d->text[i][0])) agree += has_token(e, d->text[i]);
        const int numbers = 100 * agree / (d == &ta ? da : db);
        if (numbers < score) score = numbers;
    }
    return score;
}

int lens_name_matches(const char *a, const char *b)
{
    return lens_name_similarity(a, b) >= LENS_MATCH_SIMILARITY;
}

// ---- profile score ----

/* 1 when value lies within the set bounds (a bound <= 0 is absent); a
 * value that is not above 0 never does. */
static int in_range(float value, float low, float high)
{
    if (!(value > 0.0f)) return 0;
    if (low > 0.0f && value < low) return 0;
    if (high > 0.0f && value > high) return 0;
    return 1;
}

int lens_profile_match_score(const LENS_PROFILE *p, const char *lens, const char *camera, float focal,
                             float aperture)
{
    if (!p) return 0;
    int score = 1;
    if (p->lens[0]) {
        if (!lens_name_matches(p->lens, lens)) return 0;
        score += 4;
    }
    if (p->camera[0]) {
        if (!lens_name_matches(p->camera, camera)) return 0;
        score += 2;
    }
    if (p->focal_min > 0.0f || p->focal_max > 0.0f) {
        if (!in_range(focal, p->focal_min, p->focal_max)) return 0;
        score += 2;
    }
    if (p->aperture_min > 0.0f || p->aperture_max > 0.0f) {
        if (!in_range(aperture, p->aperture_min, p->aperture_max)) return 0;
        score += 1;
    }
    return score;
}

// ---- best profile and lookup ----

int lens_profile_find_best(const char *lens, const char *camera, float focal, float aperture,
                           LENS_PROFILE *out)
{
    if (!out) return LENS_PROFILE_ERR_NAME;
    lens_profile_init(out);
    LIST *names = new_generic_list(-1);
    if (!names) return LENS_PROFILE_ERR_IO;
    if (lens_profile_list(names) != LENS_PROFILE_OK) {
        list_destroy(&names);
        return LENS_PROFILE_ERR_IO;
    }
    int best = 0;
    LENS_PROFILE candidate;
    list_foreach(names, node)
    {
        if (lens_profile_load((const char *)node->ptr, &candidate) != LENS_PROFILE_OK) continue;
        const int score = lens_profile_match_score(&candidate, lens, camera, focal, aperture);
        if (score > best) {
            best = score;
            *out = candidate;
        }
    }
    list_destroy(&names);
    return best > 0 ? LENS_PROFILE_OK : LENS_PROFILE_ERR_NONE;
}

int lens_correction_find(const char *make, const char *model, const char *lens, float focal, float aperture,
                         EDIT_LENS *out, char *profile_name, size_t size)
{
    if (!out) return LENS_PROFILE_ERR_NAME;
    edit_lens_init(out);
    if (profile_name && size) profile_name[0] = '\0';
    LENS_PROFILE best;
    if (lens_profile_find_best(lens, model, focal, aperture, &best) == LENS_PROFILE_OK) {
        *out = best.correction;
        if (profile_name && size) raw_image_set_text(profile_name, size, best.name);
        return LENS_PROFILE_OK;
    }
    return lens_db_lookup(make, model, lens, focal, aperture, out, profile_name, size);
}

void lens_profile_apply(const EDIT_LENS *correction, const char *profile_name, EDIT_PARAMS *edit)
{
    if (!correction || !edit) return;
    edit->lens = *correction;
    raw_image_set_text(edit->lens_profile, sizeof edit->lens_profile, profile_name ? profile_name : "");
    edit_params_sanitise(edit);
}

// ---- the lens database stand-in ----

/* Written once by the application core at start-up, before any lookup. */
static char lens_db_dir[LENS_DB_PATH_SIZE];

void lens_db_set_path(const char *path, int strict)
{
    (void)strict; /* kept for a database with strict matching; none here */
    raw_image_set_text(lens_db_dir, sizeof lens_db_dir, path ? path : "");
}

int lens_db_available(void)
{
    return 0;
}

const char *lens_db_name(void)
{
    return "none";
}

int lens_db_lookup(const char *make, const char *model, const char *lens, float focal, float aperture,
                   EDIT_LENS *out, char *profile_name, size_t size)
{
    (void)make;
    (void)model;
    (void)lens;
    (void)focal;
    (void)aperture;
    if (!out) return LENS_PROFILE_ERR_NAME;
    edit_lens_init(out);
    if (profile_name && size) profile_name[0] = '\0';
    return LENS_PROFILE_ERR_NONE;
}
