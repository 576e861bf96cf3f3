/*
 * Checks the text form of version 4 UUIDs, made at random and from given bytes.
 */
#include "core/base/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace tarnbell {
namespace {

bool isUpperHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

TEST(UUIDTest, RandomTextIsUpperCaseVersion4) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string text = randomUUIDString();
        ASSERT_EQ(text.size(), 36u) << text;
        for (size_t j = 0; j < text.size(); ++j) {
            if (j == 8 || j == 13 || j == 18 || j == 23) {
                EXPECT_EQ(text[j], '-') << text;
            } else {
                EXPECT_TRUE(isUpperHex(text[j])) << text;
            }
        }
        EXPECT_EQ(text[14], '4') << text;
        // The top two bits of this digit are fixed at 10, which leaves 8, 9, A and B.
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
        seen.insert(text);
    }
    // With 122 random bits in each, a repeat among 200 would point to a broken generator.
    EXPECT_EQ(seen.size(), 200u);
}

TEST(UUIDTest, FixedBytesGiveTheStandardLayout) {
    const unsigned char ones[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(uuidStringFromBytes(ones), "FFFFFFFF-FFFF-4FFF-BFFF-FFFFFFFFFFFF");
    const unsigned char zeros[16] = {};
    EXPECT_EQ(uuidStringFromBytes(zeros), "00000000-0000-4000-8000-000000000000");
    const unsigned char counting[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                        0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    // Two bytes are partly overwritten: byte 6 keeps its low four bits, so CD becomes 4D, and byte
    // 8 keeps its low six, so 01 becomes 81.
    EXPECT_EQ(uuidStringFromBytes(counting), "01234567-89AB-4DEF-8123-456789ABCDEF");
}

}  // namespace
}  // namespace tarnbell
