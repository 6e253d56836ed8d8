// The comment list of a file: the field name and UTF-8 checks, and the
// merge of the given tags with the program's own.
#include "formats/tag_list.h"

#include "table_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A row's text (its member `text`) in quotes, for its trace.
template <typename Row>
std::string quoted_text(const Row &row)
{
    // Building a std::string from the member lets one template serve rows whose text is a
    // std::string and rows whose text is a const char pointer. A std::string keeps its embedded
    // NUL bytes here, while a pointer is read up to its first NUL.
    return "\"" + std::string(row.text) + "\"";
}

// Flattens a list into one NAME=value line per comment, so a single string comparison checks
// order, spelling of names and values together. An empty value still shows its name, as in
// "COMMENT=".
std::string shown(const std::vector<tag_comment> &list)
{
    std::string text;
    for (const tag_comment &c : list)
        text += c.name + "=" + c.value + "\n";
    return text;
}

// The rows sit on both sides of the limits: space (0x20) and '}' (0x7d) are taken, 0x1f and '~'
// (0x7e) are refused. So '~' fails although it is printable ASCII, and the empty name fails too.
TEST(TagName, PrintableAsciiWithoutEquals)
{
    struct row {
        // A std::string and not a C string, because one row holds a NUL in its middle: with its
        // length of 3 it must be refused, but cut at the NUL it would read as the good name "A".
        std::string text;
        bool name;
    };
    const row rows[] = {
        {"ALBUM", true},          {"album artist", true}, {" ", true},   {"}", true},
        {"A-Z_0{9}", true},       {"", false},            {"=", false},  {"A=B", false},
        {"~", false},             {"\x1f", false},        {"\x7f", false}, {"\xc3\xa9", false},
        {std::string("A\0B", 3), false},
    };
    // These rows have no `what` member, so a function that makes their trace text is passed as
    // well. quoted_text is a template, and naming the row type picks the one instance to pass.
    for_each_row(rows, quoted_text<row>, [](const row &r) { EXPECT_EQ(is_tag_name(r.text), r.name); });
}

TEST(TagValue, WellFormedUtf8Only)
{
    struct row {
        const char *text;
        bool utf8;
    };
    // Refused forms stand beside the nearest good ones: f4 8f bf bf decodes to U+10FFFF and
    // passes, f4 90 80 80 would be U+110000 and fails. An overlong form decodes to a value that
    // fits fewer bytes: e0 80 af gives 0x2f, which needs one byte.
    const row rows[] = {
        {"", true},
        {"plain", true},
        {"caf\xc3\xa9", true},                 // U+00E9
        {"\xe6\x97\xa5\xe6\x9c\xac", true},    // U+65E5 U+672C
        {"\xf0\x9f\x8e\xb5", true},            // U+1F3B5
        {"\xf4\x8f\xbf\xbf", true},            // U+10FFFF, the last
        {"\xed\x9f\xbf", true},                // U+D7FF, just before the surrogates
        {"\xff", false},
        {"\x80", false},                       // a continuation byte alone
        {"caf\xc3", false},                    // cut short
        {"\xc3\x28", false},                   // a lead without its continuation
        {"\xc0\x80", false},                   // NUL, overlong
        {"\xe0\x80\xaf", false},               // '/', overlong
        {"\xf0\x8f\xbf\xbf", false},           // U+FFFF, overlong
        {"\xed\xa0\x80", false},               // U+D800, a surrogate
        {"\xf4\x90\x80\x80", false},           // U+110000, too large
        {"\xf8\x88\x80\x80\x80", false},       // a five-byte form
    };
    for_each_row(rows, quoted_text<row>, [](const row &r) { EXPECT_EQ(is_utf8(r.text), r.utf8); });
}

