/* Help pages 0-5 as the Help window shows them: each page's headings are
 * its title and the sections of its page table, in order; the text is
 * valid UTF-8 of a size the Markdown view lays out; and what the pages
 * list is what the program does: the command-line options are those the
 * parser takes, the colour schemes those --theme numbers, the keys of the
 * "Action | Keys" tables the default bindings, the name tokens those the
 * export's name formatter expands. */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_options.h"
#include "export/export.h"
#include "input/shortcut.h"
#include "q_markdown.h"
#include "raw/raw_image.h"
#include "sidecar/sidecar.h"
#include "ui/ui_help.h"
#include "ui/ui_theme.h"

namespace {

// ---- reading a page ----

struct Heading {
    // Number of leading '#' characters, 1 to 6 as headings_of() accepts them.
    int level;
    // What follows the one space after the '#' run, not trimmed, so a trailing space in a page's
    // heading makes the comparison with the expected text fail.
    std::string text;
};

// Splits at '\n' and drops it. A newline at the very end of the text adds no empty last line,
// while blank lines inside come back as empty strings, which table_rows() needs to see where a
// table ends.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

/* The lines outside fenced code blocks. */
std::vector<std::string> prose_lines(const std::string &text)
{
    std::vector<std::string> out;
    // Flips on every line that begins with three backticks, whatever language word follows them.
    // The fence lines are left out as well, and an indented fence is not seen as one. Skipping the
    // blocks keeps a shell comment such as "# make" from counting as a heading.
    bool fenced = false;
    for (const std::string &line : lines_of(text)) {
        if (line.rfind("```", 0) == 0) {
            fenced = !fenced;
            continue;
        }
        if (!fenced) out.push_back(line);
    }
    return out;
}

// Finds headings by counting '#' from the start of the line: "## Colours" gives k = 2 and the text
// from offset 3. A line of seven '#', or one with no space after them, is ordinary text here.
std::vector<Heading> headings_of(const std::string &text)
{
    std::vector<Heading> out;
    for (const std::string &line : prose_lines(text)) {
        size_t k = 0;
        while (k < line.size() && line[k] == '#') k++;
        if (k >= 1 && k <= 6 && k < line.size() && line[k] == ' ') out.push_back({(int)k, line.substr(k + 1)});
    }
    return out;
}

/* The lines of the level-two section of that title, up to the next one. */
std::vector<std::string> section_lines(const std::string &text, const std::string &title)
{
    std::vector<std::string> out;
    // Set again at each level-two heading, so the section ends at the next one. A "### " line does
    // not match "## " at its third character, so a level-three heading stays in the section as a
    // plain line. A title the page does not have gives an empty result, which the callers catch by
    // checking how much they collected.
    bool in = false;
    for (const std::string &line : prose_lines(text)) {
        if (line.rfind("## ", 0) == 0) in = line.substr(3) == title;
        else if (in) out.push_back(line);
    }
    return out;
}

// Takes spaces off both ends, not tabs. For "  a b " a is 2 and b is 4, so 3 characters are kept;
// a string of spaces alone gives "", since find_first_not_of() then returns npos and must not
// reach substr().
std::string trim(const std::string &s)
{
    size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

/* The rows of the pipe tables among lines, header rows and the rule under
 * them left out; each row its trimmed cells. With header given only the
 * tables whose header cells are exactly those count. */
std::vector<std::vector<std::string>> table_rows(const std::vector<std::string> &lines,
                                                 const std::vector<std::string> *header = nullptr)
{
    std::vector<std::vector<std::string>> rows;
    // True while the rows being read belong to a table that counts. It starts false and falls back
    // at any line without a leading '|', so pipe lines with no header and rule above them are
    // never returned.
    bool taking = false;
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string &line = lines[i];
        if (line.empty() || line[0] != '|') {
            taking = false;
            continue;
        }
        std::vector<std::string> cells;
        // Drops the outer bars first, so that splitting gives no empty cell before the first
        // column. A closing '|' is optional; the size test keeps a line that is a single '|' from
        // having that one character counted as both bars.
        std::string inner = line.substr(1, line.size() >= 2 && line.back() == '|' ? line.size() - 2 : line.size() - 1);
        std::stringstream split(inner);
        // Splits at every '|', with no notion of an escaped one, so the cells of a page's table
        // cannot hold a bar as text.
        for (std::string cell; std::getline(split, cell, '|');) cells.push_back(trim(cell));
        // A header row is known only by the line below it. That line has to begin with "|---"
        // exactly; with a space after the bar it would be read as a data row.
        const bool next_is_rule = i + 1 < lines.size() && lines[i + 1].rfind("|---", 0) == 0;
        if (next_is_rule) {
            // Decided once for each table, on all header cells in their order: with {"Action",
            // "Keys"} wanted, a table headed "Keys | Action" is passed over whole.
            taking = !header || cells == *header;
            // Steps over the rule line, which would otherwise be returned as the first row of the
            // table.
            i++;
            continue;
        }
        if (taking) rows.push_back(cells);
    }
    return rows;
}

/* The code spans of a cell, without their backticks. */
std::vector<std::string> code_spans(const std::string &cell)
{
    std::vector<std::string> out;
    // Needs at least one character between two backticks; the capture group is the text without
    // them. A cell may hold several spans, as when two spellings of an option share a row, and
    // each is returned in order.
    std::regex span("`([^`]+)`");
    for (std::sregex_iterator it(cell.begin(), cell.end(), span), end; it != end; ++it) out.push_back((*it)[1]);
    return out;
}

/* The compiled page as the Help window's list pairs it. */
std::string body(int page)
{
    // A page out of range or without a body becomes "", so a lost page shows up as a failed size
    // or heading check instead of a null pointer put into a std::string.
    const char *text = page >= 0 && page < HELP_COMPILED_PAGES ? ui_help_pages[page].body : nullptr;
    return text ? text : "";
}

/* Well-formed UTF-8: no stray continuation byte, no overlong form, no
 * surrogate, nothing above U+10FFFF, no sequence cut short. */
bool valid_utf8(const std::string &s)
{
    // Index of the first byte of the current sequence. Each round picks the number of continuation
    // bytes from that lead byte, checks them, then moves past the whole sequence.
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = (unsigned char)s[i];
        size_t extra = 0;
        // Starts as the full continuation range; four lead bytes narrow it below.
        unsigned char low = 0x80, high = 0xBF; /* the range of the second byte */
        // The bytes 0x80 to 0xC1 match no branch and are refused: up to 0xBF they are continuation
        // bytes without a lead, and 0xC0 and 0xC1 could only begin overlong forms of ASCII.
        if (c < 0x80) extra = 0;
        else if (c >= 0xC2 && c <= 0xDF) extra = 1;
        else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            // After 0xE0 a second byte below 0xA0 would encode something under U+0800, which fits
            // in two bytes.
            if (c == 0xE0) low = 0xA0;
            // 0xED 0xA0 would begin U+D800, the first surrogate, so the second byte stops at 0x9F.
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            // After 0xF0 a second byte below 0x90 would encode something under U+10000, which fits
            // in three bytes.
            if (c == 0xF0) low = 0x90;
            // 0xF4 0x8F leads up to U+10FFFF; 0xF4 0x90 would already be U+110000.
            if (c == 0xF4) high = 0x8F;
        } else
            return false;
        // Must come before the loop, which reads s[i + extra]. With "caf\xC3" i is 3 and extra 1,
        // and 4 is not below the size of 4, so the text is refused as cut short.
        if (i + extra >= s.size()) return false;
        for (size_t k = 1; k <= extra; k++) {
            const unsigned char d = (unsigned char)s[i + k];
            // Only the second byte can have a narrowed range; the later ones just need the top
            // bits 10.
            if (k == 1 ? (d < low || d > high) : (d & 0xC0) != 0x80) return false;
        }
        i += extra + 1;
    }
    return true;
}

