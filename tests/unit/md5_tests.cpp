/*
 * Checks MD5 digests against known hex strings, with each text cut into pieces of several sizes.
 * One md5_state carries a whole message, so the pieces go in order through md5_update and
 * md5_finish is called once, after the last.
 */
#include "formats/md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// `piece` must be above zero, or the loop would never advance on a text that is not empty. An
// empty text skips the loop and finishes a fresh state.
std::string hex_md5(const std::string &text, std::size_t piece)
{
    md5_state state;
    for (std::size_t at = 0; at < text.size(); at += piece)
        md5_update(state, reinterpret_cast<const unsigned char *>(text.data()) + at,
                   std::min(piece, text.size() - at));
    unsigned char digest[16];
    md5_finish(state, digest);
    std::string hex;
    for (unsigned char byte : digest) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", byte);
        hex += two;
    }
    return hex;
}

// RFC 1321's test suite, and lengths about the 55/56/64-byte edges of its
// padding, fed whole and in pieces of every size that splits a block.
TEST(Md5, TheRfcSuiteWholeAndInPieces)
{
    struct row {
        std::string text;
        const char *digest;
    };
    // 55 bytes, the 0x80 byte and the 8-byte length fill one 64-byte block exactly; 56 bytes need
    // a second block.
    const row rows[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
        {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
        {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(std::to_string(c.text.size()) + " bytes");
        // 1000 is longer than the longest text, 80 bytes, so it feeds each one whole.
        for (std::size_t piece : {std::size_t{1000}, std::size_t{1}, std::size_t{7}, std::size_t{63}, std::size_t{64}})
            EXPECT_EQ(hex_md5(c.text, piece), c.digest) << "in pieces of " << piece;
    }
}

} // namespace