TEST(FileComments, GivenTagsReplaceOrFollowTheProgramsOwn)
{
    const own_tags plain = {"Paper Kites", 3, 8, false, 0, 0};
    // Start 1000 and length 2000 give LOOP_END=3000, the sum of the two. In `plain` the flag is
    // false, and its zeros yield no loop tags.
    const own_tags looped = {"Paper Kites", 3, 8, true, 1000, 2000};
    struct row {
        const char *what;
        own_tags own;
        std::vector<user_tag> given;
        std::string comments;
    };
    // A given name that matches one of the program's own, whatever its case, takes that tag's
    // place with its own spelling and with every value given. A name that matches none goes to the
    // end in the order given, so ARTIST and Artist both stay.
    const row rows[] = {
        {"none given", plain, {}, "TITLE=Paper Kites\nTRACKNUMBER=3\nTRACKTOTAL=8\n"},
        {"loop tags first, the end just after the loop's last frame", looped, {{"ALBUM", "A"}},
         "LOOPSTART=1000\nLOOPLENGTH=2000\nLOOP_START=1000\nLOOP_END=3000\nTITLE=Paper Kites\nTRACKNUMBER=3\n"
         "TRACKTOTAL=8\nALBUM=A\n"},
        {"new names in order, repeated ones kept", plain,
         {{"ARTIST", "One"}, {"ALBUM", "Kites"}, {"ARTIST", "Two"}, {"Artist", "Three"}},
         "TITLE=Paper Kites\nTRACKNUMBER=3\nTRACKTOTAL=8\nARTIST=One\nALBUM=Kites\nARTIST=Two\nArtist=Three\n"},
        {"a replaced title keeps its place and its case", plain, {{"GENRE", "Game"}, {"title", "Kites"}},
         "title=Kites\nTRACKNUMBER=3\nTRACKTOTAL=8\nGENRE=Game\n"},
        {"every value of a replaced name", plain, {{"TRACKTOTAL", "9"}, {"TRACKTOTAL", "10"}},
         "TITLE=Paper Kites\nTRACKNUMBER=3\nTRACKTOTAL=9\nTRACKTOTAL=10\n"},
        {"a given loop tag replaces the program's, still first", looped,
         {{"LOOPSTART", "5"}, {"DATE", "2001"}},
         "LOOPSTART=5\nLOOPLENGTH=2000\nLOOP_START=1000\nLOOP_END=3000\nTITLE=Paper Kites\nTRACKNUMBER=3\n"
         "TRACKTOTAL=8\nDATE=2001\n"},
        {"each of the four replaces its own only, in any case, every value", looped,
         {{"loop_end", "9"}, {"LOOP_START", "4"}, {"LOOP_END", "10"}},
         "LOOPSTART=1000\nLOOPLENGTH=2000\nLOOP_START=4\nloop_end=9\nLOOP_END=10\nTITLE=Paper Kites\n"
         "TRACKNUMBER=3\nTRACKTOTAL=8\n"},
        {"a loop tag given without loop points, first", plain, {{"looplength", "7"}, {"DATE", "2001"}},
         "looplength=7\nTITLE=Paper Kites\nTRACKNUMBER=3\nTRACKTOTAL=8\nDATE=2001\n"},
        {"loop tags given without loop points keep the loop tags' order", plain,
         {{"LOOP_END", "9"}, {"DATE", "2001"}, {"LOOP_START", "1"}, {"LOOPSTART", "1"}},
         "LOOPSTART=1\nLOOP_START=1\nLOOP_END=9\nTITLE=Paper Kites\nTRACKNUMBER=3\nTRACKTOTAL=8\nDATE=2001\n"},
        {"an empty value", plain, {{"COMMENT", ""}}, "TITLE=Paper Kites\nTRACKNUMBER=3\nTRACKTOTAL=8\nCOMMENT=\n"},
    };
    for_each_row(rows, [](const row &r) { EXPECT_EQ(shown(file_comments(r.own, r.given)), r.comments); });
}