// ---- the headings of every page ----

struct PageHeadings {
    // Index into ui_help_pages.
    int page;
    std::vector<Heading> sections; /* the level-two and level-three headings, in order */
};

// A list kept by hand: adding, renaming, moving or changing the level of a heading in pages 0 to 5
// needs the same change here. The level-one title is not in it, because the test takes that from
// the page table.
const std::vector<PageHeadings> &expected_pages()
{
    static const std::vector<PageHeadings> pages = {
        {0,
         {{2, "Getting help inside the program"},
          {2, "Requirements"},
          {2, "Building and running"},
          {2, "Workspaces"},
          {2, "Command line"},
          {2, "Colours"},
          {2, "Where your files go"},
          {2, "Keyboard"}}},
        {1,
         {{2, "What it opens"},
          {2, "What the thumbnails are"},
          {2, "Order, captions and thumbnail size"},
          {2, "Choosing frames"},
          {2, "The right button"},
          {2, "Culling keys"},
          {2, "Making and removing folders"},
          {2, "Virtual copies"},
          {2, "Collections"},
          {2, "Stacks"},
          {2, "Bursts, duplicates and soft frames"},
          {2, "Comparing frames"},
          {2, "Syncing a selection"},
          {2, "Copying part of an edit"},
          {2, "Importing from a card"},
          {2, "Backing up and moving"},
          {2, "Merging a bracket to HDR"},
          {3, "The Merge to HDR window"},
          {2, "Stacking frames into one photograph"},
          {2, "Deleting"},
          {2, "The filter bar"},
          {2, "What the catalog remembers"},
          {2, "Searching every folder"}}},
        {2,
         {{2, "Moving around"},
          {2, "What the status bar tells you"},
          {2, "Adjusting"},
          {2, "The histogram"},
          {2, "Moving a slider, and moving it back"},
          {3, "Basic"},
          {3, "Colour"},
          {3, "Mixer"},
          {3, "Detail"},
          {3, "Optics"},
          {3, "Local"},
          {3, "Regions"},
          {3, "Info"},
          {3, "Tone equaliser"},
          {3, "Wavelets"},
          {3, "Stretch"},
          {2, "Turning, mirroring and cropping"},
          {2, "What happens when you open a photograph"},
          {2, "The photograph on its own screen"},
          {2, "Where the view goes when you change photograph"},
          {2, "The right button over the photograph"},
          {2, "Comparing, undoing and saving"},
          {3, "History"},
          {2, "What is not here yet"},
          {2, "Supported files"}}},
        {3,
         {{2, "Presets"},
          {2, "Copying settings between photographs"},
          {2, "Copying only part of it"},
          {2, "Export presets"},
          {2, "What this writes"}}},
        {4,
         {{2, "The settings"},
          {2, "Name tokens"},
          {2, "When the file is already there"},
          {2, "While it runs"},
          {3, "What cannot happen at the same time"},
          {2, "What an exported file says about itself"},
          {2, "Contact sheets and galleries"},
          {2, "Timelapse"}}},
        {5,
         {{2, "Lines, fonts and styles"},
          {2, "More than one"},
          {2, "Where it appears, and where it does not"},
          {2, "Putting it where you want it"},
          {2, "Marking every photograph of an export"},
          {2, "Marking a whole shoot"},
          {2, "Watermarks of export presets from older versions"},
          {2, "If the effect is not available"}}},
    };
    return pages;
}

