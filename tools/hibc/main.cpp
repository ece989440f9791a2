// hibc: compiles a readable language source (see lang_source.h for the
// format) into a language file that CLangMap loads.
//
//   hibc <source.txt> <output.hib>
//
// The output is written to a temporary file and renamed into place, so a
// failed run never leaves a half-written language file.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "rtlib/hib_encoder.h"
#include "rtlib/lang_source.h"

namespace {

int Fail(const std::string& message) {
    std::fprintf(stderr, "hibc: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return Fail("usage: hibc <source.txt> <output.hib>");
    const std::string sourcePath = argv[1];
    const std::filesystem::path outputPath = argv[2];

    std::ifstream in(sourcePath, std::ios::binary);
    if (!in) return Fail(sourcePath + ": cannot be opened");
    const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    std::vector<hibc::SourcePair> pairs;
    std::string error;
    if (!hibc::ParseLanguageSource(source, pairs, error)) return Fail(sourcePath + ": " + error);
    const std::vector<uint8_t> file = hibc::EncodeLanguageFile(hibc::JoinPairs(pairs));

    std::filesystem::path temporary = outputPath;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        if (!out.flush()) return Fail(temporary.string() + ": cannot be written");
    }
    std::error_code ec;
    std::filesystem::rename(temporary, outputPath, ec);
    if (ec) return Fail(outputPath.string() + ": " + ec.message());
    return 0;
}
