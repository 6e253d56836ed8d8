// --tag and --picture read back by independent readers: metaflac and
// vorbiscomment show exactly the comments worked out here, Python reads a
// WAV's LIST/INFO chunk, a WAV without --tag is as it always was, and the
// cover's PICTURE block in a FLAC file and in an Ogg comment is the one
// Python builds from the image. Short tracks (3 and 8) in one pass keep
// the encoding cheap.
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Asks the program itself whether it has a format: it runs the word with --list in an empty
// directory and takes exit status 0 as yes. No data file is linked, so the answer must not depend
// on one. The result is not kept; each call starts the program again.
bool builds(const char *word)
{
    temp_dir dir;
    return run_program(dir.path, {word, "--list"}).exit_status == 0;
}

// Every "{TITLE}" in text replaced by the title.
std::string with_title(std::string text, const std::string &title)
{
    // The search starts again from the front after each replacement, so a title that itself held
    // "{TITLE}" would keep this loop going for ever. The 7 is the length of the marker and has to
    // change with it.
    for (std::size_t at; (at = text.find("{TITLE}")) != std::string::npos;)
        text.replace(at, 7, title);
    return text;
}

// One command line and the comment list it must give. The tags are passed to the program word for
// word and in this order. The comments text is a template: expected_comments fills in {TITLE},
// {N}, {LS}, {LL} and {LE} for the track, so the same case serves track 3 in FLAC and track 8 in
// Ogg.
struct tag_case {
    const char *what;
    std::vector<std::string> tags;
    bool loop_points;
    std::string comments; // as the reader lists them, {TITLE} the track's title
};

// U+00C9 and U+65E5 U+672C, as UTF-8.
const std::string E_ACUTE = "\xc3\x89";
// Six bytes long; the WAV test counts on that when it works out the size of the ICMT field.
const std::string NIHON = "\xe6\x97\xa5\xe6\x9c\xac";

// The FLAC and the Ogg test both walk this table, so a change to a row changes what is asked of
// both formats.
const std::vector<tag_case> &tag_cases()
{
    // In a Vorbis comment block a 32-bit little-endian length stands before each comment, so the
    // byte right after LOOPLENGTH's digits is the low byte of the next comment's length. For the
    // 47-letter title that is 6 + 47 = 53, or 0x35, the character '5', which a reader scanning for
    // digits would take into the number. TRACKNUMBER={N} with a one-digit track is 13 bytes, no
    // digit, and can stand there.
    static const std::vector<tag_case> cases = {
        {"new names", {"--tag=ALBUM=Night Music", "--tag=ARTIST=Orchard", "--tag=DATE=2001", "--tag=GENRE=Game"},
         false,
         "TITLE={TITLE}\nTRACKNUMBER={N}\nTRACKTOTAL=8\nALBUM=Night Music\nARTIST=Orchard\nDATE=2001\nGENRE=Game\n"},
        {"a replaced title, in its place", {"--tag=ALBUM=Sky", "--tag=TITLE=Kites at Dusk"}, false,
         "TITLE=Kites at Dusk\nTRACKNUMBER={N}\nTRACKTOTAL=8\nALBUM=Sky\n"},
        {"a repeated artist, in order", {"--tag=ARTIST=One", "--tag=COMMENT=a=b", "--tag=ARTIST=Two"}, false,
         "TITLE={TITLE}\nTRACKNUMBER={N}\nTRACKTOTAL=8\nARTIST=One\nCOMMENT=a=b\nARTIST=Two\n"},
        {"non-ASCII values", {"--tag=ARTIST=" + E_ACUTE + "tienne", "--tag=ALBUM=" + NIHON}, false,
         "TITLE={TITLE}\nTRACKNUMBER={N}\nTRACKTOTAL=8\nARTIST=" + E_ACUTE + "tienne\nALBUM=" + NIHON + "\n"},
        {"the loop tags first", {"--tag=DATE=2001"}, true,
         "LOOPSTART={LS}\nLOOPLENGTH={LL}\nLOOP_START={LS}\nLOOP_END={LE}\nTITLE={TITLE}\nTRACKNUMBER={N}\nTRACKTOTAL=8\nDATE=2001\n"},
        // TITLE=... of 53 bytes would end LOOPLENGTH's value in a '5': the
        // first comment of a length that does not moves up.
        {"a title that cannot follow the loop tags", {"--tag=TITLE=" + std::string(47, 't'), "--tag=DATE=2001"},
         true,
         "LOOPSTART={LS}\nLOOPLENGTH={LL}\nLOOP_START={LS}\nLOOP_END={LE}\nTRACKNUMBER={N}\nTITLE=" + std::string(47, 't') +
             "\nTRACKTOTAL=8\nDATE=2001\n"},
        {"a given LOOP_END and loop_start replace the program's", {"--tag=LOOP_END=99", "--tag=loop_start=5"}, true,
         "LOOPSTART={LS}\nLOOPLENGTH={LL}\nloop_start=5\nLOOP_END=99\nTITLE={TITLE}\nTRACKNUMBER={N}\nTRACKTOTAL=8\n"},
        {"loop tags given without loop points, first in their order", {"--tag=DATE=2001", "--tag=LOOP_END=9",
                                                                        "--tag=LOOP_START=1"},
         false, "LOOP_START=1\nLOOP_END=9\nTITLE={TITLE}\nTRACKNUMBER={N}\nTRACKTOTAL=8\nDATE=2001\n"},
    };
    return cases;
}