TEST(HelpPagesFirstHalf, HeadingsAreTheTitleAndTheSectionsInOrder)
{
    for (const PageHeadings &want : expected_pages()) {
        const std::string text = body(want.page);
        const char *title = ui_help_pages[want.page].title;
        ASSERT_NE(title, nullptr) << want.page;
        std::vector<Heading> ones, sections;
        // Splits the headings by level but keeps their order, so sections can be compared with the
        // expected list index by index.
        for (const Heading &h : headings_of(text)) (h.level == 1 ? ones : sections).push_back(h);
        // Has to stop the test on failure, since ones[0] is read next. The size check on sections
        // guards the indexed loop in the same way.
        ASSERT_EQ(ones.size(), 1u) << "page " << want.page << " needs exactly one level-one heading";
        EXPECT_EQ(ones[0].text, title) << want.page;
        // The title must be the very first line, with no blank line or byte order mark before it.
        EXPECT_EQ(text.rfind(std::string("# ") + title + "\n", 0), 0u) << "page " << want.page << " starts with its title";
        ASSERT_EQ(sections.size(), want.sections.size()) << "page " << want.page;
        for (size_t i = 0; i < sections.size(); i++) {
            EXPECT_EQ(sections[i].level, want.sections[i].level) << want.page << ": " << sections[i].text;
            EXPECT_EQ(sections[i].text, want.sections[i].text) << "page " << want.page << " heading " << i;
        }
    }
}

