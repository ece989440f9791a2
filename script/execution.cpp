// ILMachine::run: executes final code on the machine's stack.
#include <atomic>
#include <string>
#include <vector>

#include "script/format.h"
#include "script/machine.h"

namespace {

// Shared by every machine on every thread, so runs nested through library calls add up here.
std::atomic<int> runsInFlight{0};

// Counts one run in flight for its lifetime; a refused run is never counted.
class RunCount {
public:
    explicit RunCount(const ILOutput& output) {
        // fetch_add returns the count before this run, so a run is refused only when more than
        // kMaxRunsInFlight were already counted.
        if (runsInFlight.fetch_add(1) > ILMachine::kMaxRunsInFlight) {
            // The destructor does not run for a constructor that throws, so the increment is
            // undone here.
            runsInFlight.fetch_sub(1);
            output.Failure("Script run refused: too many runs in flight");
            throw RTException(RTError::Exception, "ILMachine.run", "Whether recursion?");
        }
    }
    ~RunCount() { runsInFlight.fetch_sub(1); }
    RunCount(const RunCount&) = delete;
    RunCount& operator=(const RunCount&) = delete;
};

// Ends a run early with a result code.
struct Halt {
    // Thrown inside Execution and caught only in run, which turns it into the returned code.
    RTError::Code code;
    const char* why;
};

}  // namespace

int ILMachine::RunsInFlight() { return runsInFlight.load(); }

class ILMachine::Execution {
public:
    // base_ is the stack height at the start, so a run nested on the same machine never touches
    // its caller's values.
    Execution(ILMachine& machine, const ILCode& code) : machine_(machine), in_(code), base_(machine.top_) {}

    // Every end of a run drops the values its statements left.
    ~Execution() {
        while (machine_.top_ > base_) machine_.stack_[--machine_.top_] = Slot{};
    }

    // Runs until END; a truncated operand or reaching the end without END throws Halt.
    int Execute() {
        while (!in_.AtEnd()) {
            const uint8_t op = in_.Byte();
            switch (op) {
                case PushLiteral: {
                    // A fresh Int each time: number literals are 64-bit integers.
                    RTType literal(0);
                    literal.Set(Text().c_str());
                    Push(std::move(literal));
                    break;
                }
                case PushStringLiteral: Push(RTType(Text().c_str())); break;
                case PushVar: PushVariable(Text()); break;
                case FunctionCall: {
                    const uint16_t count = Count();
                    const std::string name = Text();
                    // Traced before resolving, so the name appears even when no function is found.
                    machine_.output_.Trace(ILFormat("Function call '%s', %d args", name.c_str(), count));
                    CallWith(machine_.libraries_.Resolve(name), count);
                    break;
                }
                case FunctionCallOptimized: {
                    const uint16_t count = Count();
                    // Bound maps the 64-bit operand to a function instead of looking a name up.
                    CallWith(machine_.Bound(Entry()), count);
                    break;
                }
                case Add:
                case Sub:
                case Mul:
                case Div:
                case Rem: Arithmetic(op); break;
                case And:
                case Or: Bitwise(op); break;
                case Assign: AssignTop(); break;
                case Indirect: IndirectTop(); break;
                // The name bytes are skipped, not executed.
                case NameMarker: in_.SkipName(); break;
                case END: return RTError::OK;
                default: break;  // compile-time instructions and unknown bytes
            }
        }
        throw Halt{RTError::InvalidFormat, "Code without END"};
    }

private:
    void Push(RTType value, Values* variable = nullptr) {
        // The stack has a fixed size; a push beyond it halts the run.
        if (machine_.top_ >= machine_.stack_.size()) throw Halt{RTError::StackFull, "Stack is full"};
        machine_.stack_[machine_.top_++] = Slot{std::move(value), variable};
    }

    Slot Pop() {
        // Callers check Need first; the vacated slot is cleared so it holds no value.
        Slot slot = std::move(machine_.stack_[--machine_.top_]);
        machine_.stack_[machine_.top_] = Slot{};
        return slot;
    }

    // This run's own values only: a nested run never takes its caller's.
    void Need(size_t count) const {
        // top_ - base_ is the number of values this run pushed.
        if (machine_.top_ - base_ < count) throw Halt{RTError::StackEmpty, "Missing operand"};
    }

    void PushVariable(const std::string& name) {
        const auto found = machine_.variables_.find(name);
        // An unknown variable throws RTException, not Halt, so run reports it as
        // RTError::Exception.
        if (found == machine_.variables_.end()) throw RTException(RTError::NullObject, name.c_str(), "Not found");
        Values& values = found->second;
        // Pushes a copy of the variable's first value together with a pointer to its list, which
        // lets Assign and calls write back; an empty list pushes Empty.
        Push(values.empty() ? RTType(RTType::type::Empty) : values.front(), &values);
    }