// The comments of a case for track t in one pass: for one pass the loop
// is the track's own loop section.
std::string expected_comments(const tag_case &c, int t)
{
    // The title goes in first, so the loop below also runs over its text; a title holding one of
    // the other markers would be changed by it.
    std::string text = with_title(c.comments, track_title_of(t));
    const track_place &p = TRACKS[t - 1];
    // The places in TRACKS are byte offsets into the data file, and a frame of 16-bit stereo is 4
    // bytes. Taking off p.start makes the loop relative to the track's own file. With start 1000,
    // loop_start 1400 and end 3000, {LS} is 100, {LL} is 400 and {LE} is 500: the end is the start
    // plus the length, one past the last frame.
    const std::string fields[][2] = {
        {"{N}", std::to_string(t)},
        {"{LS}", std::to_string((p.loop_start - p.start) / 4)},
        {"{LL}", std::to_string((p.end - p.loop_start) / 4)},
        {"{LE}", std::to_string((p.end - p.start) / 4)},
    };
    // Each value is digits only, so a replacement can never bring a marker back and the inner loop
    // ends.
    for (const auto &f : fields) {
        for (std::size_t at; (at = text.find(f[0])) != std::string::npos;)
            text.replace(at, f[0].size(), f[1]);
    }
    return text;
}

// Builds the words for one pass of one track. The tags go in last and in the case's own order,
// since the order in which repeated and new names come out is part of what the cases check. The
// "1" has to stay: expected_comments works out the loop for a single pass.
std::vector<std::string> args_of(const tag_case &c, const char *format, int track)
{
    std::vector<std::string> args = {format, "1", "t" + std::to_string(track)};
    if (c.loop_points)
        args.push_back("--loop-points");
    args.insert(args.end(), c.tags.begin(), c.tags.end());
    return args;
}

TEST(Tags, FlacCommentsAsWorkedOut)
{
    // The format is asked for before the reader, so the skip message names the first thing that is
    // lacking.
    if (!builds("--flac"))
        GTEST_SKIP() << "this build writes no FLAC (libFLAC missing)";
    if (!have_command("metaflac"))
        GTEST_SKIP() << "metaflac is not installed (Debian: apt-get install flac)";
    for (const tag_case &c : tag_cases()) {
        SCOPED_TRACE(c.what);
        // Every case gets its own directory, so a file left by an earlier case cannot be read in
        // place of one this case failed to write.
        temp_dir dir;
        dir.link_full_data();
        // Ends the test at once on failure, as there would be no file for metaflac to read.
        ASSERT_EQ(run_program(dir.path, args_of(c, "--flac", 3)).exit_status, 0);
        const std::string file = shell_quote(dir.file(file_name_in(3, ".flac")));
        // Without --no-utf8-convert metaflac would turn the values into the character set of the
        // locale, and the non-ASCII case would depend on the machine it runs on. The whole output
        // is compared, so an extra, missing or misplaced comment fails too.
        EXPECT_EQ(shell_output("metaflac --no-utf8-convert --export-tags-to=- " + file), expected_comments(c, 3));
    }
}