TEST(HelpPagesFirstHalf, TextIsUtf8OfAViewableSizeAndOnlyAboutLinux)
{
    for (int page = 0; page <= 5; page++) {
        const std::string text = body(page);
        EXPECT_GT(text.size(), 200u) << page;
        EXPECT_LT(text.size(), 14u * 1024u) << "page " << page << " is more than the view lays out comfortably";
        EXPECT_TRUE(valid_utf8(text)) << page;
        for (const char *word : {"Windows", "macOS", "Win32", ".dll", "Program Files", "AppData"})
            EXPECT_EQ(text.find(word), std::string::npos) << "page " << page << " speaks of " << word;
        EXPECT_EQ(text.find('\t'), std::string::npos) << page;
        EXPECT_EQ(text.find("\n\n\n"), std::string::npos) << "page " << page << " has a double blank line";
        /* every table row has as many cells as its header */
        std::vector<std::string> lines = prose_lines(text);
        // 0 means no table is open. The first pipe line sets the count for all that follow until a
        // line without a leading bar, and the rule line is held to it too: "| a | b |" has 3 bars,
        // so "|---|---|" fits and "|---|" fails.
        size_t columns = 0;
        for (size_t i = 0; i < lines.size(); i++) {
            if (lines[i].empty() || lines[i][0] != '|') {
                columns = 0;
                continue;
            }
            size_t bars = 0;
            for (char c : lines[i]) bars += c == '|';
            if (columns == 0) columns = bars;
            EXPECT_EQ(bars, columns) << "page " << page << ": " << lines[i];
        }
    }
    /* the checks above can tell a bad text */
    EXPECT_FALSE(valid_utf8("caf\xC3"));
    // 0xC0 0xAF is an overlong form of '/'. The next line has a two-byte and a three-byte
    // character, so the check is also shown to accept good text.
    EXPECT_FALSE(valid_utf8("\xC0\xAF"));
    EXPECT_TRUE(valid_utf8("caf\xC3\xA9 \xE2\x80\x94"));
}

/* The toolkit's own parser, with the options the Markdown view starts
 * with, finds the same headings and tables, and no emphasis or code span
 * is left open to show its markers. */
TEST(HelpPagesFirstHalf, TheMarkdownViewReadsEveryHeadingAndTable)
{
    const int options = Q_MARKDOWN_OPT_HEADINGS | Q_MARKDOWN_OPT_TABLES | Q_MARKDOWN_OPT_NESTING;
    for (int page = 0; page <= 5; page++) {
        const std::string text = body(page);
        Q_MARKDOWN_DOC doc;
        q_markdown_parse(text.c_str(), text.size(), options, &doc);
        // The block counts below are compared with counts taken from the raw text, so a page has
        // to stay under the parser's block limit for them to mean anything.
        ASSERT_LT(doc.count, (size_t)Q_MARKDOWN_MAX_BLOCKS) << page;
        size_t headings = 0, tables = 0, code = 0;
        for (size_t i = 0; i < doc.count; i++) {
            const Q_MARKDOWN_BLOCK &b = doc.blocks[i];
            headings += b.type == Q_MARKDOWN_BLOCK_HEADING;
            code += b.type == Q_MARKDOWN_BLOCK_CODE;
            if (b.type != Q_MARKDOWN_BLOCK_TABLE) continue;
            tables++;
            EXPECT_GE(b.columns, 2u) << page;
            // The items are the cells of the whole table, so a short row leaves a remainder: 4
            // rows of 3 columns give 12, and with one cell missing 11 % 3 is 2.
            EXPECT_EQ(b.item_count % b.columns, 0u) << "page " << page << ": a table row lacks cells";
        }
        size_t rules = 0, fences = 0;
        for (const std::string &line : lines_of(text)) {
            // Each table has one rule line, so the rules counted here should equal the tables the
            // parser found. One more rule than tables means that a table was taken for a
            // paragraph.
            rules += line.rfind("|---", 0) == 0;
            // Counted over all lines, not prose_lines(), which drops the fences. Every code block
            // needs an opening and a closing one, hence the doubling below: 3 blocks, 6 fences.
            fences += line.rfind("```", 0) == 0;
        }
        EXPECT_EQ(headings, headings_of(text).size()) << page;
        EXPECT_EQ(tables, rules) << "page " << page << ": a table is read as text";
        EXPECT_EQ(code * 2, fences) << page;
        q_markdown_free(&doc);

        size_t plain_size = 0;
        char *plain = q_markdown_plain_text(text.c_str(), text.size(), options, &plain_size);
        ASSERT_NE(plain, nullptr) << page;
        // Copied by length, so the checks below can use the text after the parser's buffer is
        // freed.
        const std::string shown(plain, plain_size);
        free(plain);
        /* code blocks keep their text as written; none holds these */
        EXPECT_EQ(shown.find("**"), std::string::npos) << "page " << page << " shows an unclosed bold";
        EXPECT_EQ(shown.find('`'), std::string::npos) << "page " << page << " shows a stray backtick";
        EXPECT_EQ(shown.find("\n## "), std::string::npos) << page;
    }
}

