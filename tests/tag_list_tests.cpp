// The comment list of a file: the field name and UTF-8 checks, and the
// merge of the given tags with the program's own.
#include "tag_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Puts the list into one string, a NAME=value line for each comment in list order, so that a
// single comparison covers names, values, order and repeats. The line break after each value keeps
// an empty one visible: COMMENT with no value shows as "COMMENT=".
std::string shown(const std::vector<tag_comment> &list)
{
    std::string text;
    for (const tag_comment &c : list)
        text += c.name + "=" + c.value + "\n";
    return text;
}

TEST(TagName, PrintableAsciiWithoutEquals)
{
    // The text is a std::string because one row holds a NUL byte. As a C string, "A\0B" would end
    // after "A", which is a valid name, and the row would fail.
    struct row {
        std::string text;
        bool name;
    };
    // The single-character rows stand at the edges of the accepted range: space (0x20) and }
    // (0x7d) pass, 0x1f and ~ (0x7e) do not, and = (0x3d) is the gap inside it.
    const row rows[] = {
        {"ALBUM", true},          {"album artist", true}, {" ", true},   {"}", true},
        {"A-Z_0{9}", true},       {"", false},            {"=", false},  {"A=B", false},
        {"~", false},             {"\x1f", false},        {"\x7f", false}, {"\xc3\xa9", false},
        {std::string("A\0B", 3), false},
    };
    for (const row &r : rows)
        EXPECT_EQ(is_tag_name(r.text), r.name) << "\"" << r.text << "\"";
}

TEST(TagValue, WellFormedUtf8Only)
{
    struct row {
        const char *text;
        bool utf8;
    };
    // Some rows differ by one step at a limit: after the lead byte ed a second byte of 9f passes
    // and a0 does not, after f4 it is 8f and 90. Checking only for a lead and enough continuation
    // bytes would accept all four.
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
    for (const row &r : rows)
        EXPECT_EQ(is_utf8(r.text), r.utf8) << "\"" << r.text << "\"";
}

// Names match without regard to case, but a given tag is written in its own spelling. Its values
// take the place of the program's tag of that name; new names follow the track tags, and loop tags
// close the list.
TEST(FileComments, GivenTagsReplaceOrFollowTheProgramsOwn)
{
    // With the flag false the two loop numbers are ignored, so no LOOPSTART or LOOPLENGTH is
    // expected unless one is given.
    const own_tags plain = {"Paper Kites", 3, 8, false, 0, 0};
    const own_tags looped = {"Paper Kites", 3, 8, true, 1000, 2000};
    struct row {
        const char *what;
        own_tags own;
        std::vector<user_tag> given;
        std::string comments;
    };
    const row rows[] = {
        {"none given", plain, {}, "TITLE=Paper Kites\nTRACKNUMBER=3\nTRACKTOTAL=8\n"},
        {"loop tags last", looped, {{"ALBUM", "A"}},
         "TITLE=Paper Kites\nTRACKNUMBER=3\nTRACKTOTAL=8\nALBUM=A\nLOOPSTART=1000\nLOOPLENGTH=2000\n"},
        {"new names in order, repeated ones kept", plain,
         {{"ARTIST", "One"}, {"ALBUM", "Kites"}, {"ARTIST", "Two"}, {"Artist", "Three"}},
         "TITLE=Paper Kites\nTRACKNUMBER=3\nTRACKTOTAL=8\nARTIST=One\nALBUM=Kites\nARTIST=Two\nArtist=Three\n"},
        {"a replaced title keeps its place and its case", plain, {{"GENRE", "Game"}, {"title", "Kites"}},
         "title=Kites\nTRACKNUMBER=3\nTRACKTOTAL=8\nGENRE=Game\n"},
        {"every value of a replaced name", plain, {{"TRACKTOTAL", "9"}, {"TRACKTOTAL", "10"}},
         "TITLE=Paper Kites\nTRACKNUMBER=3\nTRACKTOTAL=9\nTRACKTOTAL=10\n"},
        {"a given loop tag replaces the program's, still last", looped,
         {{"LOOPSTART", "5"}, {"DATE", "2001"}},
         "TITLE=Paper Kites\nTRACKNUMBER=3\nTRACKTOTAL=8\nDATE=2001\nLOOPSTART=5\nLOOPLENGTH=2000\n"},
        {"a loop tag given without loop points, last", plain, {{"looplength", "7"}, {"DATE", "2001"}},
         "TITLE=Paper Kites\nTRACKNUMBER=3\nTRACKTOTAL=8\nDATE=2001\nlooplength=7\n"},
        {"an empty value", plain, {{"COMMENT", ""}}, "TITLE=Paper Kites\nTRACKNUMBER=3\nTRACKTOTAL=8\nCOMMENT=\n"},
    };
    for (const row &r : rows)
        EXPECT_EQ(shown(file_comments(r.own, r.given)), r.comments) << r.what;
}

} // namespace