TEST(Tags, OggCommentsAsWorkedOut)
{
    if (!builds("--ogg"))
        GTEST_SKIP() << "this build writes no Ogg Vorbis (libvorbis missing)";
    if (!have_command("vorbiscomment"))
        GTEST_SKIP() << "vorbiscomment is not installed (Debian: apt-get install vorbis-tools)";
    // The same cases as for FLAC, here on track 8, so the numbers filled into the templates come
    // from another track's place.
    for (const tag_case &c : tag_cases()) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        dir.link_full_data();
        ASSERT_EQ(run_program(dir.path, args_of(c, "--ogg", 8)).exit_status, 0);
        const std::string file = shell_quote(dir.file(file_name_in(8, ".ogg")));
        // -R keeps the values as raw UTF-8, as --no-utf8-convert does for metaflac.
        EXPECT_EQ(shell_output("vorbiscomment -R -l " + file), expected_comments(c, 8));
    }
}

// Python walks the RIFF chunks: the RIFF size, each chunk's id and size,
// and the INFO fields, NAME=text without the NUL. Every line goes through
// the one byte stream: print() beside sys.stdout.buffer would come out in
// another order where Python buffers a pipe (PYTHONUNBUFFERED unset).
const char *const RIFF_WALK =
    "import struct, sys\n"
    "b = open(sys.argv[1], 'rb').read()\n"
    "assert b[:4] == b'RIFF' and b[8:12] == b'WAVE'\n"
    "out = sys.stdout.buffer\n"
    "out.write(b'riff %r\\n' % (struct.unpack('<I', b[4:8])[0] == len(b) - 8))\n"
    "at = 12\n"
    "while at < len(b):\n"
    "    cid, size = b[at:at + 4].decode(), struct.unpack('<I', b[at + 4:at + 8])[0]\n"
    "    body = b[at + 8:at + 8 + size]\n"
    "    out.write(b'%s %d\\n' % (cid.encode(), size))\n"
    "    if cid == 'LIST' and body[:4] == b'adtl':\n"
    "        assert body[4:8] == b'labl'\n"
    "        lsize, lid = struct.unpack('<II', body[8:16])\n"
    "        out.write(b'labl %d=%s\\n' % (lid, body[16:8 + 8 + lsize].rstrip(b'\\0')))\n"
    "    elif cid == 'LIST':\n"
    "        assert body[:4] == b'INFO'\n"
    "        f = 4\n"
    "        while f < len(body):\n"
    "            fid, fsize = body[f:f + 4].decode(), struct.unpack('<I', body[f + 4:f + 8])[0]\n"
    "            text = body[f + 8:f + 8 + fsize]\n"
    "            assert text.endswith(b'\\0')\n"
    "            out.write(fid.encode() + b'=' + text[:-1] + b'\\n')\n"
    "            f += 8 + fsize + fsize % 2\n"
    "    at += 8 + size + size % 2\n";

