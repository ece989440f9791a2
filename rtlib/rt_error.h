#pragma once
// Error codes of the RT library and of the event script engine, and the
// exception record that carries them.
#include <cstdint>

class RTError {
public:
    enum Code : int32_t {
        OK = 0,
        OutOfMemory = 1,
        MemoryAddressing = 2,
        NotAnObject = 3,
        NullObject = 4,
        PermissionDenied = 5,
        DuplicateItems = 6,
        ItemNotFound = 7,
        NotImplemented = 8,
        NotLoggedIn = 9,
        TypesMismatch = 10,
        StackFull = 11,
        StackEmpty = 12,
        FileError = 13,
        FileFormatError = 14,
        BadMode = 15,
        IndexOutOfBounds = 16,
        NetworkError = 17,
        Exception = 18,
        FormulaError = 19,
        QueueEmpty = 20,
        QueueFull = 21,
        AlreadyServed = 22,
        InQueue = 23,
        BadOperation = 24,
        InvalidFormat = 25,
        MoreData = 26,
    };

    // The English text of a code; "Unknown error" for any other number.
    static const char* Explain(Code code);
    static const char* Explain(int code);

    // printf-style line to standard output (cut at 3071 characters).
    static void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
};

// Thrown and caught by value. The texts are kept zero-padded and cut to 127
// characters, so the record never refers to memory of the thrower.
class RTException {
public:
    static constexpr int kTextSize = 128;

    RTException();
    RTException(RTError::Code code, const char* object, const char* source);
    RTException(RTError::Code code, int32_t aux, const char* object, const char* source);

    RTError::Code Code() const { return code_; }
    int32_t Aux() const { return aux_; }
    const char* Object() const { return object_; }  // the class that threw ("RTType")
    const char* Source() const { return source_; }  // what failed

private:
    RTError::Code code_;
    int32_t aux_;
    char object_[kTextSize];
    char source_[kTextSize];
};

static_assert(sizeof(RTException) == 4 + 4 + 2 * RTException::kTextSize);