// One engine reads a loop value up to the first byte that is not a digit:
// the low byte of the next comment's length. A comment of 48-57 bytes (or
// 256 more, ...) never follows a loop tag while a later one of another
// length can take its place; the cover stays last.
TEST(FileComments, NoLoopValueIsFollowedByALengthThatReadsAsADigit)
{
    // The program's own comments here are 12 to 17 bytes long (TRACKTOTAL=8 is 12, TITLE=Paper
    // Kites is 17), well below 48. A comment has to move in these rows because of the long values
    // given.
    const own_tags looped = {"Paper Kites", 3, 8, true, 1000, 2000};
    const std::string t41(41, 't'); // TITLE=... of 47 bytes
    const std::string t42(42, 't'); // 48: '0'
    const std::string t51(51, 't'); // 57: '9'
    const std::string a300(300, 'a'); // ALBUM=... of 306 bytes: low byte '2'
    const std::string n36(36, 'n');   // TRACKNUMBER=... of 48 bytes
    const std::string n40(40, 'n');   // TRACKTOTAL=... of 51 bytes
    const std::string zeros(40, '0'); // LOOPLENGTH=... of 51 bytes, LOOP_START=... 51, LOOP_END=... 49
    const replaygain_values rg = {true, true, -6.51, 0.5, true, -7.25, 0.75};
    own_tags with_rg = looped;
    // The tags hold the address of rg, and the copies placed in the rows hold the same address, so
    // rg must live until the last row has run.
    with_rg.replaygain = &rg;
    struct row {
        const char *what;
        own_tags own;
        std::vector<user_tag> given;
        std::vector<tag_comment> extra;
        std::string names; // the comments' names, in order
        // What loop_values_end_cleanly must say of the finished list: false where a comment of a
        // digit-like length still follows a loop tag.
        bool clean;
    };
    // Traced for the long LOOP_END: at 49 bytes it may not follow LOOP_START, and TITLE at 48 may
    // not either, so TRACKNUMBER=3 (13 bytes) goes between. LOOP_END then needs a follower itself:
    // TITLE is passed over again, TRACKTOTAL=8 (12 bytes) fits, and TITLE ends up last.
    const row rows[] = {
        {"a title of 47 bytes stays", looped, {{"TITLE", t41}}, {},
         "LOOPSTART LOOPLENGTH LOOP_START LOOP_END TITLE TRACKNUMBER TRACKTOTAL", true},
        {"a title of 48 bytes moves behind the track number", looped, {{"TITLE", t42}}, {},
         "LOOPSTART LOOPLENGTH LOOP_START LOOP_END TRACKNUMBER TITLE TRACKTOTAL", true},
        {"and of 57", looped, {{"TITLE", t51}}, {}, "LOOPSTART LOOPLENGTH LOOP_START LOOP_END TRACKNUMBER TITLE TRACKTOTAL", true},
        {"the first that fits comes up, the rest keep their order", looped,
         {{"TITLE", t42}, {"TRACKNUMBER", n36}, {"TRACKTOTAL", n40}, {"ALBUM", "A"},
          {"DATE", "1"}},
         {{"METADATA_BLOCK_PICTURE", std::string(29, 'p')}},
         "LOOPSTART LOOPLENGTH LOOP_START LOOP_END ALBUM TITLE TRACKNUMBER TRACKTOTAL DATE METADATA_BLOCK_PICTURE", true},
        {"a length of 256 more counts alike", looped, {{"TITLE", t42}, {"TRACKNUMBER", n36},
         {"TRACKTOTAL", n40}, {"ALBUM", a300}, {"DATE", "1"}}, {},
         "LOOPSTART LOOPLENGTH LOOP_START LOOP_END DATE TITLE TRACKNUMBER TRACKTOTAL ALBUM", true},
        {"a given LOOPLENGTH that would end LOOPSTART's value", looped,
         {{"LOOPLENGTH", zeros}}, {},
         "LOOPSTART TITLE LOOPLENGTH LOOP_START LOOP_END TRACKNUMBER TRACKTOTAL", true},
        {"a given LOOP_START that would end LOOPLENGTH's value", looped,
         {{"LOOP_START", zeros}}, {},
         "LOOPSTART LOOPLENGTH TITLE LOOP_START LOOP_END TRACKNUMBER TRACKTOTAL", true},
        {"a given LOOP_END that would end LOOP_START's value", looped,
         {{"LOOP_END", zeros}, {"TITLE", t42}}, {},
         "LOOPSTART LOOPLENGTH LOOP_START TRACKNUMBER LOOP_END TRACKTOTAL TITLE", true},
        {"the ReplayGain tags serve", with_rg,
         {{"TITLE", t42}, {"TRACKNUMBER", n36}, {"TRACKTOTAL", n40}}, {},
         "LOOPSTART LOOPLENGTH LOOP_START LOOP_END REPLAYGAIN_TRACK_GAIN TITLE TRACKNUMBER TRACKTOTAL REPLAYGAIN_TRACK_PEAK "
         "REPLAYGAIN_ALBUM_GAIN REPLAYGAIN_ALBUM_PEAK",
         true},
        {"nothing fits: the order stays, and it is not clean", looped,
         {{"TITLE", t42}, {"TRACKNUMBER", n36}, {"TRACKTOTAL", n40}}, {},
         "LOOPSTART LOOPLENGTH LOOP_START LOOP_END TITLE TRACKNUMBER TRACKTOTAL", false},
        {"the cover never comes up", looped,
         {{"TITLE", t42}, {"TRACKNUMBER", n36}, {"TRACKTOTAL", n40}},
         {{"METADATA_BLOCK_PICTURE", std::string(29, 'p')}},
         "LOOPSTART LOOPLENGTH LOOP_START LOOP_END TITLE TRACKNUMBER TRACKTOTAL METADATA_BLOCK_PICTURE", false},
    };
    for_each_row(rows, [](const row &r) {
        const std::vector<tag_comment> list = file_comments(r.own, r.given, r.extra);
        // Names alone are compared, since the long values are mere filler that sets the lengths.
        std::string names;
        for (const tag_comment &c : list)
            names += (names.empty() ? "" : " ") + c.name;
        EXPECT_EQ(names, r.names);
        // Asked of the very list that was returned, so the order and the verdict on it are checked
        // together.
        EXPECT_EQ(loop_values_end_cleanly(list), r.clean);
    });
}