// Writes track 8 twice, with and without tags, in two directories, and compares the files byte by
// byte before Python reads the tagged one. Doing so with and without loop points shows that the
// INFO chunk comes last in both layouts, after the loop chunks where there are any.
TEST(Tags, WavInfoChunkAfterTheAudioAndWavWithoutTagsUnchanged)
{
    if (!have_command("python3"))
        GTEST_SKIP() << "python3 is not installed";
    // Two artists are to share one IART field, the lower-case title is to replace the track's own,
    // and ISRC is to leave no trace in the file.
    const std::vector<std::string> tags = {"--tag=ALBUM=Night Music", "--tag=ARTIST=One", "--tag=ARTIST=Two",
                                           "--tag=DATE=2001",         "--tag=GENRE=Game", "--tag=ISRC=X",
                                           "--tag=COMMENT=" + NIHON,  "--tag=title=Meadow"};
    for (const bool loop_points : {false, true}) {
        SCOPED_TRACE(loop_points ? "with loop points" : "without");
        temp_dir plain, tagged;
        plain.link_full_data();
        tagged.link_full_data();
        std::vector<std::string> args = {"1", "t8"};
        if (loop_points)
            args.push_back("--loop-points");
        ASSERT_EQ(run_program(plain.path, args).exit_status, 0);
        std::vector<std::string> tagged_args = args;
        tagged_args.insert(tagged_args.end(), tags.begin(), tags.end());
        const run_result r = run_program(tagged.path, tagged_args);
        ASSERT_EQ(r.exit_status, 0);
        // The plain command runs a second time here just for its output, which must match the
        // tagged run's: tags change nothing that is printed.
        EXPECT_EQ(r.out, run_program(plain.path, args).out);

        // Tracks count from 1 and TRACKS from 0, so index 7 is track 8.
        const std::string name = TRACKS[7].name;
        const std::vector<unsigned char> without = read_file(plain.file(name));
        const std::vector<unsigned char> with = read_file(tagged.file(name));
        // Without --tag: the header, the audio, and the smpl, cue and
        // LIST/adtl chunks alone.
        const std::size_t data = static_cast<std::size_t>(TRACKS[7].end - TRACKS[7].start);
        // 44 bytes are the header up to the audio. Each loop chunk adds 8 bytes of id and size to
        // its body: smpl 8 + 60 = 68, cue 8 + 28 = 36, LIST 8 + 22 = 30. The 22 are "adtl" 4, the
        // labl id and size 8, the cue number 4, and "loop" with its NUL 5 + 1 pad.
        ASSERT_EQ(without.size(), 44 + data + (loop_points ? 68 + 36 + 30 : 0));
        // With it, the same bytes but the RIFF size, then the LIST chunk:
        // INAM "Meadow" 7; IPRD "Night Music" 12; IART "One; Two" 9 + 1
        // pad; ICRD "2001" 5 + 1; IGNR "Game" 5 + 1; ITRK "8" 2; ICMT six
        // bytes and the NUL, 7 + 1. ISRC and TRACKTOTAL have no field.
        const std::size_t list_size = 4 + (8 + 7 + 1) + (8 + 12) + (8 + 10) + (8 + 6) + (8 + 6) + (8 + 2) + (8 + 8);
        // The sum above comes to 112, and the 8 are the LIST chunk's own id and size, so the
        // tagged file is 120 bytes longer. This has to hold before the comparison below, which
        // reads as many bytes of the tagged file as the plain one has.
        ASSERT_EQ(with.size(), without.size() + 8 + list_size);
        // Bytes 4 to 7 hold the RIFF size, which grows with the added chunk. They are left out
        // here and in the next check, and the script's "riff True" line covers them instead.
        EXPECT_TRUE(std::equal(without.begin() + 8, without.end(), with.begin() + 8));
        EXPECT_TRUE(std::equal(without.begin(), without.begin() + 4, with.begin()));

        // The ids "fmt " and "cue " end in a space of their own, and the script prints another
        // before the size; hence the two spaces.
        std::string chunks = "riff True\nfmt  16\ndata " + std::to_string(data) + "\n";
        if (loop_points)
            chunks += "smpl 60\ncue  28\nLIST 22\nlabl 1=loop\n";
        // The fields must come in this fixed order, not in that of the command line, where the
        // title stands last. A pad byte shows in no field's text, as the script cuts each one at
        // its stated size.
        chunks += "LIST " + std::to_string(list_size) + "\nINAM=Meadow\nIPRD=Night Music\nIART=One; Two\n"
                  "ICRD=2001\nIGNR=Game\nITRK=8\nICMT=" + NIHON + "\n";
        const std::string file = tagged.file(name);
        EXPECT_EQ(shell_output("python3 -c " + shell_quote(RIFF_WALK) + " " + shell_quote(file)), chunks);

        // --list gives the size the file has.
        const std::string list = run_program(tagged.path, [&] {
                                     // Works on a copy, with the same settings and tags plus
                                     // --list, so the size listed is for the very file written
                                     // above.
                                     std::vector<std::string> a = tagged_args;
                                     a.push_back("--list");
                                     return a;
                                 }()).out;
        // The spaces on both sides make the number match as a whole; without them it could be
        // found inside a longer one.
        EXPECT_NE(list.find(" " + std::to_string(with.size()) + " "), std::string::npos) << list;
    }
}

