// What the programs' sources name ships with them: every text key has an
// English text, so that no raw key ("STR_...") ever reaches a user, and
// every help page is installed. The keys are the quoted "STR_" and "CAP_"
// words of the sources; a quoted word followed by "+" is the start of keys
// made at run time and must begin at least one key. The dialog text table's
// keys are checked by its own test. The help pages are the quoted names
// ending in ".html" or ".htm".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "rtlib/lang_source.h"
#include "tests/support/build_paths.h"

namespace cv::volume {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The keys of every English language file.
std::set<std::string> EnglishKeys() {
    std::set<std::string> keys;
    for (const auto& entry : fs::directory_iterator(cv::testing::SourceDir() + "/language/en")) {
        if (entry.path().extension() != ".txt") continue;
        std::vector<hibc::SourcePair> pairs;
        std::string error;
        EXPECT_TRUE(hibc::ParseLanguageSource(ReadAll(entry.path()), pairs, error)) << entry.path() << error;
        for (const hibc::SourcePair& pair : pairs) keys.insert(pair.key);
    }
    return keys;
}

bool SkippedFolder(const std::string& name) {
    return name.rfind("build", 0) == 0 || name.front() == '.' || name == "tests" || name == "fuzz" || name == "testing";
}

// Calls `found` for each match of the pattern in the sources (tests, fuzz
// targets and build trees aside) with the file's path below the source tree.
void ScanSources(const std::regex& pattern, const std::function<void(const std::smatch&, const std::string&)>& found) {
    for (auto entry = fs::recursive_directory_iterator(cv::testing::SourceDir()); entry != fs::end(entry); ++entry) {
        const fs::path& path = entry->path();
        if (entry->is_directory()) {
            if (SkippedFolder(path.filename().string())) entry.disable_recursion_pending();
            continue;
        }
        const std::string extension = path.extension().string();
        if ((extension != ".cpp" && extension != ".h") || path.stem() == "dialog_text_table") continue;
        const std::string text = ReadAll(path);
        const std::string file = path.lexically_relative(cv::testing::SourceDir()).string();
        for (auto match = std::sregex_iterator(text.begin(), text.end(), pattern); match != std::sregex_iterator();
             ++match) {
            found(*match, file);
        }
    }
}

struct SourceKeys {
    std::map<std::string, std::string> keys;      // key -> a file naming it
    std::map<std::string, std::string> prefixes;  // start of keys made at run time -> a file
};

SourceKeys ScanKeys() {
    SourceKeys found;
    ScanSources(std::regex(R"re("((?:STR|CAP)_[A-Za-z0-9_!]+)"(\s*\+)?)re"),
                [&](const std::smatch& match, const std::string& file) {
                    auto& into = match[2].matched ? found.prefixes : found.keys;
                    into.emplace(match[1].str(), file);
                });
    return found;
}

TEST(TextKeys, EveryKeyOfTheSourcesHasAnEnglishText) {
    const std::set<std::string> english = EnglishKeys();
    const SourceKeys sources = ScanKeys();
    EXPECT_GT(sources.keys.size(), 100u) << "the scan found the sources";
    for (const auto& [key, file] : sources.keys) {
        EXPECT_TRUE(english.count(key)) << key << " (" << file << ") has no English text";
    }
    for (const auto& [prefix, file] : sources.prefixes) {
        const auto next = english.lower_bound(prefix);
        EXPECT_TRUE(next != english.end() && next->rfind(prefix, 0) == 0)
            << "no English key begins with " << prefix << " (" << file << ")";
    }
}

TEST(HelpPages, EveryPageTheSourcesOpenIsInstalled) {
    std::map<std::string, std::string> pages{{"index.html", "the table of contents"}};
    ScanSources(std::regex(R"re("([^"/\s]+\.html?)")re"),
                [&](const std::smatch& match, const std::string& file) { pages.emplace(match[1].str(), file); });
    EXPECT_GT(pages.size(), 5u) << "the scan found the help topics";
    for (const auto& [page, file] : pages) {
        EXPECT_TRUE(fs::is_regular_file(fs::path(cv::testing::DistDir() + "/Help") / page))
            << page << " (" << file << ")";
    }
}

}  // namespace
}  // namespace cv::volume
