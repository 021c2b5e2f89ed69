#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "qenlib/md5.h"
#include "testsupport/files.h"

using qenlib::Md5;

TEST(HalvikMd5, Rfc1321TestSuite)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, hex] : cases) {
        Md5 whole;
        whole.resetAndUpdate(text.data(), text.size());
        EXPECT_EQ(whole.hex(), hex) << text;
        // the same bytes in uneven pieces
        Md5 pieces;
        for (std::size_t i = 0; i < text.size(); i += 7)
            pieces.update(text.data() + i, std::min<std::size_t>(7, text.size() - i));
        EXPECT_EQ(pieces.hex(), hex) << text;
        Md5 asText;
        asText.updateText(text.c_str());
        EXPECT_EQ(asText.hex(), hex);
    }
}

TEST(HalvikMd5, DigestIsStableAndAnUpdateAfterItStartsAgain)
{
    Md5 m;
    m.update("abc", 3);
    const std::vector<std::uint8_t> first(m.digest(), m.digest() + 16);
    const std::vector<std::uint8_t> again(m.digest(), m.digest() + 16);
    EXPECT_EQ(first, again);
    m.update("a", 1);
    EXPECT_EQ(m.hex(), "0cc175b9c0f1b6a831c399e269772661");
}

TEST(HalvikMd5, ZeroLengthBinaryDataDigestsNothing)
{
    // Binary data with no terminating zero in sight: length 0 must not be taken for a text.
    const std::uint8_t bytes[4] = {'x', 'y', 'z', 'w'};
    Md5 m;
    m.update(bytes, 0);
    EXPECT_EQ(m.hex(), "d41d8cd98f00b204e9800998ecf8427e");
    m.resetAndUpdate(bytes, 0);
    EXPECT_EQ(m.hex(), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(HalvikMd5, AgreesWithMd5sumOnLargeData)
{
    std::mt19937 rng(7);
    for (std::size_t size : {55u, 56u, 63u, 64u, 65u, 1000003u}) {
        std::vector<std::uint8_t> data(size);
        for (auto& b : data)
            b = static_cast<std::uint8_t>(rng());
        const std::string path = (vt::testing::FreshFolder() / "input.bin").string();
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
        FILE* p = ::popen(("md5sum " + path).c_str(), "r");
        ASSERT_TRUE(p);
        char out[33] = {};
        ASSERT_EQ(std::fread(out, 1, 32, p), 32u);
        ::pclose(p);
        Md5 m;
        m.update(data.data(), data.size());
        EXPECT_EQ(m.hex(), std::string(out, 32)) << size;
    }
}