// Each row is a command line that must end with status 1 and exactly one message. The data file is
// linked for every row, so the refusal cannot come from missing input, and the directory must hold
// nothing else afterwards.
TEST(Tags, BadNameOrValueRefusedBeforeAnythingIsWritten)
{
    struct row {
        std::vector<std::string> args;
        std::string message;
    };
    // U+FFFE and U+FFFF, which libFLAC refuses, are refused in every format
    // alike; a given ReplayGain tag with --replaygain too.
    const std::string fffe = " needs its VALUE without U+FFFE or U+FFFF, which FLAC files cannot hold\n";
    // A build without a format refuses the format's word before it looks at the tags, so the rows
    // with --flac and --ogg expect one message or the other by what the build can do.
    const std::string no_flac = "--flac needs libFLAC, which this build of bgm-extract lacks\n";
    const std::string no_ogg = "--ogg needs libvorbis, which this build of bgm-extract lacks\n";
    // Asks for both words together, as a build may write FLAC and still refuse --replaygain. Where
    // it does, the row below gets an empty message.
    const bool replaygain = [] {
        temp_dir dir;
        return run_program(dir.path, {"--flac", "--replaygain", "--list"}).exit_status == 0;
    }();
    // The message repeats the name as it was typed, LYRICS or Lyrics. The tilde in AL~BUM is 0x7E,
    // one past the last character allowed, and "--tag==Sky" has an empty name. Some rows put a
    // good tag first, so a fault in a later one must still stop the run.
    const row rows[] = {
        {{"--tag=LYRICS=a\xef\xbf\xbe"}, "--tag=LYRICS" + fffe},
        {{"--flac", "--tag=ALBUM=Sky", "--tag=Lyrics=\xef\xbf\xbfz"}, builds("--flac") ? "--tag=Lyrics" + fffe : no_flac},
        {{"--ogg", "--tag=Lyrics=\xef\xbf\xbf"}, builds("--ogg") ? "--tag=Lyrics" + fffe : no_ogg},
        {{"--flac", "--replaygain", "--tag=REPLAYGAIN_TRACK_GAIN=+1.00 dB"},
         replaygain ? "--tag=REPLAYGAIN_TRACK_GAIN and --replaygain cannot be combined: --replaygain measures the "
                      "ReplayGain tags\n"
                    : ""},
        {{"--tag=ALBUM"}, "--tag= needs NAME=VALUE, the NAME of ASCII 0x20-0x7D without =\n"},
        {{"--tag==Sky"}, "--tag= needs NAME=VALUE, the NAME of ASCII 0x20-0x7D without =\n"},
        {{"--tag=ALBUM=Sky", "--tag=AL~BUM=Sky"}, "--tag= needs NAME=VALUE, the NAME of ASCII 0x20-0x7D without =\n"},
        {{"--tag=ALBUM=caf\xe9"}, "--tag= needs its VALUE in UTF-8\n"},
        {{"--loop-points", "--tag=ALBUM=\xed\xa0\x80"}, "--tag= needs its VALUE in UTF-8\n"},
    };
    for (const row &r : rows) {
        // An empty message marks a row this build cannot show; it does not mean that no output is
        // expected.
        if (r.message.empty())
            continue;
        SCOPED_TRACE("args" + joined_args(r.args));
        temp_dir dir;
        dir.link_full_data();
        const run_result result = run_program(dir.path, r.args);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.out, r.message);
        // The list is compared whole, so a partly written or temporary file left behind would fail
        // the test as well.
        EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"kvbgm_tr.dat"});
    }
}

// A 3 x 2 truecolour PNG made by Python (zlib, CRCs and all), and a JPEG
// header by hand: start of image, JFIF, a baseline frame 5 wide and 4 high
// of 3 components, end of image.
void write_covers(const temp_dir &dir)
{
    // A PNG chunk's CRC covers its type and data but not its length, and each row of pixels starts
    // with a filter byte, here 0. Three channels of 8 bits give the depth of 24 that the rows of
    // the test expect.
    const char *png =
        "import struct, sys, zlib\n"
        "def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))\n"
        "rows = b''.join(b'\\0' + b''.join(bytes([40 * x, 80 * y, 120]) for x in range(3)) for y in range(2))\n"
        "open(sys.argv[1], 'wb').write(b'\\x89PNG\\r\\n\\x1a\\n'\n"
        "    + chunk(b'IHDR', struct.pack('>IIBBBBB', 3, 2, 8, 2, 0, 0, 0))\n"
        "    + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))\n";
    shell_output("python3 -c " + shell_quote(png) + " " + shell_quote(dir.file("cover.png")));
    // The frame gives the height before the width, so the 4 comes ahead of the 5. There is no
    // image data after it: the sizes have to be read from the header, without decoding the
    // picture.
    const unsigned char jpeg[] = {0xff, 0xd8, 0xff, 0xe0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0,
                                  0xff, 0xc0, 0, 17, 8, 0, 4, 0, 5, 3, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0,
                                  0xff, 0xd9};
    // The length is passed along because the array holds zero bytes; as a plain C string it would
    // end at the first one, after four bytes.
    write_text(dir.file("cover.jpg"), std::string(reinterpret_cast<const char *>(jpeg), sizeof jpeg));
}

