/*
 * Keeps each object record alive while some holder slot names a process that is still running.
 * Holder slots store the record index plus one, so a zeroed slot reads as free. Slots of ended
 * processes are pruned lazily: on lookup, on drop, and when a table runs out of room.
 */
#include "platform/sync/object_records.h"

#include <cstring>

namespace cv::sync::detail {

namespace {

std::string_view RecordName(const ObjectRecord& record) { return {record.name, record.nameLength}; }

// Clears every holder slot pointing at the object, then resets the record but keeps its
// generation. The type is now kFree, so a later DropHolder through an old handle returns early.
void FreeObject(TableLayout& table, uint32_t index) {
    for (auto& holder : table.holders) {
        if (holder.object == index + 1) {
            holder = HolderRecord{};
        }
    }
    const uint64_t generation = table.records[index].generation;
    table.records[index] = ObjectRecord{};
    table.records[index].generation = generation;
}

// Frees the holder slots of ended processes; true when a live one remains.
bool PruneHolders(TableLayout& table, uint32_t index) {
    bool live = false;
    for (auto& holder : table.holders) {
        if (holder.object != index + 1) {
            continue;
        }
        // A dead process's slot is freed even after a live one was found, so one scan both answers
        // and tidies.
        if (IsProcessAlive(holder.process)) {
            live = true;
        } else {
            holder = HolderRecord{};
        }
    }
    return live;
}

std::optional<uint32_t> FirstFree(const TableLayout& table) {
    for (uint32_t i = 0; i < kRecordCount; ++i) {
        if (table.records[i].type == ObjectType::kFree) {
            return i;
        }
    }
    return std::nullopt;
}

void SweepUnheld(TableLayout& table) {
    for (uint32_t i = 0; i < kRecordCount; ++i) {
        if (table.records[i].type != ObjectType::kFree && !PruneHolders(table, i)) {
            FreeObject(table, i);
        }
    }
}

HolderRecord* FindHolder(TableLayout& table, uint32_t index, const ThreadId& process) {
    for (auto& holder : table.holders) {
        if (holder.object == index + 1 && holder.process == process) {
            return &holder;
        }
    }
    return nullptr;
}

HolderRecord* FreeHolder(TableLayout& table) {
    for (auto& holder : table.holders) {
        if (holder.object == 0) {
            return &holder;
        }
    }
    return nullptr;
}

}  // namespace

std::optional<uint32_t> FindObject(TableLayout& table, std::string_view name) {
    if (name.empty()) {
        return std::nullopt;  // unnamed objects are never shared by name
    }
    for (uint32_t i = 0; i < kRecordCount; ++i) {
        ObjectRecord& record = table.records[i];
        if (record.type == ObjectType::kFree || RecordName(record) != name) {
            continue;
        }
        // A same-named record whose holders have all ended is freed and the scan goes on. The name
        // then reads as absent, and the caller creates it afresh with new state.
        if (PruneHolders(table, i)) {
            return i;
        }
        FreeObject(table, i);
    }
    return std::nullopt;
}

std::optional<uint32_t> AllocateObject(TableLayout& table, std::string_view name, ObjectType type) {
    auto index = FirstFree(table);
    if (!index) {
        // The sweep runs only when no record is free, since it costs a liveness check per holder.
        SweepUnheld(table);
        index = FirstFree(table);
    }
    if (!index) {
        return std::nullopt;
    }
    ObjectRecord& record = table.records[*index];
    record = ObjectRecord{};
    record.type = type;
    // Post-increment from the table-wide counter, so the first object gets 1 and a reused slot
    // never repeats a generation an older handle holds.
    record.generation = table.nextGeneration++;
    record.nameLength = static_cast<uint32_t>(name.size());
    // Precondition: name fits in record.name (kMaxNameBytes); nothing here checks it. The reset
    // above zeroed the array, so bytes past nameLength stay zero.
    std::memcpy(record.name, name.data(), name.size());
    return index;
}

bool AddHolder(TableLayout& table, uint32_t index, const ThreadId& process) {
    // A process has one slot per object however many handles it opens; a second handle raises
    // handles from 1 to 2.
    if (HolderRecord* holder = FindHolder(table, index, process)) {
        ++holder->handles;
        return true;
    }
    HolderRecord* holder = FreeHolder(table);
    if (holder == nullptr) {
        SweepUnheld(table);
        holder = FreeHolder(table);
    }
    if (holder == nullptr) {
        return false;
    }
    *holder = HolderRecord{index + 1, 1, process};
    return true;
}

void DropHolder(TableLayout& table, uint32_t index, uint64_t generation, const ThreadId& process) {
    // A handle from an earlier use of this slot, or one whose object is already freed, drops
    // nothing.
    if (table.records[index].generation != generation || table.records[index].type == ObjectType::kFree) {
        return;
    }
    if (HolderRecord* holder = FindHolder(table, index, process); holder != nullptr && --holder->handles == 0) {
        *holder = HolderRecord{};
    }
    // Whether or not this process's slot emptied, the object survives only while some live process
    // still holds it.
    if (!PruneHolders(table, index)) {
        FreeObject(table, index);
    }
}

bool ReleaseIfOwnerDead(ObjectRecord& record) {
    // Only a mutex with a set owner whose thread has ended is changed; abandoned lets the next
    // taker report it.
    if (record.type != ObjectType::kMutex || record.owner.empty() || IsThreadAlive(record.owner)) {
        return false;
    }
    record.owner = ThreadId{};
    record.recursion = 0;
    record.abandoned = 1;
    return true;
}

}  // namespace cv::sync::detail