// ---- page 0: the command line and the colour schemes ----

/* The options a page-0 table cell names, with their "=VALUE" part. */
std::vector<std::string> page_options()
{
    // Spans that do not begin with '-' are passed over, so a first column may show other code too.
    // The "=VALUE" part stays on for the parser test; option_name() takes it off where only the
    // name matters.
    std::vector<std::string> out;
    for (const auto &row : table_rows(section_lines(body(0), "Command line")))
        for (const std::string &span : code_spans(row.at(0)))
            if (!span.empty() && span[0] == '-') out.push_back(span);
    return out;
}

std::string option_name(const std::string &option)
{
    // Without a '=' find() gives npos and substr() returns the whole option.
    return option.substr(0, option.find('='));
}

/* The answer of the parser to one argument. */
int parse_one_argument(const std::string &arg)
{
    APP_OPTIONS *options = (APP_OPTIONS *)calloc(1, sizeof(APP_OPTIONS));
    if (!options) return -1;
    // argv needs writable characters, so the arguments are held in strings of their own and passed
    // by the address of their first character. Both have to live until options_parse() returns.
    std::string program = "veltrano", copy = arg;
    char *argv[] = {&program[0], &copy[0], nullptr};
    // Options may print, and so may a refusal; capturing both streams keeps that out of the test's
    // log. Each capture has to be ended before the next call starts one, which is why the results
    // are fetched and dropped.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int rc = options_parse(2, argv, options);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    free(options);
    return rc;
}

TEST(HelpPagesFirstHalf, EveryOptionOfTheCommandLineTableIsTakenByTheParser)
{
    // A value for each placeholder word the table may use after '='. An option written "--theme=N"
    // is tried as "--theme=3". A new placeholder on the page needs an entry here, or the test
    // stops at the ASSERT below.
    const std::map<std::string, std::string> samples = {
        {"BACKEND", "opencl"}, {"N", "3"}, {"PNG", "/tmp/shot.png"}, {"DIR", "/tmp"}};
    const std::vector<std::string> options = page_options();
    // Without this an empty or renamed "Command line" section would pass, since the loop would
    // have nothing to check.
    ASSERT_GT(options.size(), 10u);
    for (const std::string &option : options) {
        std::string arg = option;
        const size_t eq = option.find('=');
        if (eq != std::string::npos) {
            auto sample = samples.find(option.substr(eq + 1));
            ASSERT_NE(sample, samples.end()) << option << ": no sample value for its placeholder";
            arg = option.substr(0, eq + 1) + sample->second;
        }
        // Only OPTIONS_BAD counts as a refusal; any other answer passes, plain success or not.
        EXPECT_NE(parse_one_argument(arg), OPTIONS_BAD) << option << " is refused by the parser";
    }
    /* the same check refuses what the parser does not know */
    EXPECT_EQ(parse_one_argument("--selftest-nonesuch"), OPTIONS_BAD);
    // A known option with a value it does not take is refused as well, so the sample values above
    // are really put to the test.
    EXPECT_EQ(parse_one_argument("--accel=fastest"), OPTIONS_BAD);
}