// The PICTURE block of a front cover as Python packs it, in hex.
std::string expected_block_hex(const std::string &image, const char *mime, int width, int height, int depth)
{
    // The fields are big-endian 32-bit numbers: type 3 for a front cover, the MIME type after its
    // length, an empty description, width, height, depth, 0 colours for an image without a
    // palette, then the data after its length. The sizes come from the caller and not from the
    // image, so they check what the program read out of it. print ends the hex with a newline, as
    // the scripts below do, and the outputs compare as they are.
    const std::string script = std::string("import struct, sys\n") +
                               "d = open(sys.argv[1], 'rb').read()\n"
                               "m = b'" + mime + "'\n"
                               "print((struct.pack('>II', 3, len(m)) + m + struct.pack('>IIIIII', 0, " +
                               std::to_string(width) + ", " + std::to_string(height) + ", " + std::to_string(depth) +
                               ", 0, len(d)) + d).hex())\n";
    return shell_output("python3 -c " + shell_quote(script) + " " + shell_quote(image));
}

// The body of a FLAC file's PICTURE block (type 6), in hex, as Python
// finds it walking the metadata blocks.
const char *const FLAC_PICTURE_BLOCK =
    "import sys\n"
    "b = open(sys.argv[1], 'rb').read()\n"
    "assert b[:4] == b'fLaC'\n"
    "at, last = 4, False\n"
    "while not last:\n"
    "    last, kind, n = b[at] >> 7, b[at] & 127, int.from_bytes(b[at + 1:at + 4], 'big')\n"
    "    if kind == 6: print(b[at + 4:at + 4 + n].hex())\n"
    "    at += 4 + n\n";

// The METADATA_BLOCK_PICTURE comments of vorbiscomment's list, decoded,
// in hex.
const char *const OGG_PICTURE_BLOCK =
    "import base64, sys\n"
    "for line in sys.stdin:\n"
    "    if line.startswith('METADATA_BLOCK_PICTURE='): print(base64.b64decode(line.split('=', 1)[1]).hex())\n";

