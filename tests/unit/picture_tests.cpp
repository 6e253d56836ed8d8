// The cover: what a PNG's or JPEG's header says, the PICTURE block's
// bytes, and base64.
#include "formats/picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

// The left operand is taken by value and appended to, so a chain such as PNG_SIGNATURE + ihdr(...)
// + IDAT builds a new vector and leaves the shared constants as they were.
bytes operator+(bytes a, const bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const bytes PNG_SIGNATURE = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};

// An IHDR chunk (its CRC not checked, left zero).
bytes ihdr(std::uint32_t width, std::uint32_t height, unsigned char bit_depth, unsigned char colour_type)
{
    // The length 13 counts the data alone: 4 bytes of width, 4 of height, depth, colour type, and
    // the first three closing zeros (compression, filter, interlace). The last four zeros are the
    // CRC. Numbers go high byte first, so 640 becomes 0, 0, 2, 128.
    return {0, 0, 0, 13, 'I', 'H', 'D', 'R',
            static_cast<unsigned char>(width >> 24), static_cast<unsigned char>(width >> 16),
            static_cast<unsigned char>(width >> 8), static_cast<unsigned char>(width),
            static_cast<unsigned char>(height >> 24), static_cast<unsigned char>(height >> 16),
            static_cast<unsigned char>(height >> 8), static_cast<unsigned char>(height),
            bit_depth, colour_type, 0, 0, 0, 0, 0, 0, 0};
}

// A start-of-frame segment: marker, length 8 + 3 a component, precision,
// height, width, components.
bytes sof(unsigned char marker, std::uint16_t height, std::uint16_t width, unsigned char components)
{
    // The length counts its own two bytes but not the marker: 17 for three components, 11 for one.
    // Its high byte is fixed at zero, so the length holds for up to 82 components (254). Height
    // comes before width, in the parameters as in the segment.
    bytes b = {0xff, marker, 0, static_cast<unsigned char>(8 + 3 * components), 8,
               static_cast<unsigned char>(height >> 8), static_cast<unsigned char>(height),
               static_cast<unsigned char>(width >> 8), static_cast<unsigned char>(width), components};
    // Three bytes a component: its number from 1, sampling factors of 1 by 1, and quantization
    // table 0.
    for (unsigned char c = 0; c < components; ++c)
        b = b + bytes{static_cast<unsigned char>(c + 1), 0x11, 0};
    return b;
}