TEST(HelpPagesFirstHalf, EveryOptionTheParserKnowsIsInTheCommandLineTable)
{
    std::set<std::string> listed;
    for (const std::string &option : page_options()) listed.insert(option_name(option));

    // Gathered from two sources: the self-test flags by number, and whatever looks like an option
    // in the usage text.
    std::set<std::string> known;
    for (int flag = 0; flag < SELFTEST_FLAG_COUNT; flag++)
        known.insert(std::string("--selftest-") + options_selftest_name(flag));
    testing::internal::CaptureStdout();
    print_usage("veltrano");
    const std::string usage = testing::internal::GetCapturedStdout();
    // The dash must come at the start or after white space, a comma or '[', so the hyphen inside a
    // word such as "read-only" starts no option. Matching ends at the first character that is not
    // a lower-case letter or '-': "[--theme=N]" gives "--theme".
    std::regex option_word("(^|[\\s,\\[])(--?[a-z][a-z-]*)");
    for (std::sregex_iterator it(usage.begin(), usage.end(), option_word), end; it != end; ++it) {
        std::string word = (*it)[2];
        while (!word.empty() && word.back() == '-') word.pop_back();
        if (word.size() > 1 && word != "-") known.insert(word);
    }
    // The flag loop adds at most SELFTEST_FLAG_COUNT names, so a larger set shows that the usage
    // text gave some too.
    EXPECT_GT(known.size(), (size_t)SELFTEST_FLAG_COUNT);
    for (const std::string &option : known) EXPECT_TRUE(listed.count(option)) << option << " is missing from the table";
    for (const std::string &option : listed) EXPECT_TRUE(known.count(option)) << option << " is not the parser's";
}

TEST(HelpPagesFirstHalf, ColourTableNumbersEverySchemeAsThemeTakesIt)
{
    // Scheme number to name. A row may hold several number and name pairs side by side, read two
    // cells at a time, and an empty number cell is skipped so that the last row can be shorter.
    std::map<int, std::string> table;
    for (const auto &row : table_rows(section_lines(body(0), "Colours")))
        for (size_t c = 0; c + 1 < row.size(); c += 2) {
            if (row[c].empty()) continue;
            // A cell that is not a number gives 0, which then clashes with the entry for scheme 0.
            const int n = atoi(row[c].c_str());
            EXPECT_EQ(table.count(n), 0u) << "scheme " << n << " listed twice";
            table[n] = row[c + 1];
        }
    ASSERT_EQ(table.size(), (size_t)UI_THEME_COUNT);
    for (int i = 0; i < UI_THEME_COUNT; i++) {
        // A number missing from the table gives an empty name here, which fails the comparison;
        // the size check alone would let a wrong number stand in for a right one.
        std::string name = table[i];
        const std::string mark = " (the default)";
        // The size test comes first because name.size() - mark.size() would wrap round for a
        // shorter name.
        const bool marked = name.size() > mark.size() && name.compare(name.size() - mark.size(), mark.size(), mark) == 0;
        if (marked) name.resize(name.size() - mark.size());
        EXPECT_EQ(name, ui_theme_get((unsigned)i)->name) << "scheme " << i;
        // Holds in both directions: the default scheme must carry the mark and no other may.
        EXPECT_EQ(marked, i == UI_THEME_DEFAULT) << "scheme " << i;
    }
}

// ---- keys ----