// For each format and image, the block packed by expected_block_hex is set against the one found
// in the written file. A format takes part only if both the build and its reader are there; one is
// enough for the test to run.
TEST(Picture, FlacBlockAndOggCommentHoldTheCover)
{
    if (!have_command("python3"))
        GTEST_SKIP() << "python3 is not installed";
    const bool flac = builds("--flac") && have_command("metaflac");
    const bool ogg = builds("--ogg") && have_command("vorbiscomment");
    if (!flac && !ogg)
        GTEST_SKIP() << "no FLAC with metaflac, nor Ogg Vorbis with vorbiscomment";
    struct row {
        const char *word;
        const char *image;
        const char *mime;
        int width, height, depth;
        bool loop_points;
    };
    // Each format gets both images and runs once with and once without loop points, so the cover
    // is seen both beside the loop tags and without them.
    const row rows[] = {
        {"--flac", "cover.png", "image/png", 3, 2, 24, false},
        {"--flac", "cover.jpg", "image/jpeg", 5, 4, 24, true},
        {"--ogg", "cover.png", "image/png", 3, 2, 24, true},
        {"--ogg", "cover.jpg", "image/jpeg", 5, 4, 24, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.word) + " " + r.image);
        const bool is_flac = std::string(r.word) == "--flac";
        // A row whose format or reader is missing is passed over without a word; the test skips
        // only when both are.
        if (is_flac ? !flac : !ogg)
            continue;
        temp_dir dir;
        dir.link_full_data();
        write_covers(dir);
        const int track = is_flac ? 3 : 8;
        // The picture is named relative to the directory the program runs in, where write_covers
        // has put it.
        std::vector<std::string> args = {r.word, "1", "t" + std::to_string(track), "--tag=ALBUM=Sky",
                                         std::string("--picture=") + r.image};
        if (r.loop_points)
            args.push_back("--loop-points");
        ASSERT_EQ(run_program(dir.path, args).exit_status, 0);
        const std::string image = dir.file(r.image);
        const std::string block = expected_block_hex(image, r.mime, r.width, r.height, r.depth);
        const std::string file = shell_quote(dir.file(file_name_in(track, is_flac ? ".flac" : ".ogg")));
        if (is_flac) {
            const std::string list = shell_output("metaflac --list --block-type=PICTURE " + file);
            // The lines are looked for as one run of text, so the fields must stand together, in
            // this order and with nothing between them.
            EXPECT_NE(list.find("  type: 3 (Cover (front))\n  MIME type: " + std::string(r.mime) +
                                "\n  description: \n  width: " + std::to_string(r.width) + "\n  height: " +
                                std::to_string(r.height) + "\n  depth: " + std::to_string(r.depth) +
                                "\n  colors: 0 (unindexed)\n  data length: " +
                                std::to_string(read_file(image).size()) + "\n"),
                      std::string::npos)
                << list;
            const std::string exported = dir.file("exported");
            shell_output("metaflac --export-picture-to=" + shell_quote(exported) + " " + file);
            // The image must come back unchanged, byte for byte: it is stored as given, not
            // encoded anew.
            EXPECT_EQ(read_file(exported), read_file(image));
            // Compares the raw block, which also covers the length fields that metaflac's listing
            // does not show.
            EXPECT_EQ(shell_output("python3 -c " + shell_quote(FLAC_PICTURE_BLOCK) + " " + file), block);
        } else {
            const std::string comments = shell_output("vorbiscomment -R -l " + file);
            EXPECT_EQ(shell_output("vorbiscomment -R -l " + file + " | python3 -c " + shell_quote(OGG_PICTURE_BLOCK)),
                      block);
            // The cover last, after the given tags; the loop tags first.
            const std::size_t picture = comments.find("\nMETADATA_BLOCK_PICTURE=");
            // Both searches start at the newline that ends the comment before, so they match whole
            // names only. A missing ALBUM gives npos, which is never less than picture, and fails
            // here.
            EXPECT_LT(comments.find("\nALBUM=Sky\n"), picture);
            // The next newline after the cover's start must be the last character of the list, so
            // no comment follows it. If there were no cover, picture + 1 would wrap to 0 and the
            // first newline of the list would be found, which is not the last.
            EXPECT_EQ(comments.find('\n', picture + 1), comments.size() - 1);
            if (r.loop_points) {
                // rfind from position 0 can match only at the very start, so this asks whether the
                // list begins with LOOPSTART.
                EXPECT_EQ(comments.rfind("LOOPSTART=", 0), 0u);
            }
        }
    }
}

// Runs the program on files that are no picture, a missing file and an empty name, and on a WAV,
// which can hold no cover. As with the tags, each must end with one message and no new file.
TEST(Picture, RefusedBeforeAnythingIsWritten)
{
    struct row {
        std::vector<std::string> args;
        std::string message;
    };
    // missing.png is the one name that is never written below. The last row also names a file that
    // is no picture, yet the message is to be about the format: that is checked before the file's
    // contents.
    const row rows[] = {
        {{"--flac", "--picture=notes.txt"}, "notes.txt is not a PNG or JPEG picture\n"},
        {{"--ogg", "--picture=missing.png"}, "cannot read missing.png: No such file or directory\n"},
        {{"--flac", "--picture=empty.png"}, "empty.png is not a PNG or JPEG picture\n"},
        {{"--flac", "--picture="}, "--picture= needs a file\n"},
        {{"--picture=notes.txt"}, "--picture needs --flac or --ogg: a WAV carries no picture\n"},
    };
    // A build without a format refuses its word first.
    const bool have[] = {builds("--flac"), builds("--ogg")};
    // What the build can do was asked once above, so the rows do not start the program again for
    // it.
    for (const row &r : rows) {
        SCOPED_TRACE("args" + joined_args(r.args));
        if ((r.args[0] == "--flac" && !have[0]) || (r.args[0] == "--ogg" && !have[1]))
            continue;
        temp_dir dir;
        dir.link_full_data();
        write_text(dir.file("notes.txt"), "a cover, surely\n");
        write_text(dir.file("empty.png"), "");
        const run_result result = run_program(dir.path, r.args);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.out, r.message);
        // Just the data file and the two files written above may be there.
        EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"empty.png", "kvbgm_tr.dat", "notes.txt"}));
    }
}

} // namespace
