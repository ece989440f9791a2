#pragma once
// A set of the equal units of a file, one bit each, that many threads mark
// at once without a lock. Its memory is asked for zeroed and only the pages
// whose bits are set are ever touched: 32 KiB per GiB of file at 4 KiB
// units at most, however the units are spread.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

class UnitBitmap {
public:
    // Room for `units` units, all clear; false when no memory can be had.
    bool Reset(uint64_t units);
    uint64_t size() const { return units_; }
    // Sets the unit's bit (a unit past the end is ignored); true when it was clear.
    bool Set(uint64_t unit);
    // Sets every unit of [first, last).
    void SetRange(uint64_t first, uint64_t last);
    bool Test(uint64_t unit) const;
    // Whether a unit in [first, last) is set, or every one is.
    bool AnyIn(uint64_t first, uint64_t last) const;
    bool AllIn(uint64_t first, uint64_t last) const;
    // Clears the unit's bit; true when it was set.
    bool Take(uint64_t unit);
    // Clears every unit of [first, last); words already clear are only read.
    void ClearRange(uint64_t first, uint64_t last);
    // The bits of units [first, first + 8 * out.size()) as bytes, bit n of
    // byte n / 8 for unit first + n (0 past the end); `first` a multiple of 64.
    void CopyBytes(uint64_t first, std::span<uint8_t> out) const;

private:
    struct Free {
        void operator()(uint64_t* words) const { std::free(words); }
    };
    std::unique_ptr<uint64_t, Free> words_;
    uint64_t units_ = 0;
};
