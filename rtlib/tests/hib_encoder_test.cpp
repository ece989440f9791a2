/*
 * Checks the language-file encoder against the CCoder decoder. DecodeFile checks and strips the
 * signature, decodes the rest and returns it as text. One test round-trips chosen and random
 * texts, and the other pins the exact bytes for an empty text.
 */
#include "rtlib/hib_encoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "rtlib/ccoder.h"
#include "rtlib/lang_map_file.h"

namespace {

std::string DecodeFile(const std::vector<uint8_t>& file) {
    EXPECT_GT(file.size(), LangMapFile::kSignatureSize);
    EXPECT_TRUE(std::equal(LangMapFile::kSignature, LangMapFile::kSignature + 4, file.begin()));
    const std::vector<uint8_t> stream(file.begin() + LangMapFile::kSignatureSize, file.end());
    std::vector<uint8_t> out;
    CCoder coder;
    EXPECT_TRUE(coder.Decode(out, stream));
    return std::string(out.begin(), out.end());
}

}  // namespace

TEST(HibEncoder, TheDecoderReadsBackWhatTheEncoderWrites) {
    // The fixed seed gives the same random texts on every run.
    std::mt19937 rng(7);
    // The cases cover an empty text, a lone zero byte, embedded zeros, a long run, and every byte
    // value twice.
    std::vector<std::string> texts = {"", "a", std::string(1, '\0'), std::string("K\0V\0", 4), std::string(5000, 'x')};
    std::string everyByte;
    for (int i = 0; i < 256; ++i) everyByte += static_cast<char>(i);
    texts.push_back(everyByte + everyByte);
    for (int n = 0; n < 20; ++n) {
        std::string random(rng() % 3000, '\0');
        for (char& c : random) c = static_cast<char>(rng());
        texts.push_back(random);
    }
    for (const std::string& text : texts) {
        EXPECT_EQ(DecodeFile(hibc::EncodeLanguageFile(text)), text) << "length " << text.size();
    }
}

TEST(HibEncoder, AnEmptyTextIsAnEndCodeAndAPad) {
    // Symbol 256 starts as node 514: the 9 bits 000000010, padded, then the zero byte.
    const std::vector<uint8_t> file = hibc::EncodeLanguageFile("");
    EXPECT_EQ(file, (std::vector<uint8_t>{'H', 'I', 'B', 0, 0x01, 0x00, 0x00}));
}
