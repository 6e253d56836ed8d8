// The WAV header and the sampler chunk, byte for byte.
#include "formats/wav_format.h"

#include "loop_cue_bytes.h"
#include "table_rows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(WavHeader, BytesForTrackOneSinglePass)
{
    // 14,875,136 = 0x00E2FA00; + 36 = 0x00E2FA24.
    const unsigned char expected[WAV_HEADER_SIZE] = {
        'R', 'I', 'F', 'F', 0x24, 0xFA, 0xE2, 0x00, 'W', 'A', 'V', 'E',
        'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0,
        0x44, 0xAC, 0, 0,    // 44,100 frames a second
        0x10, 0xB1, 0x02, 0, // 176,400 bytes a second
        4, 0, 16, 0,
        'd', 'a', 't', 'a', 0x00, 0xFA, 0xE2, 0x00,
    };
    const wav_header header = make_wav_header(14875136);
    for (int i = 0; i < WAV_HEADER_SIZE; ++i)
        EXPECT_EQ(header.bytes[i], expected[i]) << "offset " << i;
}

TEST(WavHeader, SizesOfTheLargestFileAndOfFurtherChunks)
{
    struct row {
        std::uint32_t data_length;
        std::uint32_t chunks_after;
        unsigned char riff_size[4];
        unsigned char data_size[4];
    };
    const row rows[] = {
        // Track 6, ten passes and a 30-second tail: 0x11CBDBE0; + 36 = 0x11CBDC04.
        {298572768, 0, {0x04, 0xDC, 0xCB, 0x11}, {0xE0, 0xDB, 0xCB, 0x11}},
        // A smpl chunk after the data: 0x00E2FA00 + 36 + 68 = 0x00E2FA68.
        {14875136, 68, {0x68, 0xFA, 0xE2, 0x00}, {0x00, 0xFA, 0xE2, 0x00}},
        {0, 0, {36, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for_each_row(
        rows, [](const row &r) { return "length " + std::to_string(r.data_length); },
        [](const row &r) {
            const wav_header header = make_wav_header(r.data_length, r.chunks_after);
            EXPECT_EQ(std::memcmp(header.bytes + 4, r.riff_size, 4), 0);
            EXPECT_EQ(std::memcmp(header.bytes + 40, r.data_size, 4), 0);
        });
}

TEST(SmplChunk, BytesForTheLoopOfTrackEightThreePasses)
{
    // Frames 2,900,782 = 0x002C432E to 4,116,267 = 0x003ECF2B.
    const unsigned char expected[SMPL_CHUNK_SIZE] = {
        's', 'm', 'p', 'l', 60, 0, 0, 0,
        0, 0, 0, 0,             // manufacturer
        0, 0, 0, 0,             // product
        0x93, 0x58, 0, 0,       // sample period: 22,675 ns
        60, 0, 0, 0,            // unity note
        0, 0, 0, 0,             // pitch fraction
        0, 0, 0, 0,             // SMPTE format
        0, 0, 0, 0,             // SMPTE offset
        1, 0, 0, 0,             // one loop
        0, 0, 0, 0,             // no sampler data
        1, 0, 0, 0,             // cue point id: the loop start's
        0, 0, 0, 0,             // forward
        0x2E, 0x43, 0x2C, 0x00, // first frame
        0x2B, 0xCF, 0x3E, 0x00, // last frame
        0, 0, 0, 0,             // fraction
        0, 0, 0, 0,             // play forever
    };
    const smpl_chunk chunk = make_smpl_chunk({2900782, 4116267});
    for (int i = 0; i < SMPL_CHUNK_SIZE; ++i)
        EXPECT_EQ(chunk.bytes[i], expected[i]) << "offset " << i;
}

TEST(SmplChunk, LoopFramesUseAllFourBytes)
{
    const smpl_chunk chunk = make_smpl_chunk({0x01020304, 0xF1F2F3F4});
    const unsigned char first[4] = {0x04, 0x03, 0x02, 0x01};
    const unsigned char last[4] = {0xF4, 0xF3, 0xF2, 0xF1};
    EXPECT_EQ(std::memcmp(chunk.bytes + 52, first, 4), 0);
    EXPECT_EQ(std::memcmp(chunk.bytes + 56, last, 4), 0);
}

TEST(CueChunks, OnePointAtTheLoopStartNamedLoop)
{
    // Frame 2,900,782 = 0x002C432E, in the cue point's position and its
    // sample offset; the bytes as a reader that knows the layout would
    // write them.
    const std::vector<unsigned char> expected = loop_cue_bytes(2900782);
    ASSERT_EQ(expected.size(), std::size_t{CUE_CHUNKS_SIZE});
    const cue_chunks chunks = make_cue_chunks({2900782, 4116267});
    for (int i = 0; i < CUE_CHUNKS_SIZE; ++i)
        EXPECT_EQ(chunks.bytes[i], expected[static_cast<std::size_t>(i)]) << "offset " << i;
    // All four bytes of the frame, at both places.
    const cue_chunks high = make_cue_chunks({0xF1F2F3F4, 0xF1F2F3F5});
    const unsigned char frame[4] = {0xF4, 0xF3, 0xF2, 0xF1};
    EXPECT_EQ(std::memcmp(high.bytes + 16, frame, 4), 0);
    EXPECT_EQ(std::memcmp(high.bytes + 32, frame, 4), 0);
}

TEST(InfoChunk, FieldsInTheirOrderPaddedToEvenWithRepeatsJoined)
{
    const std::vector<tag_comment> comments = {
        {"TITLE", "Kites"},  {"TRACKNUMBER", "3"}, {"TRACKTOTAL", "8"}, {"artist", "Al"},
        {"ALBUM", "Sky"},    {"ARTIST", "Bo"},     {"VERSION", "x"},    {"Genre", ""},
    };
    // INAM "Kites" 5+1 = 6; IPRD "Sky" 3+1 = 4; IART "Al; Bo" 6+1 = 7, one
    // pad byte; IGNR "" 1, one pad byte; ITRK "3" 2. TRACKTOTAL and
    // VERSION have no field. LIST size: 4 + (8+6) + (8+4) + (8+8) + (8+2)
    // + (8+2) = 66 = 0x42.
    const unsigned char expected[] = {
        'L', 'I', 'S', 'T', 0x42, 0, 0, 0, 'I', 'N', 'F', 'O',
        'I', 'N', 'A', 'M', 6, 0, 0, 0, 'K', 'i', 't', 'e', 's', 0,
        'I', 'P', 'R', 'D', 4, 0, 0, 0, 'S', 'k', 'y', 0,
        'I', 'A', 'R', 'T', 7, 0, 0, 0, 'A', 'l', ';', ' ', 'B', 'o', 0, 0,
        'I', 'G', 'N', 'R', 1, 0, 0, 0, 0, 0,
        'I', 'T', 'R', 'K', 2, 0, 0, 0, '3', 0,
    };
    EXPECT_EQ(make_info_chunk(comments), std::vector<unsigned char>(expected, expected + sizeof expected));
    EXPECT_TRUE(make_info_chunk({{"TRACKTOTAL", "8"}, {"ISRC", "X"}}).empty());
}

} // namespace
