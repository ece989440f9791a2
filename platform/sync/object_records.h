#pragma once
// Bookkeeping of a table's object and holder records. Every function here
// runs with the table lock held.
#include <optional>
#include <string_view>

#include "platform/sync/object_table.h"

namespace cv::sync::detail {

// The live object of that name (an object whose holders have all ended is
// freed on the way: its state resets, as when the last handle closes).
std::optional<uint32_t> FindObject(TableLayout& table, std::string_view name);

// A fresh record named name (empty for an unnamed object); none when the
// table is full even after freeing objects nobody holds.
std::optional<uint32_t> AllocateObject(TableLayout& table, std::string_view name, ObjectType type);

// Counts one more handle of the calling process; false when the holder
// table is full.
bool AddHolder(TableLayout& table, uint32_t index, const ThreadId& process);
// Drops one handle; frees the object when no live process holds it.
void DropHolder(TableLayout& table, uint32_t index, uint64_t generation, const ThreadId& process);

// A mutex whose owner thread has ended becomes free and abandoned; true when
// that happened.
bool ReleaseIfOwnerDead(ObjectRecord& record);

}  // namespace cv::sync::detail