TEST(HelpPagesFirstHalf, KeyTablesGiveTheDefaultBindings)
{
    SHORTCUTS *keys = (SHORTCUTS *)calloc(1, sizeof(SHORTCUTS));
    ASSERT_NE(keys, nullptr);
    shortcut_defaults(keys);
    const std::vector<std::string> header = {"Action", "Keys"};
    // Rows compared on each page, indexed by page number. Pages 0 to 3 must reach five each, so a
    // table whose header was reworded, and is therefore skipped, does not go unnoticed; pages 4
    // and 5 may have none.
    int rows_checked[6] = {};
    for (int page = 0; page <= 5; page++) {
        for (const auto &row : table_rows(prose_lines(body(page)), &header)) {
            ASSERT_EQ(row.size(), 2u) << page;
            int action = -1;
            for (int i = 0; i < SHORTCUT_ACTIONS && action < 0; i++)
                if (row[0] == shortcut_action_label(i)) action = i;
            // Checked before the keys are asked for, as action is still -1 when no label equals
            // the first cell exactly.
            ASSERT_GE(action, 0) << "page " << page << ": \"" << row[0] << "\" is no action's label";
            char text[160];
            shortcut_action_keys_text(keys, action, text, sizeof text);
            // Compares the text itself, so the page has to write several keys in the order and
            // with the separators the program uses.
            EXPECT_EQ(row[1], text) << "page " << page << ": " << row[0];
            rows_checked[page]++;
        }
    }
    /* the first keys, the culling keys, the loupe's keys, the clipboard's */
    for (int page = 0; page <= 3; page++) EXPECT_GE(rows_checked[page], 5) << "page " << page << " lost its key table";
    free(keys);
}

// ---- page 4: name tokens ----

/* The tokens the name formatter compares with, read from its source: whole
 * tokens, and prefixes ending in ':' that take a digit. */
std::set<std::string> formatter_tokens()
{
    std::ifstream in(std::string(VELT_SOURCE_DIR) + "/src/export/export_names.cpp");
    std::stringstream all;
    all << in.rdbuf();
    const std::string source = all.str();
    // The two searches mark out the function by its first words and by the section comment after
    // it. Changing either in export_names.cpp gives an empty set, as does a file that cannot be
    // read, and the caller's minimum count reports it.
    const size_t from = source.find("static int token_value");
    const size_t to = source.find("// ---- expansion", from);
    std::set<std::string> out;
    if (from == std::string::npos || to == std::string::npos) return out;
    const std::string function = source.substr(from, to - from);
    // Matches strcmp and strncmp with the variable named token as first argument. A comparison
    // written in another way is not found. A prefix keeps its ':' because the literal has it.
    std::regex compared("strn?cmp\\(token, \"([^\"]+)\"");
    for (std::sregex_iterator it(function.begin(), function.end(), compared), end; it != end; ++it)
        out.insert((*it)[1]);
    return out;
}

TEST(HelpPagesFirstHalf, NameTokensAreExactlyThoseTheFormatterKnows)
{
    // Filled so that each token on the page has something to show, because an empty expansion
    // fails below. A new token that reads another field needs that field set here.
    RAW_IMAGE *photo = (RAW_IMAGE *)calloc(1, sizeof(RAW_IMAGE));
    ASSERT_NE(photo, nullptr);
    ASSERT_EQ(raw_image_set_path(photo, "/photos/Paris/IMG_0042.CR3"), 0);
    photo->capture_time = 1790000000;
    snprintf(photo->make, sizeof photo->make, "Canon");
    snprintf(photo->model, sizeof photo->model, "EOS R5");
    snprintf(photo->lens, sizeof photo->lens, "RF50mm F1.8 STM");
    photo->iso = 400.0f;
    photo->aperture = 2.8f;
    photo->shutter = 1.0f / 250.0f;
    photo->focal_length = 50.0f;
    PHOTO_META meta;
    meta_clear(&meta);
    snprintf(meta.title, sizeof meta.title, "Quai");
    snprintf(meta.artist, sizeof meta.artist, "Ana Lima");
    EXPORT_NAME_CTX ctx;
    export_name_ctx_init(&ctx, photo, 7);
    ctx.total = 12;
    ctx.rating = 4;
    // The context holds a pointer to meta, so meta has to outlive the expansions below.
    ctx.meta = &meta;

    std::set<std::string> listed;
    for (const auto &row : table_rows(section_lines(body(4), "Name tokens")))
        for (const std::string &span : code_spans(row.at(0))) listed.insert(span);
    ASSERT_GT(listed.size(), 20u);
    for (const std::string &token : listed) {
        ASSERT_TRUE(token.size() > 2 && token.front() == '{' && token.back() == '}') << token;
        char out[EXPORT_NAME_SIZE];
        ASSERT_EQ(export_name_expand(token.c_str(), &ctx, out, sizeof out), 0) << token;
        // An unknown token comes back unchanged, as "{nonesuch}" shows further down, so output
        // equal to the input means that it was not recognised.
        EXPECT_NE(std::string(out), token) << token << " is not expanded: the formatter does not know it";
        EXPECT_STRNE(out, "") << token << " gives nothing for a photograph that has it all";
    }
    /* a word that is no token stays as written, braces and all */
    char kept[EXPORT_NAME_SIZE];
    ASSERT_EQ(export_name_expand("{nonesuch}", &ctx, kept, sizeof kept), 0);
    EXPECT_STREQ(kept, "{nonesuch}");

    const std::set<std::string> known = formatter_tokens();
    ASSERT_GT(known.size(), 20u) << "the formatter's tokens could not be read from its source";
    for (const std::string &token : known) {
        bool found = false;
        // A prefix token is found by how the page's entry begins, since the digit after ':' is
        // free: "x:" is met by "{x:3}". Any other token needs its exact form, "{x}".
        for (const std::string &shown : listed)
            found = found || (token.back() == ':' ? shown.rfind("{" + token, 0) == 0 : shown == "{" + token + "}");
        EXPECT_TRUE(found) << "{" << token << (token.back() == ':' ? "N" : "") << "} is missing from the page";
    }
    free(photo);
}

} // namespace