    void Arithmetic(uint8_t op) {
        Need(2);
        Slot right = Pop();
        Slot left = Pop();
        switch (op) {
            // Here the left type wins, as RTType's operators keep the left operand's type.
            case Add: left.value += right.value; break;
            case Sub: left.value -= right.value; break;
            case Mul:
                // The right operand's type decides the product's type.
                right.value *= left.value;
                left.value = std::move(right.value);
                break;
            case Div: left.value /= right.value; break;
            default: left.value %= right.value; break;
        }
        Push(std::move(left.value));
    }

    void Bitwise(uint8_t op) {
        Need(2);
        const Slot right = Pop();
        Slot left = Pop();
        const int64_t a = static_cast<int64_t>(left.value);
        const int64_t b = static_cast<int64_t>(right.value);
        // The result is stored back into the left value, so its slot is reused for the push.
        left.value.SetInt(op == And ? (a & b) : (a | b));
        Push(std::move(left.value));
    }

    // Leaves the target's previous value, which the next statement may use.
    void AssignTop() {
        Need(2);
        Slot value = Pop();
        Slot target = Pop();
        // Only a target that came from a nonempty variable is written; then its old value stays on
        // the stack, otherwise the assigned value does.
        if (target.variable != nullptr && !target.variable->empty()) {
            target.variable->front() = value.value;
            Push(std::move(target.value));
        } else {
            Push(std::move(value.value));
        }
    }

    // Something that is not a variable still leaves one value: the call that
    // counted it as an argument expects it.
    void IndirectTop() {
        Need(1);
        Slot slot = Pop();
        // A variable's value stays; anything else is replaced by Empty.
        const bool isVariable = slot.variable != nullptr && !slot.variable->empty();
        Push(isVariable ? std::move(slot.value) : RTType(RTType::type::Empty));
    }

    // Takes the arguments off the stack in source order and calls the function
    // when there is one; a missing function only consumes them.
    void CallWith(ILApiFunction function, uint16_t count) {
        Need(count);
        std::vector<RTType> values(count);
        std::vector<RTType*> references(count, nullptr);
        // The arguments are the top count slots, oldest first, so values[0] is the first argument
        // in the source.
        const size_t first = machine_.top_ - count;
        for (size_t i = 0; i < count; ++i) {
            Slot& slot = machine_.stack_[first + i];
            values[i] = std::move(slot.value);
            // The pointer to the variable's first value lets the function write back into the
            // variable.
            if (slot.variable != nullptr && !slot.variable->empty()) references[i] = &slot.variable->front();
            slot = Slot{};
        }
        // All arguments leave the stack even when no function was found.
        machine_.top_ = first;
        if (function != nullptr) {
            // Null pointers stand for an empty argument list.
            function(&machine_, count, count ? references.data() : nullptr, count ? values.data() : nullptr);
        }
    }

    std::string Text() {
        auto text = in_.Text();
        if (!text) throw Halt{RTError::InvalidFormat, "Truncated instruction"};
        return std::move(*text);
    }

    uint16_t Count() {
        const auto count = in_.U16();
        if (!count) throw Halt{RTError::InvalidFormat, "Truncated instruction"};
        return *count;
    }

    uint64_t Entry() {
        const auto entry = in_.U64();
        if (!entry) throw Halt{RTError::InvalidFormat, "Truncated instruction"};
        return *entry;
    }

    ILMachine& machine_;
    ILCodeReader in_;
    const size_t base_;
};

int ILMachine::run(const ILCode& code) {
    // Empty code is rejected before the run is counted.
    if (code.empty()) return RTError::BadMode;
    // Constructed outside the try, so a refusal's RTException propagates to the caller instead of
    // becoming a return code.
    const RunCount counted(output_);
    // Destroyed when run returns, so the stack is trimmed back to base_ on every path, normal or
    // failed.
    Execution execution(*this, code);
    try {
        return execution.Execute();
    } catch (const Halt& halt) {
        output_.Failure(ILFormat("Script run ended: code=%d(%s), %s", static_cast<int>(halt.code),
                                 RTError::Explain(halt.code), halt.why));
        // A Halt returns its own code; every other exception falls through to RTError::Exception
        // below.
        return halt.code;
    } catch (const RTException& e) {
        output_.Failure(ILFormat("Script run ended: code=%d(%s), %s, %s", static_cast<int>(e.Code()),
                                 RTError::Explain(e.Code()), e.Object(), e.Source()));
    } catch (const std::exception& e) {
        output_.Failure(ILFormat("Script run ended: exception %s", e.what()));
    } catch (...) {
        output_.Failure("Script run ended: unknown exception");
    }
    return RTError::Exception;
}
