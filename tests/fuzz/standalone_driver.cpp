// Runs a libFuzzer-style target without libFuzzer: every file or folder named
// on the command line is replayed, then -runs=N inputs mutated from them with a
// fixed seed (-seed=S), each at most -max_len=L bytes. Flags follow libFuzzer's
// spelling so CTest can call either kind of binary the same way.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// The fuzz target linked into this binary; each replayed file and each mutated input is passed to
// it once, and its return value is ignored.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Input = std::vector<uint8_t>;

// Appends the file's whole content as one input; a file that cannot be opened adds an empty input.
void AddFile(const std::filesystem::path& path, std::vector<Input>& corpus) {
    std::ifstream in(path, std::ios::binary);
    corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Applies 1 to 8 random edits in a row. Only the insert grows the input, and it stops at maxLen,
// so an input that enters within maxLen stays within it. Edits that need a byte do nothing on an
// empty input.
void Mutate(Input& input, std::mt19937_64& rng, size_t maxLen) {
    const int steps = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < steps; ++i) {
        switch (rng() % 5) {
            case 0:  // flip a bit
                if (!input.empty()) input[rng() % input.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
                break;
            case 1:  // set a byte to an interesting value
                if (!input.empty()) {
                    static const uint8_t values[] = {0x00, 0xFF, 0x7F, 0x80, 0x01, 0x20};
                    input[rng() % input.size()] = values[rng() % sizeof values];
                }
                break;
            case 2:  // insert random bytes
                if (input.size() < maxLen) {
                    // n is 1 to 16, cut to the room left: with 65530 bytes and maxLen 65536 at
                    // most 6 go in. at may equal the size, which appends.
                    const size_t n = std::min<size_t>(1 + rng() % 16, maxLen - input.size());
                    const size_t at = input.empty() ? 0 : rng() % (input.size() + 1);
                    Input bytes(n);
                    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
                    input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin(), bytes.end());
                }
                break;
            case 3:  // erase a range
                if (!input.empty()) {
                    const size_t at = rng() % input.size();
                    const size_t n = std::min<size_t>(1 + rng() % 16, input.size() - at);
                    input.erase(input.begin() + static_cast<std::ptrdiff_t>(at),
                                input.begin() + static_cast<std::ptrdiff_t>(at + n));
                }
                break;
            default:  // truncate
                // Keeps rng() % size bytes, so the input always shrinks: a 10-byte input keeps 0
                // to 9.
                if (!input.empty()) input.resize(rng() % input.size());
                break;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    long runs = 10000;
    unsigned long seed = 1;
    size_t maxLen = 65536;
    std::vector<Input> corpus;
    // Numbers are not checked, so -runs=x gives 0 runs. Paths that are neither file nor folder are
    // ignored, and folders are read one level deep.
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strncmp(arg, "-runs=", 6) == 0) {
            runs = std::strtol(arg + 6, nullptr, 10);
        } else if (std::strncmp(arg, "-seed=", 6) == 0) {
            seed = std::strtoul(arg + 6, nullptr, 10);
        } else if (std::strncmp(arg, "-max_len=", 9) == 0) {
            maxLen = std::strtoul(arg + 9, nullptr, 10);
        } else if (arg[0] == '-') {
            continue;  // other libFuzzer flags mean nothing here
        } else if (std::filesystem::is_directory(arg)) {
            for (const auto& entry : std::filesystem::directory_iterator(arg))
                if (entry.is_regular_file()) AddFile(entry.path(), corpus);
        } else if (std::filesystem::is_regular_file(arg)) {
            AddFile(arg, corpus);
        }
    }
    for (const auto& input : corpus) LLVMFuzzerTestOneInput(input.data(), input.size());
    // Replay is already done, so this empty input only seeds mutation; it keeps corpus.size()
    // non-zero for the modulo below.
    if (corpus.empty()) corpus.emplace_back();

    std::mt19937_64 rng(seed);
    for (long run = 0; run < runs; ++run) {
        Input input = corpus[rng() % corpus.size()];
        // Clipped first, so Mutate starts within maxLen.
        if (input.size() > maxLen) input.resize(maxLen);
        Mutate(input, rng, maxLen);
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("Done %ld runs over %zu corpus inputs\n", runs, corpus.size());
    return 0;
}
