/*
 * Lists, for each dialog template id, a key prefix, a description and the controls whose texts can
 * be translated, in a table sorted by id. A dialog's text keys are derived from its row:
 * CaptionKey appends "_CAPTION" to the prefix, and KeyOf joins the prefix and a control name with
 * "_", unless the control is marked literal or the row has no prefix, in which case the name is
 * the key itself. DialogTextRows exposes the whole table, and FindDialogTextRow looks up one
 * template id by binary search, which is why the rows must stay in ascending id order. Control ids
 * only need to be unique within one table, because each key is qualified by its own row's prefix.
 */
#include "widgets/translation/dialog_text_table.h"

#include <algorithm>

namespace cv::volume {
namespace {

// Controls named IDC_STATICn have the id 3040 + n. The English texts of the
// keys are in language/en/Dialogs.txt.
constexpr ControlText k100[] = {
    {3041, "IDC_STATIC1"},
    {1095, "IDC_WIZFRST1_BROWSE"},
};
// Under row 101's prefix, the entry {1101, "IDC_WIZFRST2_FLOAT"} becomes the key
// "CAP_0021_IDC_WIZFRST2_FLOAT". k1024 lists the same control names under CAP_0071, so the two
// wizard variants carry separate texts.
constexpr ControlText k101[] = {
    {3040, "IDC_STATIC0"}, {3041, "IDC_STATIC1"},        {3042, "IDC_STATIC2"},         {3043, "IDC_STATIC3"},
    {3044, "IDC_STATIC4"}, {1101, "IDC_WIZFRST2_FLOAT"}, {1102, "IDC_WIZFRST2_RANDOM"}, {1103, "IDC_WIZFRST2_SPARSE"},
    {3045, "IDC_STATIC5"}, {3046, "IDC_STATIC6"},        {3047, "IDC_STATIC7"},
};
// The test button's key comes out as "CAP_0022_IDC_WIZFRST3_TEST". k1023 repeats that string as a
// literal, so both dialogs share one text.
constexpr ControlText k102[] = {
    {3040, "IDC_STATIC0"},
    {3041, "IDC_STATIC1"},
    {3042, "IDC_STATIC2"},
    {11050, "IDC_WIZFRST3_TEST"},
};
// This table has no static labels. Row 104 reuses the CAP_0023 prefix with no controls, so it
// shares only the caption key with this row.
constexpr ControlText k103[] = {
    {1106, "IDC_WIZFRST4_PASSWORD"}, {1108, "IDC_WIZFRST4_CONFIRM"}, {1110, "IDC_WIZFRST4_ELKEY"},
    {1111, "IDC_WIZFRST4_KEYFILE"},  {1113, "IDC_WIZFRST4_BROWSE"},  {11071, "IDC_WIZFRST4_RANDOM"},
    {3058, "IDC_WIZFRST4_KEYMGR"},
};
// Label and value controls alternate in list order, not in id order. No key depends on that order.
constexpr ControlText k105[] = {
    {3040, "IDC_STATIC0"},          {1067, "IDC_DRIVE_IMAGE"},    {3041, "IDC_STATIC1"},
    {3060, "IDC_DRIVE_MOUNTPOINT"}, {3042, "IDC_STATIC2"},        {1064, "IDC_DRIVE_TOTAL"},
    {3043, "IDC_STATIC3"},          {1065, "IDC_DRIVE_FREE"},     {3044, "IDC_STATIC4"},
    {1063, "IDC_DRIVE_ALLOCATED"},  {3045, "IDC_STATIC5"},        {1066, "IDC_DRIVE_FILESIZE"},
    {3046, "IDC_STATIC6"},          {1061, "IDC_DRIVE_READONLY"}, {1060, "IDC_DRIVE_PERMANENT"},
    {1062, "IDC_DRIVE_DISMOUNT"},   {1131, "IDC_DRIVE_INFO"},     {1162, "IDC_DRIVE_SHRINK"},
};
constexpr ControlText k106[] = {
    {3040, "IDC_STATIC0"}, {3041, "IDC_STATIC1"}, {3042, "IDC_STATIC2"},     {3043, "IDC_STATIC3"},
    {3044, "IDC_STATIC4"}, {3045, "IDC_STATIC5"}, {1050, "IDC_START_MOUNT"}, {1051, "IDC_START_CREATE"},
};
// The ids 1, 2 and 9 paired with IDOK, IDCANCEL and IDHELP recur across many tables. Each one is
// keyed per dialog, here "CAP_0010_IDOK", so the same button can carry different wording in
// different dialogs.
constexpr ControlText k107[] = {
    {3040, "IDC_STATIC0"}, {3041, "IDC_STATIC1"}, {3042, "IDC_STATIC2"}, {3043, "IDC_STATIC3"},
    {3044, "IDC_STATIC4"}, {1, "IDOK"},           {9, "IDHELP"},
};
constexpr ControlText k108[] = {
    {3040, "IDC_STATIC0"},       {3041, "IDC_STATIC1"},   {3042, "IDC_STATIC2"},       {3043, "IDC_STATIC3"},
    {3044, "IDC_STATIC4"},       {3045, "IDC_STATIC5"},   {1151, "IDC_ABOUT_VERSION"}, {1152, "IDC_ABOUT_OK"},
    {1154, "IDC_ABOUT_SUPPORT"}, {1155, "IDC_ABOUT_WEB"},
};
// The two literal "Browse..." entries (ids 1083 and 1154) both key to "Browse...", so they share
// one translation. "Mount point..." is likewise shared with k2426.
constexpr ControlText k109[] = {
    {3040, "IDC_STATIC0"},          {1083, "Browse...", true},    {3041, "IDC_STATIC1"},
    {1058, "Mount point...", true}, {3042, "IDC_STATIC2"},        {1149, "IDC_MOUNT_PASSWORD"},
    {1174, "IDC_MOUNT_ELKEY"},      {1170, "IDC_MOUNT_KEYFILE"},  {1154, "Browse...", true},
    {3043, "IDC_STATIC3"},          {1085, "IDC_MOUNT_READONLY"}, {1086, "IDC_MOUNT_STARTUP"},
    {1080, "IDC_MOUNT_MOUNT"},      {1081, "IDC_MOUNT_CANCEL"},   {1094, "IDC_MOUNT_HELP"},
};
constexpr ControlText k110[] = {
    {3040, "IDC_STATIC0"},
    {2, "IDCANCEL"},
};
// Ids 1101 and 1102 also appear in k101 for other controls. Because keys are qualified by the
// row's prefix, "CAP_0024_IDC_PROGRESS_PROGRESS" cannot collide with the wizard's entries.
constexpr ControlText k111[] = {
    {1100, "IDC_PROGRESS_COMMENT"},
    {1101, "IDC_PROGRESS_PROGRESS"},
    {1102, "IDC_PROGRESS_CANCEL"},
};
constexpr ControlText k112[] = {
    {3040, "IDC_STATIC0"}, {3041, "IDC_STATIC1"}, {3042, "IDC_STATIC2"}, {3043, "IDC_STATIC3"},
    {3044, "IDC_STATIC4"}, {3045, "IDC_STATIC5"}, {3046, "IDC_STATIC6"}, {3047, "IDC_STATIC7"},
    {3048, "IDC_STATIC8"}, {3049, "IDC_STATIC9"}, {1, "IDOK"},           {9, "IDHELP"},
};
constexpr ControlText k113[] = {
    {3040, "IDC_STATIC0"},
    {3041, "IDC_STATIC1"},
    {1, "IDOK"},
    {2, "IDCANCEL"},
};
constexpr ControlText k114[] = {
    {3040, "IDC_STATIC0"}, {3041, "IDC_STATIC1"}, {3042, "IDC_STATIC2"}, {3043, "IDC_STATIC3"},
    {1, "IDOK"},           {2, "IDCANCEL"},       {9, "IDHELP"},
};
constexpr ControlText k115[] = {
    {3040, "IDC_STATIC0"}, {3041, "IDC_STATIC1"}, {1163, "IDC_DISMOUNT_FORCE"}, {3042, "IDC_STATIC2"}, {1, "IDOK"},
    {2, "IDCANCEL"},       {9, "IDHELP"},
};
// k116, k117 and k118 reuse the IDC_UNMOUNT_* names under CAP_0003, CAP_0004 and CAP_0005, giving,
// for example, "CAP_0003_IDC_UNMOUNT_RETRY" and "CAP_0004_IDC_UNMOUNT_RETRY". Only k117 adds SKIP.
constexpr ControlText k116[] = {
    {1162, "IDC_UNMOUNT_RETRY"},
    {1163, "IDC_UNMOUNT_FORCE"},
    {1166, "IDC_UNMOUNT_CANCEL"},
};
constexpr ControlText k117[] = {
    {1162, "IDC_UNMOUNT_RETRY"}, {1163, "IDC_UNMOUNT_FORCE"},  {1164, "IDC_UNMOUNT_FORCEALL"},
    {1165, "IDC_UNMOUNT_SKIP"},  {1166, "IDC_UNMOUNT_CANCEL"},
};
constexpr ControlText k118[] = {
    {1162, "IDC_UNMOUNT_RETRY"},
    {1163, "IDC_UNMOUNT_FORCE"},
    {1164, "IDC_UNMOUNT_FORCEALL"},
    {1166, "IDC_UNMOUNT_CANCEL"},
};
// Old-key and new-key controls have distinct names, so each of the sixteen entries yields its own
// CAP_0028 key.
constexpr ControlText k121[] = {
    {3040, "IDC_STATIC0"},
    {1181, "IDC_CHPASS_BROWSE"},
    {3041, "IDC_STATIC1"},
    {1182, "IDC_CHPASS_OLDPASSWORD"},
    {1185, "IDC_CHPASS_OLDELKEY"},
    {1186, "IDC_CHPASS_OLDKEYFILE"},
    {1188, "IDC_CHPASS_OLDBROWSE"},
    {3042, "IDC_STATIC2"},
    {1189, "IDC_CHPASS_NEWPASSWORD"},
    {1191, "IDC_CHPASS_CONFIRM"},
    {1194, "IDC_CHPASS_NEWELKEY"},
    {1195, "IDC_CHPASS_NEWKEYFILE"},
    {1197, "IDC_CHPASS_NEWBROWSE"},
    {1198, "IDC_CHPASS_CHANGE"},
    {1199, "IDC_CHPASS_CANCEL"},
    {1200, "IDC_CHPASS_HELP"},
};
// Ids are listed in an order other than ascending. FindDialogTextRow searches only the rows, never
// the controls inside a table.
constexpr ControlText k123[] = {
    {1124, "IDC_GENERAL_NOLINKS"},   {1165, "IDC_GENERAL_NOHISTORY"}, {3004, "IDC_GENERAL_NOPARAMS"},
    {1110, "IDC_GENERAL_AUTOSTART"}, {11110, "IDC_GENERAL_CLASSIC"},  {1111, "IDC_GENERAL_STARTUP"},
    {3040, "IDC_STATIC0"},           {1112, "IDC_GENERAL_TRAYICON"},  {1113, "IDC_GENERAL_WND_CTRL"},
    {1114, "IDC_GENERAL_WND_ALT"},   {1115, "IDC_GENERAL_WND_SHIFT"}, {1121, "IDC_GENERAL_AUTOMOUNT"},
    {1117, "IDC_GENERAL_MNT_CTRL"},  {1118, "IDC_GENERAL_MNT_ALT"},   {1119, "IDC_GENERAL_MNT_SHIFT"},
};
constexpr ControlText k124[] = {
    {1001, "IDC_LOG_ENABLE"},
    {3040, "IDC_STATIC0"},
    {1002, "IDC_LOG_BROWSE"},
    {1003, "IDC_LOG_USERLOG"},
    {3041, "IDC_STATIC1"},
    {1004, "IDC_LOG_USERBROWSE"},
    {1, "IDOK"},
    {2, "IDCANCEL"},
    {9, "IDHELP"},
};
constexpr ControlText k125[] = {
    {3040, "IDC_STATIC0"},     {1132, "IDC_KEYS_PASSWORD"}, {1134, "IDC_KEYS_ELKEY"}, {1135, "IDC_KEYS_KEYFILE"},
    {1137, "IDC_KEYS_BROWSE"}, {3041, "IDC_STATIC1"},       {3042, "IDC_STATIC2"},    {1131, "IDC_KEYS_SETTINGS"},
};
constexpr ControlText k127[] = {
    {3040, "IDC_STATIC0"},
    {1162, "IDC_INUSE_RETRY"},
    {2, "IDCANCEL"},
};
constexpr ControlText k129[] = {
    {1250, "IDC_FALSE_WARNING"},  {1251, "IDC_FALSE_MOUNT"},      {1252, "IDC_FALSE_EXCHANGE"},
    {1254, "IDC_FALSE_DESTROY"},  {1260, "IDC_FALSE_DESTROYKEY"}, {1256, "IDC_FALSE_NOSAFEDETACH"},
    {1258, "IDC_FALSE_DIRLABEL"}, {1259, "IDC_FALSE_BROWSE"},
};
// With a STATIC label before each value control, this table holds nineteen entries, from
// IDC_STATIC0 to IDC_STATIC9 plus IDOK.
constexpr ControlText k130[] = {
    {3040, "IDC_STATIC0"}, {1001, "IDC_INFO_VERSION"}, {3041, "IDC_STATIC1"}, {1002, "IDC_INFO_DRIVER"},
    {3042, "IDC_STATIC2"}, {1003, "IDC_INFO_SERVICE"}, {3043, "IDC_STATIC3"}, {1004, "IDC_INFO_CIPHERS"},
    {3044, "IDC_STATIC4"}, {1005, "IDC_INFO_TOKEN"},   {3045, "IDC_STATIC5"}, {1006, "IDC_INFO_LANGUAGE"},
    {3046, "IDC_STATIC6"}, {1007, "IDC_INFO_LOG"},     {3047, "IDC_STATIC7"}, {1008, "IDC_INFO_USERLOG"},
    {3048, "IDC_STATIC8"}, {3049, "IDC_STATIC9"},      {1, "IDOK"},
};
constexpr ControlText k131[] = {
    {3040, "IDC_STATIC0"}, {3041, "IDC_STATIC1"}, {3042, "IDC_STATIC2"}, {3043, "IDC_STATIC3"}, {3044, "IDC_STATIC4"},
    {3045, "IDC_STATIC5"}, {1, "IDOK"},           {2, "IDCANCEL"},       {9, "IDHELP"},
};
constexpr ControlText k132[] = {
    {3040, "IDC_STATIC0"}, {3041, "IDC_STATIC1"}, {1001, "IDC_DEVICE_SETTINGS"}, {3042, "IDC_STATIC2"}, {1, "IDOK"},
    {2, "IDCANCEL"},       {9, "IDHELP"},
};
constexpr ControlText k133[] = {
    {3040, "IDC_STATIC0"},    {3041, "IDC_STATIC1"},       {3042, "IDC_STATIC2"},
    {1401, "IDC_REDBTN_NOW"}, {1402, "IDC_REDBTN_CANCEL"},
};
constexpr ControlText k134[] = {
    {3040, "IDC_STATIC0"},         {1420, "IDC_DISMOUNT_FORCE"}, {1421, "IDC_DISMOUNT_CTRL"},
    {1422, "IDC_DISMOUNT_ALT"},    {1423, "IDC_DISMOUNT_SHIFT"}, {3041, "IDC_STATIC1"},
    {1006, "IDC_DISMOUNT_IDLE"},   {3042, "IDC_STATIC2"},        {3043, "IDC_STATIC3"},
    {1425, "IDC_DISMOUNT_REDBTN"}, {3044, "IDC_STATIC4"},        {1427, "IDC_DISMOUNT_RUN"},
    {3045, "IDC_STATIC5"},         {1129, "IDC_DISMOUNT_LOCK"},  {1130, "IDC_DISMOUNT_LOCKMOUNTED"},
};
constexpr ControlText k135[] = {
    {3040, "IDC_STATIC0"}, {3041, "IDC_STATIC1"}, {1, "IDOK"}, {2, "IDCANCEL"}, {9, "IDHELP"},
};
constexpr ControlText k136[] = {
    {3040, "IDC_STATIC0"}, {1001, "IDC_DELETE_WIPE"}, {1, "IDOK"}, {2, "IDCANCEL"}, {9, "IDHELP"},
};
constexpr ControlText k146[] = {
    {3040, "IDC_STATIC0"},
    {1134, "IDC_VOLINFO_DATAALGO"},
    {1135, "IDC_VOLINFO_DATABITS"},
    {3041, "IDC_STATIC1"},
    {3042, "IDC_STATIC2"},
    {1132, "IDC_VOLINFO_KEYALGO"},
    {1133, "IDC_VOLINFO_KEYBITS"},
    {3043, "IDC_STATIC3"},
    {3044, "IDC_STATIC4"},
    {1136, "IDC_VOLINFO_HASH"},
    {3045, "IDC_STATIC5"},
    {1137, "IDC_VOLINFO_FILESYSTEM"},
    {3046, "IDC_STATIC6"},
    {2, "IDCANCEL"},
    {9, "IDHELP"},
};
constexpr ControlText k148[] = {
    {3040, "IDC_STATIC0"},
    {3063, "IDC_BACKUP_WELCOME"},
};
// Id 10 is named IDC_RECRYPT_PAUSE here and IDC_PART_PAUSE in k2427. The two keys differ by both
// name and prefix.
constexpr ControlText k150[] = {
    {3040, "IDC_STATIC0"},
    {3041, "IDC_STATIC1"},
    {10, "IDC_RECRYPT_PAUSE"},
    {2, "IDCANCEL"},
};
// k153 and k154 have the same contents but remain separate arrays, one per row, keyed under
// CAP_0046 and CAP_0047.
constexpr ControlText k153[] = {
    {3040, "IDC_STATIC0"},
    {2, "IDCANCEL"},
};
constexpr ControlText k154[] = {
    {3040, "IDC_STATIC0"},
    {2, "IDCANCEL"},
};
constexpr ControlText k160[] = {
    {1001, "IDC_SAVEKEY_FILE"},
    {1002, "IDC_SAVEKEY_BROWSE"},
    {1003, "IDC_SAVEKEY_ELKEY"},
    {1004, "IDC_SAVEKEY_PASSWORD"},
    {3040, "IDC_STATIC0"},
    {1, "IDOK"},
    {2, "IDCANCEL"},
    {9, "IDHELP"},
};
constexpr ControlText k161[] = {
    {1001, "IDC_LOADKEY_FILE"},
    {1002, "IDC_LOADKEY_BROWSE"},
    {1003, "IDC_LOADKEY_ELKEY"},
    {1005, "IDC_LOADKEY_REFRESH"},
    {1004, "IDC_LOADKEY_PASSWORD"},
    {3040, "IDC_STATIC0"},
    {3041, "IDC_STATIC1"},
    {1, "IDOK"},
    {2, "IDCANCEL"},
    {9, "IDHELP"},
};
// Start and quit options. As with the other rows described as not opened by the program, its keys
// are still listed by DialogTextRows.
constexpr ControlText k241[] = {
    {1001, "IDC_RUN_AUTOSTART"},
    {1002, "IDC_RUN_PERMANENT"},
    {1003, "IDC_RUN_ASKQUIT"},
    {1004, "IDC_RUN_LOGOFF"},
    {1005, "IDC_RUN_WIZARD"},
    {3040, "IDC_STATIC0"},
    {3041, "IDC_STATIC1"},
    {3042, "IDC_STATIC2"},
    {1, "IDOK"},
    {2, "IDCANCEL"},
    {9, "IDHELP"},
};
constexpr ControlText k243[] = {
    {3040, "IDC_STATIC0"},
    {1, "IDOK"},
    {2, "IDCANCEL"},
};
constexpr ControlText k244[] = {
    {3040, "IDC_STATIC0"},
    {1, "IDOK"},
};
constexpr ControlText k245[] = {
    {3040, "IDC_STATIC0"},
    {1, "IDOK"},
};
constexpr ControlText k247[] = {
    {1236, "IDC_TEMP_CLEARPAGEFILE"}, {1237, "IDC_TEMP_ENABLE"},  {1058, "IDC_TEMP_MOUNTPOINT"},
    {1239, "IDC_TEMP_OLDDISK"},       {1238, "IDC_TEMP_NEWDISK"}, {1244, "IDC_TEMP_SIZELABEL"},
    {1245, "IDC_TEMP_FILELABEL"},     {1243, "IDC_TEMP_BROWSE"},
};
constexpr ControlText k248[] = {
    {3040, "IDC_STATIC0"}, {3041, "IDC_STATIC1"}, {3042, "IDC_STATIC2"}, {3043, "IDC_STATIC3"},
    {3044, "IDC_STATIC4"}, {1, "IDOK"},           {2, "IDCANCEL"},       {9, "IDHELP"},
};
constexpr ControlText k300[] = {
    {3040, "IDC_STATIC0"},
    {3041, "IDC_STATIC1"},
    {3042, "IDC_STATIC2"},
    {1001, "IDC_CHECK_FIX"},
    {1002, "IDC_CHECK_SURFACE"},
    {3043, "IDC_STATIC3"},
    {3044, "IDC_STATIC4"},
    {1, "IDOK"},
    {2, "IDCANCEL"},
    {9, "IDHELP"},
};
constexpr ControlText k301[] = {
    {3040, "IDC_STATIC0"},
    {1, "IDOK"},
};
constexpr ControlText k302[] = {
    {3040, "IDC_STATIC0"},
    {3041, "IDC_STATIC1"},
    {1, "IDOK"},
    {9, "IDHELP"},
};
constexpr ControlText k303[] = {
    {3040, "IDC_STATIC0"}, {3041, "IDC_STATIC1"}, {1162, "IDC_CHECK_RETRY"}, {2, "IDCANCEL"}, {9, "IDHELP"},
};
constexpr ControlText k304[] = {
    {3040, "IDC_STATIC0"},
};
// Row 305 has no prefix, so KeyOf returns these names unchanged whether or not literal is set.
// CaptionKey returns an empty string for this row.
constexpr ControlText k305[] = {
    {1162, "Create new", true},      {1165, "Mount", true},    {1166, "Dismount", true}, {1167, "Partitions", true},
    {1168, "Electronic keys", true}, {1169, "Settings", true}, {3039, "Tree", true},
};
constexpr ControlText k380[] = {
    {3040, "IDC_STATIC0"},
    {1, "IDOK"},
};
// The result is mixed: "RADIOLETTER" becomes "CAP_MOUNTPOINT_RADIOLETTER", while the literal "OK"
// and "Cancel" stay as they are.
constexpr ControlText k381[] = {
    {10931, "RADIOLETTER"}, {10932, "RADIOFOLDER"}, {10933, "FOLDERBROWSE"}, {1, "OK", true}, {2, "Cancel", true},
};
constexpr ControlText k1020[] = {
    {3040, "IDC_STATIC0"}, {3041, "IDC_STATIC1"},        {3042, "IDC_STATIC2"},
    {3043, "IDC_STATIC3"}, {3058, "IDC_WIZFRST_KEYMGR"}, {3044, "IDC_STATIC4"},
};
constexpr ControlText k1021[] = {
    {3040, "IDC_STATIC0"}, {3041, "IDC_STATIC1"}, {3042, "IDC_STATIC2"}, {3043, "IDC_STATIC3"}, {3044, "IDC_STATIC4"},
};
constexpr ControlText k1022[] = {
    {3040, "IDC_STATIC0"}, {3041, "IDC_STATIC1"}, {3042, "IDC_STATIC2"}, {3043, "IDC_STATIC3"}, {3044, "IDC_STATIC4"},
    {3045, "IDC_STATIC5"}, {3046, "IDC_STATIC6"}, {3047, "IDC_STATIC7"}, {3048, "IDC_STATIC8"}, {3049, "IDC_STATIC9"},
};
// The literal key names row 102's prefix, so KeyOf returns "CAP_0022_IDC_WIZFRST3_TEST" here too,
// not a CAP_0070 key.
constexpr ControlText k1023[] = {
    {3040, "IDC_STATIC0"},
    {3041, "IDC_STATIC1"},
    {3042, "IDC_STATIC2"},
    {3043, "IDC_STATIC3"},
    {3044, "IDC_STATIC4"},
    {3045, "IDC_STATIC5"},
    {11050, "CAP_0022_IDC_WIZFRST3_TEST", true},
};
constexpr ControlText k1024[] = {
    {3040, "IDC_STATIC0"},         {3041, "IDC_STATIC1"}, {3042, "IDC_STATIC2"},         {3043, "IDC_STATIC3"},
    {3044, "IDC_STATIC4"},         {3045, "IDC_STATIC5"}, {1101, "IDC_WIZFRST2_FLOAT"},  {3046, "IDC_STATIC6"},
    {1102, "IDC_WIZFRST2_RANDOM"}, {3047, "IDC_STATIC7"}, {1103, "IDC_WIZFRST2_SPARSE"}, {3048, "IDC_STATIC8"},
    {3049, "IDC_STATIC9"},
};
constexpr ControlText k1025[] = {
    {3040, "IDC_STATIC0"},
    {3041, "IDC_STATIC1"},
    {3042, "IDC_STATIC2"},
    {1095, "IDC_WIZFRST1_BROWSE"},
};
constexpr ControlText k1026[] = {
    {3040, "IDC_STATIC0"},
    {3041, "IDC_STATIC1"},
    {3042, "IDC_STATIC2"},
    {3043, "IDC_STATIC3"},
    {1115, "IDC_WIZFRST0_SHOWAGAIN"},
};
constexpr ControlText k1121[] = {
    {3040, "IDC_STATIC0"},
    {3041, "IDC_STATIC1"},
    {3042, "IDC_STATIC2"},
};
// This table lists the same key-source controls as k103, adding labels before and after them.
// Every key falls under CAP_0069.
constexpr ControlText k1122[] = {
    {3040, "IDC_STATIC0"},          {1106, "IDC_WIZFRST4_PASSWORD"}, {1108, "IDC_WIZFRST4_CONFIRM"},
    {1110, "IDC_WIZFRST4_ELKEY"},   {1111, "IDC_WIZFRST4_KEYFILE"},  {1113, "IDC_WIZFRST4_BROWSE"},
    {11071, "IDC_WIZFRST4_RANDOM"}, {3058, "IDC_WIZFRST4_KEYMGR"},   {3041, "IDC_STATIC1"},
};
constexpr ControlText k1550[] = {
    {3040, "IDC_STATIC0"}, {3041, "IDC_STATIC1"}, {3042, "IDC_STATIC2"}, {1, "IDOK"}, {2, "IDCANCEL"},
};
constexpr ControlText k2201[] = {
    {1123, "IDC_AUTOMOUNT_ENABLE"},     {3040, "IDC_STATIC0"},          {2205, "IDC_AUTOMOUNT_ADD"},
    {2202, "IDC_AUTOMOUNT_PROPERTIES"}, {2203, "IDC_AUTOMOUNT_DELETE"},
};
constexpr ControlText k2406[] = {
    {3040, "IDC_STATIC0"},
    {2402, "IDC_AUTOMOUNT_BROWSE"},
    {1058, "IDC_AUTOMOUNT_MOUNTPOINT"},
    {2404, "IDC_AUTOMOUNT_READONLY"},
    {2405, "IDC_AUTOMOUNT_STARTUP"},
    {2400, "IDC_AUTOMOUNT_OK"},
    {2401, "IDC_AUTOMOUNT_CANCEL"},
};
constexpr ControlText k2411[] = {
    {3040, "IDC_STATIC0"},
    {3041, "IDC_STATIC1"},
};
constexpr ControlText k2412[] = {
    {3040, "IDC_STATIC0"},         {1138, "IDC_BACKUP_FROMFILE"}, {1056, "IDC_BACKUP_BROWSE"},
    {1140, "IDC_BACKUP_FROMDISK"}, {3041, "IDC_STATIC1"},
};
constexpr ControlText k2413[] = {
    {3040, "IDC_STATIC0"},
    {1142, "IDC_BACKUP_TOFILE"},
    {1056, "IDC_BACKUP_BROWSE"},
    {1144, "IDC_BACKUP_TOELKEY"},
};
constexpr ControlText k2414[] = {
    {3040, "IDC_STATIC0"},
};
constexpr ControlText k2415[] = {
    {3040, "IDC_STATIC0"},
    {3041, "IDC_STATIC1"},
};
// This is the only table whose single entry is neither a static label nor a standard button.
constexpr ControlText k2416[] = {
    {3003, "IDC_RESTORE_WELCOME"},
};
constexpr ControlText k2417[] = {
    {3040, "IDC_STATIC0"},
};
constexpr ControlText k2418[] = {
    {3040, "IDC_STATIC0"},
    {1056, "IDC_RESTORE_BROWSE"},
};
constexpr ControlText k2419[] = {
    {3040, "IDC_STATIC0"},
};
constexpr ControlText k2420[] = {
    {3040, "IDC_STATIC0"},
    {1142, "IDC_RESTORE_FROMFILE"},
    {1056, "IDC_RESTORE_BROWSE"},
    {1144, "IDC_RESTORE_FROMELKEY"},
};
constexpr ControlText k2421[] = {
    {3040, "IDC_STATIC0"},
    {1056, "IDC_RECRYPT_BROWSE"},
    {3041, "IDC_STATIC1"},
    {1149, "IDC_RECRYPT_PASSWORD"},
    {1174, "IDC_RECRYPT_ELKEY"},
    {1170, "IDC_RECRYPT_KEYFILE"},
    {1154, "IDC_RECRYPT_KEYBROWSE"},
    {3042, "IDC_STATIC2"},
    {3043, "IDC_STATIC3"},
    {3044, "IDC_STATIC4"},
    {3045, "IDC_STATIC5"},
    {3059, "Coding in background", true},
    {1, "IDOK"},
    {2, "IDCANCEL"},
    {9, "IDHELP"},
};
constexpr ControlText k2422[] = {
    {1160, "IDC_ENCRYPT"},  {1161, "IDC_DECRYPT"}, {1162, "IDC_RECRYPT"}, {1163, "IDC_MOUNT"},
    {1164, "IDC_DISMOUNT"}, {2, "IDCANCEL"},       {9, "IDHELP"},
};
// k2423 and k2424 are identical. Their rows' prefixes CAP_0057 and CAP_0056 keep the encryption
// and decryption texts apart.
constexpr ControlText k2423[] = {
    {1162, "IDC_KEYFILE"}, {1163, "IDC_ELKEY"},       {1056, "IDC_BROWSE"},
    {1165, "IDC_REFRESH"}, {1149, "IDC_USEPASSWORD"}, {3059, "IDC_BACKGROUND"},
    {1, "IDOK"},           {2, "IDCANCEL"},           {9, "IDHELP"},
};
constexpr ControlText k2424[] = {
    {1162, "IDC_KEYFILE"}, {1163, "IDC_ELKEY"},       {1056, "IDC_BROWSE"},
    {1165, "IDC_REFRESH"}, {1149, "IDC_USEPASSWORD"}, {3059, "IDC_BACKGROUND"},
    {1, "IDOK"},           {2, "IDCANCEL"},           {9, "IDHELP"},
};
constexpr ControlText k2425[] = {
    {3040, "IDC_STATIC0"},
    {1162, "IDC_KEYFILE"},
    {1163, "IDC_ELKEY"},
    {1056, "IDC_BROWSE"},
    {1165, "IDC_REFRESH"},
    {1149, "IDC_USEPASSWORD"},
    {3041, "IDC_STATIC1"},
    {1166, "IDC_OLDKEYFILE"},
    {1177, "IDC_OLDELKEY"},
    {1167, "IDC_OLDBROWSE"},
    {1168, "IDC_OLDREFRESH"},
    {1169, "IDC_OLDUSEPASSWORD"},
    {1, "IDOK"},
    {2, "IDCANCEL"},
    {9, "IDHELP"},
};
// At 3042 the literal "Mount point:" replaces the IDC_STATIC2 name, so this label shares a plain
// key instead of getting a CAP_0051 one.
constexpr ControlText k2426[] = {
    {3040, "IDC_STATIC0"},     {3041, "IDC_STATIC1"},
    {1162, "IDC_KEYFILE"},     {1163, "IDC_ELKEY"},
    {1056, "Browse...", true}, {1165, "IDC_REFRESH"},
    {1149, "IDC_USEPASSWORD"}, {3042, "Mount point:", true},
    {3060, "IDC_MOUNTPOINT"},  {1058, "Mount point...", true},
    {3043, "IDC_STATIC3"},     {1, "OK", true},
    {2, "Cancel", true},       {9, "IDHELP"},
};
constexpr ControlText k2427[] = {
    {3040, "IDC_STATIC0"}, {3041, "IDC_STATIC1"},  {3042, "IDC_STATIC2"},
    {3043, "IDC_STATIC3"}, {10, "IDC_PART_PAUSE"}, {2, "IDCANCEL"},
};
constexpr ControlText k2428[] = {
    {3040, "IDC_STATIC0"},
    {1, "IDOK"},
};
constexpr ControlText k2430[] = {
    {3040, "IDC_STATIC0"},
    {3041, "IDC_STATIC1"},
    {1001, "IDC_PKBACKUP_FILE"},
    {1002, "IDC_PKBACKUP_BROWSE"},
    {1003, "IDC_PKBACKUP_ELKEY"},
    {1004, "IDC_PKBACKUP_PASSWORD"},
    {3042, "IDC_STATIC2"},
    {3043, "IDC_STATIC3"},
    {1, "IDOK"},
    {2, "IDCANCEL"},
    {9, "IDHELP"},
};
constexpr ControlText k2431[] = {
    {3040, "IDC_STATIC0"},
    {1001, "IDC_PKRESTORE_FILE"},
    {1002, "IDC_PKRESTORE_BROWSE"},
    {1003, "IDC_PKRESTORE_ELKEY"},
    {1004, "IDC_PKRESTORE_PASSWORD"},
    {3041, "IDC_STATIC1"},
    {1, "IDOK"},
    {2, "IDCANCEL"},
    {9, "IDHELP"},
};
constexpr ControlText k2432[] = {
    {3040, "IDC_STATIC0"}, {3041, "IDC_STATIC1"}, {3042, "IDC_STATIC2"}, {3043, "IDC_STATIC3"}, {3044, "IDC_STATIC4"},
    {3045, "IDC_STATIC5"}, {3046, "IDC_STATIC6"}, {3047, "IDC_STATIC7"}, {1, "IDOK"},           {9, "IDHELP"},
};
constexpr ControlText k2433[] = {
    {1149, "IDC_BACKUP_PASSWORD"},
    {1174, "IDC_BACKUP_ELKEY"},
    {1170, "IDC_BACKUP_KEYFILE"},
    {1154, "IDC_BACKUP_KEYBROWSE"},
};
constexpr ControlText k2434[] = {
    {3040, "IDC_STATIC0"},
    {1, "IDOK"},
    {2, "IDCANCEL"},
};
constexpr ControlText k2435[] = {
    {3040, "IDC_STATIC0"},
    {1059, "IDC_TEMPMOUNT_IMAGE"},
    {1149, "IDC_TEMPMOUNT_PASSWORD"},
    {1174, "IDC_TEMPMOUNT_ELKEY"},
    {1170, "IDC_TEMPMOUNT_KEYFILE"},
    {1154, "IDC_TEMPMOUNT_BROWSE"},
    {1, "IDOK"},
    {2, "IDCANCEL"},
};
constexpr ControlText k2628[] = {
    {3040, "IDC_STATIC0"},
    {2, "IDCANCEL"},
};
// The non-literal entry becomes "CAP_RNDGEN_STATIC". OK and Cancel use the shared literal keys.
constexpr ControlText k3811[] = {
    {11111, "STATIC"},
    {1, "OK", true},
    {2, "Cancel", true},
};

// The rows must stay in ascending templateId order, because FindDialogTextRow's lower_bound relies
// on it. A row inserted out of order can make lookups of its neighbours fail. Prefixes may repeat,
// as with 103 and 104, and template ids with no row simply are not found.
constexpr DialogTextRow kRows[] = {
    {100, "CAP_0020", "creation wizard (casual): image file page", k100},
    {101, "CAP_0021", "creation wizard (casual): size, file system and filling page", k101},
    {102, "CAP_0022", "creation wizard (casual): algorithms page", k102},
    {103, "CAP_0023", "creation wizard (casual): key sources page", k103},
    {104, "CAP_0023", "creation wizard (casual): summary page (caption only)", {}},
    {105, "CAP_0067", "control panel (old interface): page of a mounted disk", k105},
    {106, "CAP_0066", "control panel (old interface): start page", k106},
    {107, "CAP_0010", "disk properties (not opened by the program)", k107},
    {108, "CAP_0007", "about box", k108},
    {109, "CAP_0012", "mount dialog", k109},
    {110, "CAP_0009", "please wait (not opened by the program)", k110},
    {111, "CAP_0024", "progress dialog", k111},
    {112, "CAP_0011", "image information (not opened by the program)", k112},
    {113, "CAP_0030", "password entry (not opened by the program)", k113},
    {114, "CAP_0031", "new password entry (not opened by the program)", k114},
    {115, "CAP_0006", "dismount a disk (not opened by the program)", k115},
    {116, "CAP_0003", "dismount question: one disk", k116},
    {117, "CAP_0004", "dismount question: all disks", k117},
    {118, "CAP_0005", "dismount question: quitting the program", k118},
    {121, "CAP_0028", "change key dialog", k121},
    {123, "CAP_0015", "options: general page", k123},
    {124, "CAP_0017", "diagnostic logs (not opened by the program)", k124},
    {125, "CAP_0013", "options: key sources page", k125},
    {127, "CAP_0034", "image in use (not opened by the program)", k127},
    {129, "CAP_0014", "options: decoy disks page", k129},
    {130, "CAP_0026", "program information (not opened by the program)", k130},
    {131, "CAP_0008", "shrink an image (not opened by the program)", k131},
    {132, "CAP_0027", "token device (not opened by the program)", k132},
    {133, "CAP_0025", "token removal countdown", k133},
    {134, "CAP_0088", "options: dismounting page", k134},
    {135, "CAP_0035", "legacy image conversion (not opened by the program)", k135},
    {136, "CAP_0036", "delete an image (not opened by the program)", k136},
    {146, "CAP_0019", "volume information", k146},
    {148, "CAP_0059", "header backup wizard: welcome page", k148},
    {150, "CAP_0045", "image re-encryption progress", k150},
    {153, "CAP_0046", "dismounting (not opened by the program)", k153},
    {154, "CAP_0047", "mounting (not opened by the program)", k154},
    {160, "CAP_0048", "save a partition key (not opened by the program)", k160},
    {161, "CAP_0049", "load a partition key (not opened by the program)", k161},
    {241, "CAP_0086", "start and quit (not opened by the program)", k241},
    {243, "CAP_0018", "rename a key object (not opened by the program)", k243},
    {244, "CAP_0076", "operation finished (not opened by the program)", k244},
    {245, "CAP_0075", "operation failed (not opened by the program)", k245},
    {247, "CAP_0016", "options: temporary disk and security page", k247},
    {248, "CAP_0089", "hot keys (not opened by the program)", k248},
    {300, "CAP_0077", "disk check (not opened by the program)", k300},
    {301, "CAP_0079", "disk check finished (not opened by the program)", k301},
    {302, "CAP_0080", "disk check result (not opened by the program)", k302},
    {303, "CAP_0081", "disk check failed (not opened by the program)", k303},
    {304, "CAP_0082", "disk check running (not opened by the program)", k304},
    {305, nullptr, "control panel", k305},
    {380, "CAP_0090", "folder mount point note (not opened by the program)", k380},
    {381, "CAP_MOUNTPOINT", "mount point dialog", k381},
    {1020, "CAP_0029", "first-time wizard: electronic keys (not opened by the program)", k1020},
    {1021, "CAP_0032", "first-time wizard: key files (not opened by the program)", k1021},
    {1022, "CAP_0037", "first-time wizard: tips (not opened by the program)", k1022},
    {1023, "CAP_0070", "creation wizard (first-time): algorithms page", k1023},
    {1024, "CAP_0071", "creation wizard (first-time): size, file system and filling page", k1024},
    {1025, "CAP_0072", "creation wizard (first-time): image file page", k1025},
    {1026, "CAP_0073", "creation wizard (first-time): welcome page", k1026},
    {1121, "CAP_0068", "creation wizard (first-time): summary page", k1121},
    {1122, "CAP_0069", "creation wizard (first-time): key sources page", k1122},
    {1550, "CAP_0033", "random data (not opened by the program)", k1550},
    {2201, "CAP_0087", "options: automatic mounts page", k2201},
    {2406, "CAP_0038", "automatic mount entry", k2406},
    {2411, "CAP_0065", "header backup: note (not opened by the program)", k2411},
    {2412, "CAP_0061", "header backup wizard: source page", k2412},
    {2413, "CAP_0063", "header backup wizard: destination page", k2413},
    {2414, "CAP_0060", "header backup wizard: summary page", k2414},
    {2415, "CAP_0062", "header backup wizard: finish page", k2415},
    {2416, "CAP_0039", "header restore wizard: welcome page", k2416},
    {2417, "CAP_0040", "header restore wizard: summary page", k2417},
    {2418, "CAP_0041", "header restore wizard: target image page", k2418},
    {2419, "CAP_0042", "header restore wizard: finish page", k2419},
    {2420, "CAP_0043", "header restore wizard: source page", k2420},
    {2421, "CAP_0044", "image re-encryption", k2421},
    {2422, "CAP_0050", "partitions", k2422},
    {2423, "CAP_0057", "partition encryption", k2423},
    {2424, "CAP_0056", "partition decryption", k2424},
    {2425, "CAP_0058", "partition re-encryption", k2425},
    {2426, "CAP_0051", "partition mount", k2426},
    {2427, "CAP_0052", "partition operation progress", k2427},
    {2428, "CAP_0053", "partition operation finished (not opened by the program)", k2428},
    {2430, "CAP_0054", "partition key backup (not opened by the program)", k2430},
    {2431, "CAP_0055", "partition key restore (not opened by the program)", k2431},
    {2432, "CAP_0085", "partition properties (not opened by the program)", k2432},
    {2433, "CAP_0074", "header backup wizard: key page", k2433},
    {2434, "CAP_0078", "choose a token object (not opened by the program)", k2434},
    {2435, "CAP_0083", "temporary disk: mount dialog", k2435},
    {2628, "CAP_0084", "safe removal of the electronic key", k2628},
    {3811, "CAP_RNDGEN", "random data dialog", k3811},
};

}  // namespace

// For example, "CAP_0012" gives "CAP_0012_CAPTION". A row with a null prefix, such as 305, gives
// an empty string, and rows 103 and 104 share one caption key.
std::string DialogTextRow::CaptionKey() const { return prefix != nullptr ? std::string(prefix) + "_CAPTION" : ""; }

// With row 109, {1149, "IDC_MOUNT_PASSWORD"} gives "CAP_0012_IDC_MOUNT_PASSWORD", while {1083,
// "Browse...", true} gives "Browse..." because it is literal.
std::string DialogTextRow::KeyOf(const ControlText& control) const {
    if (control.literal || prefix == nullptr) return control.name;
    return std::string(prefix) + "_" + control.name;
}

// The span views the namespace-scope constant table, so it stays valid for the whole run and lists
// rows in ascending id order.
std::span<const DialogTextRow> DialogTextRows() { return kRows; }

// Binary search over the sorted rows. 109 finds its row. 119 lands on 121, and the id check
// rejects it, giving nullptr. 4000 runs past the end, also giving nullptr. The pointer refers into
// the static table and is never owned by the caller.
const DialogTextRow* FindDialogTextRow(int templateId) {
    const auto row = std::lower_bound(std::begin(kRows), std::end(kRows), templateId,
                                      [](const DialogTextRow& r, int id) { return r.templateId < id; });
    return row != std::end(kRows) && row->templateId == templateId ? &*row : nullptr;
}

}  // namespace cv::volume
