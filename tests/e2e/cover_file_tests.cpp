// The file of --picture= as a user can hand it over: cut short or broken,
// at libFLAC's largest, a FIFO with no writer, a pipe with one.
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

bool builds(const char *word)
{
    temp_dir dir;
    return run_program(dir.path, {word, "--list"}).exit_status == 0;
}

std::string big_endian_32(std::size_t value)
{
    std::string b;
    for (int shift = 24; shift >= 0; shift -= 8)
        b += static_cast<char>((value >> shift) & 0xff);
    return b;
}

std::string png_chunk(const char *type, const std::string &data)
{
    return big_endian_32(data.size()) + type + data + std::string(4, '\0'); // the CRC is not checked
}

const std::string PNG_SIGNATURE = "\x89PNG\r\n\x1a\n";

// A PNG of `size` bytes: an indexed 1 x 1 image, its IHDR, PLTE, an IDAT
// and, to make up the size, a private chunk before IEND.
std::string png_of_size(std::size_t size)
{
    const std::string head = PNG_SIGNATURE + png_chunk("IHDR", std::string("\0\0\0\1\0\0\0\1\x08\x03\0\0\0", 13)) +
                             png_chunk("PLTE", std::string(3, '\x7f')) +
                             png_chunk("IDAT", std::string("\x78\x9c\x63\x60\x00\x00\x00\x02\x00\x01", 10));
    const std::string tail = png_chunk("IEND", "");
    return head + png_chunk("prVt", std::string(size - head.size() - tail.size() - 12, 'x')) + tail;
}

// A JPEG of `size` bytes: a frame header, a scan whose data makes up the
// size, the end of the image.
std::string jpeg_of_size(std::size_t size)
{
    const std::string head = std::string("\xff\xd8\xff\xc0\0\x0b\x08\0\x01\0\x01\x01\x01\x11\0", 15) +
                             std::string("\xff\xda\0\x08\x01\x01\0\0\x3f\0", 10);
    return head + std::string(size - head.size() - 2, '\x55') + "\xff\xd9";
}

// Whatever the reason a file is no picture, the run stops at its line,
// exit status 1, before anything is written.
void expect_refused(const temp_dir &dir, const std::vector<std::string> &args, const std::string &message)
{
    const std::vector<std::string> before = list_dir(dir.path);
    const run_result result = run_program(dir.path, args);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, message);
    EXPECT_EQ(list_dir(dir.path), before);
}

std::vector<std::string> encoded_words()
{
    std::vector<std::string> words;
    for (const char *word : {"--flac", "--ogg"}) {
        if (builds(word))
            words.push_back(word);
    }
    return words;
}

TEST(PictureFile, CutShortOrBrokenRefused)
{
    const std::vector<std::string> words = encoded_words();
    if (words.empty())
        GTEST_SKIP() << "this build writes neither FLAC nor Ogg Vorbis";
    const std::string png = png_of_size(100), jpeg = jpeg_of_size(100);
    struct row {
        const char *what;
        std::string bytes;
    };
    std::vector<row> rows = {
        {"a PNG cut inside IDAT", png.substr(0, 60)},
        {"a PNG without IEND", png.substr(0, png.size() - 12)},
        {"a PNG whose chunk runs past the end", png.substr(0, 48) + big_endian_32(0xfffffff0) + "IDAT" + png.substr(56)},
        {"a JPEG cut inside its scan", jpeg.substr(0, 60)},
        {"a JPEG without EOI", jpeg.substr(0, jpeg.size() - 2)},
        {"a JPEG segment that runs past the end", std::string("\xff\xd8\xff\xe0\xff\xff\xff\xd9", 8)},
    };
    // An indexed PNG cut after its IHDR, with or without the CRC: the
    // reader once jumped past the end of these.
    for (std::size_t n = 29; n <= 33; ++n)
        rows.push_back({"an indexed PNG cut after IHDR", png.substr(0, n)});
    for (const row &r : rows) {
        for (const std::string &word : words) {
            SCOPED_TRACE(std::string(r.what) + ", " + std::to_string(r.bytes.size()) + " bytes, " + word);
            temp_dir dir;
            dir.link_full_data();
            write_text(dir.file("cover.png"), r.bytes);
            expect_refused(dir, {word, "1", "3", "--picture=cover.png"}, "cover.png is not a PNG or JPEG picture\n");
        }
    }
}

// libFLAC stores a PICTURE block of at most 2^24 - 4 bytes (with its
// 32 bytes of fields and the MIME type): a PNG of 16,777,171 bytes, a
// JPEG of 16,777,170. Those go into the file whole; one byte more is
// refused up front, in either format.
TEST(PictureFile, LargestThatFlacStores)
{
    const bool flac = builds("--flac");
    const std::vector<std::string> words = encoded_words();
    if (words.empty())
        GTEST_SKIP() << "this build writes neither FLAC nor Ogg Vorbis";
    struct row {
        std::string name, bytes;
        std::size_t most;
    };
    const row rows[] = {
        {"cover.png", "", 16777171},
        {"cover.jpg", "", 16777170},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const auto make = [&](std::size_t size) { return r.name == "cover.png" ? png_of_size(size) : jpeg_of_size(size); };
        temp_dir dir;
        dir.link_full_data();
        write_text(dir.file(r.name), make(r.most + 1));
        for (const std::string &word : words)
            expect_refused(dir, {word, "1", "3", "--picture=" + r.name},
                           r.name + " is too large for a picture: " + std::to_string(r.most) + " bytes at most\n");
        if (!flac)
            continue;
        const std::string largest = make(r.most);
        write_text(dir.file(r.name), largest);
        const run_result result = run_program(dir.path, {"--flac", "1", "3", "--picture=" + r.name, "--no-progress"});
        EXPECT_EQ(result.exit_status, 0) << result.out;
        if (!have_command("metaflac"))
            continue;
        const std::string flac_file = dir.file(file_name_in(3, ".flac"));
        shell_output("metaflac --export-picture-to=" + shell_quote(dir.file("back")) + " " + shell_quote(flac_file));
        EXPECT_TRUE(read_text(dir.file("back")) == largest);
    }
}

// Opening a FIFO for reading waits for a writer: the cover's is opened
// without waiting, and with no writer it reads as empty, no picture. A
// pipe with a writer (bash's <(...)) is read to its end as before.
TEST(PictureFile, FifoWithoutWriterRefusedPipeRead)
{
    const std::vector<std::string> words = encoded_words();
    if (words.empty())
        GTEST_SKIP() << "this build writes neither FLAC nor Ogg Vorbis";
    temp_dir dir;
    dir.link_full_data();
    ASSERT_EQ(mkfifo(dir.file("c").c_str(), 0600), 0) << std::strerror(errno);
    for (const std::string &word : words)
        expect_refused(dir, {word, "1", "3", "--picture=c"}, "c is not a PNG or JPEG picture\n");

    write_text(dir.file("cover.png"), png_of_size(200));
    const run_result piped = run_shell("cd " + shell_quote(dir.path) + " && bash -c " +
                                       shell_quote(std::string(BGM_EXTRACT_PATH) + " " + words[0] +
                                                   " 1 3 --no-progress --picture=<(cat cover.png)"));
    EXPECT_EQ(piped.exit_status, 0) << piped.out;
    const std::vector<std::string> names = list_dir(dir.path);
    EXPECT_NE(std::find(names.begin(), names.end(), file_name_in(3, words[0] == "--flac" ? ".flac" : ".ogg")),
              names.end());
}

} // namespace