/* What Getting started says of a sidecar's name is what the program writes:
 * the photograph's name with ".velt" added, and for a name too long for that
 * the number of first bytes kept, a "~" and the number of hexadecimal digits
 * of the whole name's digest the page gives. */
TEST(HelpPagesFirstHalf, TheSidecarNamesDescribedAreTheOnesWritten)
{
    const std::string page = body(0);
    std::string words;
    // Lines are joined with a space so that a phrase the page wraps over two lines can still be
    // matched.
    for (const std::string &line : prose_lines(page)) words += line + " ";
    ASSERT_NE(words.find("`IMG_0042.CR2.velt`"), std::string::npos);
    char out[4096];
    ASSERT_EQ(sidecar_path("/photos/IMG_0042.CR2", out, sizeof out), 0);
    EXPECT_STREQ(out, "/photos/IMG_0042.CR2.velt");

    std::smatch m;
    ASSERT_TRUE(std::regex_search(words, m, std::regex("first ([0-9]+) bytes[^`]*`~`, ([0-9]+) hexadecimal digits")))
        << "Getting started does not say how a long name's sidecar is named";
    // The numbers come from the page, not from the test, so a change to either the text or the
    // naming makes the cases below fail.
    const size_t kept = std::stoul(m[1]), digits = std::stoul(m[2]);
    struct {
        std::string name;
        size_t prefix; /* bytes of the name the sidecar begins with */
    } const cases[] = {{std::string(300, 'a') + ".jpg", kept},
                       /* a two-byte character across the cut goes whole */
                       {std::string(kept - 1, 'b') + "\xc3\xa9" + std::string(40, 'c') + ".jpg", kept - 1}};
    // If the page says 200 bytes, the second name has 199 'b' and then a two-byte character at
    // bytes 200 and 201. Keeping 200 would split it, so the expected prefix is 199.
    for (const auto &c : cases) {
        ASSERT_EQ(sidecar_path(("/p/" + c.name).c_str(), out, sizeof out), 0);
        // Drops the "/p/" in front.
        const std::string side = std::string(out).substr(3);
        // The prefix, one '~', the digits and the 5 characters of ".velt". With 200 and 16 on the
        // page that is 222 for the first case.
        ASSERT_EQ(side.size(), c.prefix + 1 + digits + 5) << side;
        EXPECT_EQ(side.substr(0, c.prefix), c.name.substr(0, c.prefix));
        EXPECT_EQ(side[c.prefix], '~');
        // The first character after the '~' that is not a lower-case hexadecimal digit must be the
        // '.' of the extension, which fixes the number of digits exactly.
        EXPECT_EQ(side.find_first_not_of("0123456789abcdef", c.prefix + 1), c.prefix + 1 + digits) << side;
        EXPECT_EQ(side.substr(side.size() - 5), ".velt");
    }
}
