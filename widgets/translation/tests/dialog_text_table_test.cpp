/*
 * Checks the dialog text table against its expected shape and against the files it must agree
 * with. These cover the row count, each template's prefix and number of texts, unique control ids
 * within a row, and exact ids and keys for a few rows. Every CAP_ key of the table must be in the
 * built English language file, and every English dialog text must be used by the table. Every
 * Designer template in the source tree must have a row and hold each control that row names.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QXmlStreamReader>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "widgets/translation/dialog_text_table.h"
#include "rtlib/lang_map.h"
#include "rtlib/lang_source.h"
#include "tests/support/build_paths.h"

namespace cv::volume {
namespace {

namespace fs = std::filesystem;

// One row's expectation: a null prefix means the row has no caption key, and controls is the
// length of the row's control span.
struct Expected {
    int templateId;
    const char* prefix;
    size_t controls;
};

// Every dialog template the program translates, with its key prefix and the
// number of control texts set.
constexpr Expected kExpected[] = {
    {100, "CAP_0020", 2},       {101, "CAP_0021", 11},  {102, "CAP_0022", 4},    {103, "CAP_0023", 7},
    {104, "CAP_0023", 0},       {105, "CAP_0067", 18},  {106, "CAP_0066", 8},    {107, "CAP_0010", 7},
    {108, "CAP_0007", 10},      {109, "CAP_0012", 15},  {110, "CAP_0009", 2},    {111, "CAP_0024", 3},
    {112, "CAP_0011", 12},      {113, "CAP_0030", 4},   {114, "CAP_0031", 7},    {115, "CAP_0006", 7},
    {116, "CAP_0003", 3},       {117, "CAP_0004", 5},   {118, "CAP_0005", 4},    {121, "CAP_0028", 16},
    {123, "CAP_0015", 15},      {124, "CAP_0017", 9},   {125, "CAP_0013", 8},    {127, "CAP_0034", 3},
    {129, "CAP_0014", 8},       {130, "CAP_0026", 19},  {131, "CAP_0008", 9},    {132, "CAP_0027", 7},
    {133, "CAP_0025", 5},       {134, "CAP_0088", 15},  {135, "CAP_0035", 5},    {136, "CAP_0036", 5},
    {146, "CAP_0019", 15},      {148, "CAP_0059", 2},   {150, "CAP_0045", 4},    {153, "CAP_0046", 2},
    {154, "CAP_0047", 2},       {160, "CAP_0048", 8},   {161, "CAP_0049", 10},   {241, "CAP_0086", 11},
    {243, "CAP_0018", 3},       {244, "CAP_0076", 2},   {245, "CAP_0075", 2},    {247, "CAP_0016", 8},
    {248, "CAP_0089", 8},       {300, "CAP_0077", 10},  {301, "CAP_0079", 2},    {302, "CAP_0080", 4},
    {303, "CAP_0081", 5},       {304, "CAP_0082", 1},   {305, nullptr, 7},       {380, "CAP_0090", 2},
    {381, "CAP_MOUNTPOINT", 5}, {1020, "CAP_0029", 6},  {1021, "CAP_0032", 5},   {1022, "CAP_0037", 10},
    {1023, "CAP_0070", 7},      {1024, "CAP_0071", 13}, {1025, "CAP_0072", 4},   {1026, "CAP_0073", 5},
    {1121, "CAP_0068", 3},      {1122, "CAP_0069", 9},  {1550, "CAP_0033", 5},   {2201, "CAP_0087", 5},
    {2406, "CAP_0038", 7},      {2411, "CAP_0065", 2},  {2412, "CAP_0061", 5},   {2413, "CAP_0063", 4},
    {2414, "CAP_0060", 1},      {2415, "CAP_0062", 2},  {2416, "CAP_0039", 1},   {2417, "CAP_0040", 1},
    {2418, "CAP_0041", 2},      {2419, "CAP_0042", 1},  {2420, "CAP_0043", 4},   {2421, "CAP_0044", 15},
    {2422, "CAP_0050", 7},      {2423, "CAP_0057", 9},  {2424, "CAP_0056", 9},   {2425, "CAP_0058", 15},
    {2426, "CAP_0051", 14},     {2427, "CAP_0052", 6},  {2428, "CAP_0053", 2},   {2430, "CAP_0054", 11},
    {2431, "CAP_0055", 9},      {2432, "CAP_0085", 10}, {2433, "CAP_0074", 4},   {2434, "CAP_0078", 3},
    {2435, "CAP_0083", 8},      {2628, "CAP_0084", 2},  {3811, "CAP_RNDGEN", 3},
};

// Keys of a row's controls in table order, literal wordings included, so they can be compared with
// vectors written out by hand.
std::vector<std::string> Keys(const DialogTextRow& row) {
    std::vector<std::string> keys;
    for (const ControlText& control : row.controls) keys.push_back(row.KeyOf(control));
    return keys;
}

TEST(DialogTextTable, HasEveryTemplateWithItsPrefixAndNumberOfTexts) {
    // An equal size plus a successful lookup for each expected id means the table holds exactly
    // these templates, as long as kExpected lists every id once.
    ASSERT_EQ(DialogTextRows().size(), std::size(kExpected));
    for (const Expected& expected : kExpected) {
        const DialogTextRow* row = FindDialogTextRow(expected.templateId);
        ASSERT_NE(row, nullptr) << expected.templateId;
        EXPECT_EQ(row->controls.size(), expected.controls) << expected.templateId;
        // Template 305 is the only row here without a prefix, so its caption key must be the empty
        // string.
        if (expected.prefix == nullptr) {
            EXPECT_EQ(row->prefix, nullptr);
            EXPECT_EQ(row->CaptionKey(), "");
        } else {
            EXPECT_STREQ(row->prefix, expected.prefix) << expected.templateId;
            EXPECT_EQ(row->CaptionKey(), std::string(expected.prefix) + "_CAPTION");
        }
    }
    // 99 lies below the lowest template id, 100, so the lookup must report no row rather than a
    // neighbouring one.
    EXPECT_EQ(FindDialogTextRow(99), nullptr);
}

TEST(DialogTextTable, ControlIdsAreUniqueWithinATemplate) {
    for (const DialogTextRow& row : DialogTextRows()) {
        std::set<int> ids;
        for (const ControlText& control : row.controls) {
            // insert returns false on a repeat, and the message names the template and the
            // repeated control id.
            EXPECT_TRUE(ids.insert(control.controlId).second) << row.templateId << ": " << control.controlId;
        }
    }
}

TEST(DialogTextTable, RowsSpelledOutKeepTheirIdsAndKeys) {
    struct Case {
        int templateId;
        std::vector<int> ids;
        std::vector<std::string> keys;
    } cases[] = {
        {100, {3041, 1095}, {"CAP_0020_IDC_STATIC1", "CAP_0020_IDC_WIZFRST1_BROWSE"}},
        {104, {}, {}},
        {111,
         {1100, 1101, 1102},
         {"CAP_0024_IDC_PROGRESS_COMMENT", "CAP_0024_IDC_PROGRESS_PROGRESS", "CAP_0024_IDC_PROGRESS_CANCEL"}},
        {381,
         {10931, 10932, 10933, 1, 2},
         {"CAP_MOUNTPOINT_RADIOLETTER", "CAP_MOUNTPOINT_RADIOFOLDER", "CAP_MOUNTPOINT_FOLDERBROWSE", "OK", "Cancel"}},
        {3811, {11111, 1, 2}, {"CAP_RNDGEN_STATIC", "OK", "Cancel"}},
        {2414, {3040}, {"CAP_0060_IDC_STATIC0"}},
        {305,
         {1162, 1165, 1166, 1167, 1168, 1169, 3039},
         {"Create new", "Mount", "Dismount", "Partitions", "Electronic keys", "Settings", "Tree"}},
    };
    for (const Case& c : cases) {
        const DialogTextRow* row = FindDialogTextRow(c.templateId);
        ASSERT_NE(row, nullptr);
        std::vector<int> ids;
        for (const ControlText& control : row->controls) ids.push_back(control.controlId);
        EXPECT_EQ(ids, c.ids) << c.templateId;
        EXPECT_EQ(Keys(*row), c.keys) << c.templateId;
    }
    // Template 104 has no controls and shares prefix CAP_0023 with 103, so both pages get the same
    // caption key.
    EXPECT_EQ(FindDialogTextRow(104)->CaptionKey(), FindDialogTextRow(103)->CaptionKey());
    // Returns the key of the control with that id, or an empty string when the row does not name
    // it. The template id passed must have a row, since the row is used without a check.
    const auto byId = [](int templateId, int controlId) {
        const DialogTextRow* row = FindDialogTextRow(templateId);
        for (const ControlText& control : row->controls) {
            if (control.controlId == controlId) return row->KeyOf(control);
        }
        return std::string();
    };
    // Row 1023 has prefix CAP_0070, yet this control's key is CAP_0022_IDC_WIZFRST3_TEST, so a
    // control's key need not begin with its own row's prefix.
    EXPECT_EQ(byId(1023, 11050), "CAP_0022_IDC_WIZFRST3_TEST");
    // Literal wordings come back as the key unchanged, with no prefix added.
    EXPECT_EQ(byId(2421, 3059), "Coding in background");
    EXPECT_EQ(byId(2422, 1161), "CAP_0050_IDC_DECRYPT");
    EXPECT_EQ(byId(2426, 1058), "Mount point...");
    EXPECT_EQ(byId(109, 1083), "Browse...");
}

// Keys of the table that the language file must hold: the captions and the
// "CAP_" keys of the controls (plain wordings show as they are).
std::set<std::string> CapKeys() {
    std::set<std::string> keys;
    for (const DialogTextRow& row : DialogTextRows()) {
        // A row without a prefix has no caption key for the language file to hold.
        if (row.prefix != nullptr) keys.insert(row.CaptionKey());
        for (const std::string& key : Keys(row)) {
            // rfind from position 0 tests only for a leading "CAP_", so literal wordings such as
            // "OK" or "Browse..." are left out.
            if (key.rfind("CAP_", 0) == 0) keys.insert(key);
        }
    }
    return keys;
}

// Checks both directions. Every required table key must be found in the built file, and every key
// of the English source must be one the table uses; a source key the table never names fails as
// unused.
TEST(DialogTextTable, EveryKeyHasAnEnglishTextAndEveryTextAKey) {
    CLangMap map;
    // The test requires LoadFile to return 0 for the built language file before any key is looked
    // up.
    ASSERT_EQ(map.LoadFile((cv::testing::DistDir() + "/Language/Dialogs.hib").c_str()), 0);
    const std::set<std::string> keys = CapKeys();
    for (const std::string& key : keys) EXPECT_NE(map.Find(key.c_str()), nullptr) << key;

    std::ifstream in(cv::testing::SourceDir() + "/language/en/Dialogs.txt");
    const std::string source((std::istreambuf_iterator<char>(in)), {});
    std::vector<hibc::SourcePair> pairs;
    std::string error;
    ASSERT_TRUE(hibc::ParseLanguageSource(source, pairs, error)) << error;
    for (const hibc::SourcePair& pair : pairs) EXPECT_TRUE(keys.count(pair.key)) << "unused: " << pair.key;
}

// The ids in a Designer file: the top widget's and those of the widgets in it.
bool ReadTemplate(const fs::path& file, int& templateId, std::set<int>& controls) {
    // An unreadable file gives false before templateId or controls are touched.
    QFile ui(QString::fromStdString(file.string()));
    if (!ui.open(QIODevice::ReadOnly)) return false;
    QXmlStreamReader reader(&ui);
    // -1 marks that no numeric widget name has been read yet. The first widget element in document
    // order is the top one, so its name becomes the template id and every later numeric name
    // becomes a control.
    templateId = -1;
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement() || reader.name() != QStringLiteral("widget")) continue;
        bool ok = false;
        const int id = reader.attributes().value(QStringLiteral("name")).toInt(&ok);
        // Widgets whose name is not a number carry no id and are skipped, including as the top
        // widget.
        if (!ok) continue;
        if (templateId < 0) {
            templateId = id;
        } else {
            controls.insert(id);
        }
    }
    // False on an XML error or when no widget had a numeric name.
    return !reader.hasError() && templateId >= 0;
}

// Every template in the tree (test templates aside) belongs to a row and
// holds each control that the row gives a text.
TEST(DialogTextTable, EveryTemplateHoldsTheControlsOfItsRow) {
    // Counted and recorded as a test property, so a run shows how many templates were checked.
    int templates = 0;
    // An explicit iterator is needed here because disable_recursion_pending is a member of the
    // iterator, not of the entry.
    for (auto entry = fs::recursive_directory_iterator(cv::testing::SourceDir()); entry != fs::end(entry); ++entry) {
        const fs::path path = entry->path();
        const std::string name = path.filename().string();
        // Build trees, the repository's own files and test templates are no templates of the program;
        // the token layer, its plug-ins, the key manager and the enrolment tool number their templates in
        // tables of their own.
        if (entry->is_directory() &&
            (name.rfind("build", 0) == 0 || name.front() == '.' || name == "tests" || name == "cvfob" ||
             name == "cvwarden" || name == "tokenplugins" || name == "cvenroll")) {
            // Keeps the iterator from descending into the skipped folder; continue alone would
            // still visit everything inside it.
            entry.disable_recursion_pending();
            continue;
        }
        if (path.extension() != ".ui") continue;
        const std::string text = path.string();
        int templateId = -1;
        std::set<int> controls;
        ASSERT_TRUE(ReadTemplate(path, templateId, controls)) << text;
        ++templates;
        const DialogTextRow* row = FindDialogTextRow(templateId);
        // ASSERT ends the test at the first template without a row, since the loop below reads
        // through the row pointer.
        ASSERT_NE(row, nullptr) << text << ": template " << templateId << " has no row";
        for (const ControlText& control : row->controls) {
            // A template may hold more controls than its row names; only the row's controls must
            // be present.
            EXPECT_TRUE(controls.count(control.controlId)) << text << " lacks control " << control.controlId;
        }
    }
    RecordProperty("templates", templates);
}

}  // namespace
}  // namespace cv::volume