const bytes SOI = {0xff, 0xd8};
// The length 16 covers itself and everything after it, so a reader steps from the marker to the
// next one by 2 + 16 bytes.
const bytes APP0 = {0xff, 0xe0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
// C4 lies among the C0 to CF codes that otherwise mostly start frames, so a reader testing only
// the range would take its few bytes for picture sizes.
const bytes DHT = {0xff, 0xc4, 0, 3, 0}; // a Huffman table segment, C4: no frame
// Only this header is covered by the length 8. The coded data after it has no length, so its end
// can be found only by looking for the next real marker.
const bytes SOS = {0xff, 0xda, 0, 8, 1, 1, 0, 0, 63, 0};
// Entropy-coded data: a stuffed 0xff, a restart marker, fill bytes.
const bytes SCAN_DATA = {0x12, 0xff, 0x00, 0x34, 0xff, 0xd0, 0x56, 0xff, 0xff};
const bytes EOI = {0xff, 0xd9};

// A PNG chunk of the type and bytes (its CRC not checked, left zero).
bytes chunk(const char *type, const bytes &data)
{
    const std::size_t n = data.size();
    // The length is of the data alone; the type and the CRC are not counted, so a whole chunk
    // takes n + 12 bytes.
    bytes b = {static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
               static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
    // Exactly four characters are copied, so the type must have at least four; the terminating
    // zero stays out.
    b.insert(b.end(), type, type + 4);
    return b + data + bytes{0, 0, 0, 0};
}

// The same four data bytes serve every picture size, 640 by 480 included: the rows depend on this
// chunk being there and in its place, not on decoded pixels.
const bytes IDAT = chunk("IDAT", {0x78, 0x9c, 0x03, 0x00});
const bytes IEND = chunk("IEND", {});
// Six bytes are two RGB entries, which is where the 2 colors of the indexed row come from.
const bytes PLTE = chunk("PLTE", {1, 2, 3, 4, 5, 6});
const bytes TEXT = chunk("tEXt", {'x', 0});

TEST(PictureInfo, FromPngAndJpegHeaders)
{
    struct row {
        const char *what;
        bytes image;
        bool read;
        std::string mime;
        std::uint32_t width, height, depth, colors;
    };
    // Depth is bits a sample times samples a pixel: 8 x 3 = 24 for truecolour, 16 x 4 = 64 with
    // alpha, 8 x 2 = 16 for grey with alpha. An indexed PNG gives 24, its palette's depth,
    // although its indexes have 4 bits. The width 0x01020304 has four different bytes, so a wrong
    // byte order shows.
    const row rows[] = {
        {"PNG truecolour", PNG_SIGNATURE + ihdr(640, 480, 8, 2) + IDAT + IEND, true, "image/png", 640, 480, 24, 0},
        {"PNG truecolour, alpha, 16 bits", PNG_SIGNATURE + ihdr(0x01020304, 7, 16, 6) + IDAT + IEND, true,
         "image/png", 0x01020304, 7, 64, 0},
        {"PNG grey, bytes after IEND", PNG_SIGNATURE + ihdr(1, 1, 1, 0) + IDAT + IEND + bytes{1, 2}, true,
         "image/png", 1, 1, 1, 0},
        {"PNG grey, alpha, two IDAT", PNG_SIGNATURE + ihdr(2, 3, 8, 4) + IDAT + IDAT + IEND, true, "image/png", 2, 3,
         16, 0},
        {"PNG indexed: RGB palette, its entries", PNG_SIGNATURE + ihdr(5, 5, 4, 3) + TEXT + PLTE + IDAT + IEND, true,
         "image/png", 5, 5, 24, 2},
        {"PNG truecolour, a suggested palette: no colors", PNG_SIGNATURE + ihdr(5, 5, 8, 2) + PLTE + IDAT + IEND, true,
         "image/png", 5, 5, 24, 0},
        {"PNG indexed without a palette", PNG_SIGNATURE + ihdr(5, 5, 4, 3) + IDAT + IEND, false, "", 0, 0, 0, 0},
        {"PNG indexed, the palette after IDAT", PNG_SIGNATURE + ihdr(5, 5, 4, 3) + IDAT + PLTE + IEND, false, "", 0, 0,
         0, 0},
        {"PNG indexed, nothing after IHDR", PNG_SIGNATURE + ihdr(5, 5, 4, 3), false, "", 0, 0, 0, 0},
        {"PNG palette of 4 bytes", PNG_SIGNATURE + ihdr(5, 5, 4, 3) + chunk("PLTE", {1, 2, 3, 4}) + IDAT + IEND,
         false, "", 0, 0, 0, 0},
        {"PNG without IDAT", PNG_SIGNATURE + ihdr(5, 5, 8, 2) + IEND, false, "", 0, 0, 0, 0},
        {"PNG without IEND", PNG_SIGNATURE + ihdr(5, 5, 8, 2) + IDAT, false, "", 0, 0, 0, 0},
        {"PNG, a chunk longer than the file",
         PNG_SIGNATURE + ihdr(5, 5, 8, 2) + bytes{0xff, 0xff, 0xff, 0xf0, 'I', 'D', 'A', 'T'} + IEND, false, "", 0,
         0, 0, 0},
        {"PNG, a second IHDR", PNG_SIGNATURE + ihdr(5, 5, 8, 2) + ihdr(5, 5, 8, 2) + IDAT + IEND, false, "", 0, 0, 0,
         0},
        {"PNG cut short", PNG_SIGNATURE + bytes{0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0}, false, "", 0, 0, 0, 0},
        {"PNG of colour type 5", PNG_SIGNATURE + ihdr(5, 5, 8, 5) + IDAT + IEND, false, "", 0, 0, 0, 0},
        {"JPEG baseline", SOI + APP0 + DHT + sof(0xc0, 480, 640, 3) + SOS + SCAN_DATA + EOI, true, "image/jpeg", 640,
         480, 24, 0},
        {"JPEG progressive, grey, after fill bytes, two scans, bytes after EOI",
         SOI + bytes{0xff, 0xff} + APP0 + sof(0xc2, 2, 3, 1) + SOS + SCAN_DATA + DHT + SOS + SCAN_DATA + EOI +
             bytes{0, 1},
         true, "image/jpeg", 3, 2, 8, 0},
        {"JPEG header only", SOI + APP0 + sof(0xc0, 4, 5, 3) + EOI, true, "image/jpeg", 5, 4, 24, 0},
        {"JPEG without a frame before the scan", SOI + APP0 + SOS + sof(0xc0, 2, 3, 3) + EOI, false, "", 0, 0, 0, 0},
        {"JPEG without EOI", SOI + APP0 + sof(0xc0, 2, 3, 3) + SOS + SCAN_DATA, false, "", 0, 0, 0, 0},
        {"JPEG cut short", SOI + APP0 + bytes{0xff, 0xc0, 0, 17, 8}, false, "", 0, 0, 0, 0},
        {"JPEG, a segment longer than the file", SOI + bytes{0xff, 0xe0, 0xff, 0xff} + EOI, false, "", 0, 0, 0, 0},
        {"JPEG, a second start of image", SOI + APP0 + SOI + sof(0xc0, 2, 3, 3) + EOI, false, "", 0, 0, 0, 0},
        {"text", {'h', 'e', 'l', 'l', 'o', '\n'}, false, "", 0, 0, 0, 0},
        {"empty", {}, false, "", 0, 0, 0, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        picture_info info;
        // A buffer of exactly the image's bytes, so a read past them is
        // caught by the sanitizers.
        std::vector<unsigned char> exact(r.image);
        exact.shrink_to_fit();
        ASSERT_EQ(read_picture_info(exact.data(), exact.size(), info), r.read);
        // What a refused picture leaves in info is not checked.
        if (!r.read)
            continue;
        EXPECT_EQ(info.mime, r.mime);
        EXPECT_EQ(info.width, r.width);
        EXPECT_EQ(info.height, r.height);
        EXPECT_EQ(info.depth, r.depth);
        EXPECT_EQ(info.colors, r.colors);
    }
}

// Every file cut short is refused, and read only within its bytes: each
// prefix lies in an allocation of its own size, so that the sanitizers
// catch a read past it.
TEST(PictureInfo, EveryPrefixRefused)
{
    // None of these has bytes after its end, unlike some rows above: cutting only such bytes would
    // leave a complete picture, which is accepted.
    const bytes pictures[] = {
        PNG_SIGNATURE + ihdr(5, 5, 4, 3) + TEXT + PLTE + IDAT + IEND,
        PNG_SIGNATURE + ihdr(640, 480, 8, 2) + IDAT + IDAT + IEND,
        SOI + APP0 + DHT + sof(0xc0, 480, 640, 3) + SOS + SCAN_DATA + EOI,
        SOI + bytes{0xff, 0xff} + APP0 + sof(0xc2, 2, 3, 1) + SOS + SCAN_DATA + DHT + SOS + SCAN_DATA + EOI,
    };
    for (const bytes &picture : pictures) {
        picture_info info;
        // The whole picture must be read first, so that each refusal below comes from the cut
        // alone.
        ASSERT_TRUE(read_picture_info(picture.data(), picture.size(), info));
        for (std::size_t n = 0; n < picture.size(); ++n) {
            SCOPED_TRACE(std::to_string(n) + " bytes of " + std::to_string(picture.size()));
            // For n = 0 this is still a valid pointer, to an array without elements, so the empty
            // prefix runs through the same call.
            std::unique_ptr<unsigned char[]> prefix(new unsigned char[n]);
            std::copy(picture.begin(), picture.begin() + static_cast<std::ptrdiff_t>(n), prefix.get());
            EXPECT_FALSE(read_picture_info(prefix.get(), n, info));
        }
    }
}

TEST(PictureBlock, FrontCoverFieldsBigEndian)
{
    picture_info info;
    info.mime = "image/png";
    info.width = 0x0102;
    info.height = 0x030405;
    info.depth = 24;
    info.colors = 2;
    const bytes image = {0xaa, 0xbb, 0xcc};
    // Each number takes four bytes, high byte first: width 0x0102 becomes 0, 0, 1, 2. The MIME
    // type and the image each follow their own length, 9 and 3; the empty description is a zero
    // length alone.
    const bytes expected = {0, 0, 0, 3,                                           // front cover
                            0, 0, 0, 9, 'i', 'm', 'a', 'g', 'e', '/', 'p', 'n', 'g', // MIME type
                            0, 0, 0, 0,                                           // no description
                            0, 0, 1, 2, 0, 3, 4, 5, 0, 0, 0, 24, 0, 0, 0, 2,      // width, height, depth, colors
                            0, 0, 0, 3, 0xaa, 0xbb, 0xcc};
    EXPECT_EQ(picture_block(info, image), expected);
}

TEST(Base64, TheStandardsVectors)
{
    // One byte left over gives two characters and "==", two give three and "=". The last row has
    // bytes above 0x7f and reaches the end of the alphabet: ff fe fd splits into 63, 63, 59, 61,
    // which is "//79".
    const std::pair<std::string, std::string> rows[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(base64(bytes(r.first.begin(), r.first.end())), r.second) << r.first;
}

} // namespace