TEST(FileComments, LengthsThatEndALoopValue)
{
    // Starts at 2 because the name "A" and the '=' already take two bytes; below that, length - 2
    // would wrap round, being unsigned. The range up to 799 meets the digit lengths three times:
    // 48-57, 304-313 and 560-569.
    for (std::size_t length = 2; length < 800; ++length) {
        const tag_comment c = {"A", std::string(length - 2, 'x')};
        // A length of 306 leaves 50, the character '2', so such a comment must not end a loop
        // value; 314 leaves 58, just past '9', and does.
        const std::size_t low = length % 256;
        EXPECT_EQ(ends_a_loop_value(c), low < 48 || low > 57) << length;
    }
}

TEST(TagValue, FffeAndFfffAreTheCodePointsLibflacRefusesBeyondUtf8)
{
    // ef bf be is U+FFFE and ef bf bf is U+FFFF, here once at the end of the text and once at its
    // start. The letter after \xbf must not be a hex digit, or it would become part of the escape.
    EXPECT_TRUE(holds_fffe_or_ffff("a\xef\xbf\xbe"));
    EXPECT_TRUE(holds_fffe_or_ffff("\xef\xbf\xbfz"));
    EXPECT_FALSE(holds_fffe_or_ffff("\xef\xbf\xbd"));      // U+FFFD
    // Its last two bytes, bf be, are those of U+FFFE as well, so the lead byte ef has to be part
    // of the match.
    EXPECT_FALSE(holds_fffe_or_ffff("\xf0\x9f\xbf\xbe")); // U+1FFFE: libFLAC takes it
    EXPECT_FALSE(holds_fffe_or_ffff("\xef\xb7\x90"));      // U+FDD0
}

} // namespace
