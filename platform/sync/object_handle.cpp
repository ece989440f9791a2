/*
 * Maps object names onto a per-user table file and opens or creates typed records in it. Each open
 * counts the calling process as a holder and returns a per-process ObjectHandle; destroying that
 * handle drops the holder again. Each record is reached only under TableLock. A handle names its
 * record by index and generation, so a slot that was freed or reused since then is detected.
 */
#include "platform/sync/object_handle.h"

#include <string>

#include "platform/base/last_error.h"
#include "platform/base/state_root.h"
#include "platform/base/text.h"
#include "platform/base/win32_errors.h"
#include "platform/sync/object_records.h"

namespace cv::sync::detail {

namespace {

// Reported when the table has no room for a new record or holder.
constexpr uint32_t kNoSystemResources = 1450;
constexpr std::string_view kGlobalPrefix = "Global\\";
constexpr std::string_view kLocalPrefix = "Local\\";

struct Namespace {
    std::filesystem::path tablePath;  // empty: the process's unnamed objects
    std::string objectName;
};

// Prefixes match without regard to case, so "global\x" lands in the Global namespace.
bool HasPrefix(std::string_view name, std::string_view prefix) {
    return name.size() >= prefix.size() && EqualsNoCase(name.substr(0, prefix.size()), prefix);
}

// Returns 0 with out filled, or a Win32 error. An empty name returns 0 and leaves out empty.
// Example: "Global\Lock" gives objectName "Lock" in global.objects; "Local\a\b" gives 3.
uint32_t ResolveName(std::string_view name, Namespace& out) {
    if (name.empty()) {
        return win32::kSuccess;
    }
    bool global = false;
    if (HasPrefix(name, kGlobalPrefix)) {
        name.remove_prefix(kGlobalPrefix.size());
        global = true;
    } else if (HasPrefix(name, kLocalPrefix)) {
        name.remove_prefix(kLocalPrefix.size());
    }
    if (name.empty() || name.find('\0') != std::string_view::npos) {
        return win32::kInvalidParameter;
    }
    if (name.find('\\') != std::string_view::npos) {
        return win32::kPathNotFound;  // no folders below a namespace
    }
    if (name.size() > kMaxNameBytes) {
        return win32::kFilenameExcedRange;
    }
    // Both namespaces are the user's own: no table is shared with another
    // user, whose processes could then stop, crash or squat on ours.
    const std::filesystem::path folder = UserRunFolder();
    // Passes on the reason UserRunFolder left in the last error, or 3 when it left none.
    if (folder.empty()) {
        const uint32_t error = GetLastError();
        return error != win32::kSuccess ? error : win32::kPathNotFound;
    }
    out.objectName = std::string(name);
    out.tablePath = folder / (global ? "global.objects" : "local.objects");
    return win32::kSuccess;
}

void ApplyInitialState(ObjectRecord& record, const InitialState& initial) {
    // Only an initially owned mutex gets an owner; recursion 1 means a single Release frees it.
    if (initial.owned) {
        record.owner = CurrentThread();
        record.recursion = 1;
    }
    record.manualReset = initial.manualReset;
    record.signalled = initial.signalled;
    record.count = initial.count;
    record.maximum = initial.maximum;
}

}  // namespace

ObjectHandle::~ObjectHandle() {
    // A forked child inherits the object but was never counted as a holder.
    if (!(holder_ == CurrentProcess())) {
        return;
    }
    TableLock lock(*table_);
    // If the lock cannot be taken, the holder stays registered.
    if (lock.locked()) {
        DropHolder(table_->layout(), index_, generation_, holder_);
        table_->NotifyChange();
    }
}

ObjectRecord* ObjectHandle::Record() {
    ObjectRecord& record = table_->layout().records[index_];
    // A generation mismatch or a free slot means the record was freed or reused after this handle
    // was made.
    return record.generation == generation_ && record.type != ObjectType::kFree ? &record : nullptr;
}

std::shared_ptr<ObjectHandle> OpenObject(std::string_view name, ObjectType type, const InitialState* initial,
                                         bool* existed) {
    Namespace space;
    if (uint32_t error = ResolveName(name, space)) {
        SetLastError(error);
        return nullptr;
    }
    auto table = ObjectTable::Get(space.tablePath);
    if (!table) {
        return nullptr;
    }
    TableLock lock(*table);
    if (!lock.locked()) {
        return nullptr;
    }
    TableLayout& layout = table->layout();
    std::optional<uint32_t> index = FindObject(layout, space.objectName);
    const bool found = index.has_value();
    // An existing name of another type fails with 6, and no holder is added.
    if (found && layout.records[*index].type != type) {
        SetLastError(win32::kInvalidHandle);  // the name belongs to another kind of object
        return nullptr;
    }
    // An open-only call for a missing name fails with 2.
    if (!found && initial == nullptr) {
        SetLastError(win32::kFileNotFound);
        return nullptr;
    }
    if (!found) {
        index = AllocateObject(layout, space.objectName, type);
        if (!index) {
            SetLastError(kNoSystemResources);
            return nullptr;
        }
        ApplyInitialState(layout.records[*index], *initial);
    }
    if (!AddHolder(layout, *index, CurrentProcess())) {
        // A record allocated by this call is handed back through DropHolder, while an object that
        // was found is left as it was.
        if (!found) {
            DropHolder(layout, *index, layout.records[*index].generation, CurrentProcess());
        }
        SetLastError(kNoSystemResources);
        return nullptr;
    }
    if (existed != nullptr) {
        *existed = found;
    }
    // A successful open of an existing object still sets last error 183, as the header describes.
    SetLastError(found ? win32::kAlreadyExists : win32::kSuccess);
    // The generation is captured now so that Record() can later tell whether the slot was reused.
    return std::make_shared<ObjectHandle>(table, *index, layout.records[*index].generation, std::string(name));
}

}  // namespace cv::sync::detail
