// The optimiser: one pass over the parser's first code.
#include <array>
#include <string>

#include "script/compile_error.h"
#include "script/machine.h"
#include "script/parser.h"

// Rewrites the parser's first code in a single pass and changes the machine as it goes: it appends
// Use names to the library list, creates missing variables with value 0 and binds resolved calls
// in bound_. One counter per call level counts the values each operand pushes and each binary
// operator pops, so at FunctionCall the current level's counter is the call's argument count. The
// sizes taken before the pass and the list of created variables let Undo roll all three changes
// back when any step throws; the exception then goes on to the caller.
class ILMachine::Optimizer {
public:
    // The list sizes are taken before the pass starts, so Undo can cut the lists back to them.
    explicit Optimizer(ILMachine& machine)
        : machine_(machine), libraryCount_(machine.libraries_.names().size()), boundCount_(machine.bound_.size()) {}

    ILCode Run(const ILCode& first) {
        try {
            return Pass(first);
        } catch (...) {
            Undo();
            throw;
        }
    }

private:
    // One argument counter per call nesting level; level 0 is the statement level.
    static constexpr int kLevels = ILParser::kMaxCallDepth + 1;

    ILCode Pass(const ILCode& first) {
        ILCode code;
        ILCodeWriter out(code);
        ILCodeReader in(first);
        while (!in.AtEnd()) {
            const uint8_t op = in.Byte();
            switch (op) {
                // These opcodes are dropped, and no operand is read for them.
                case 0:
                case 7:
                case 8:
                case 9: break;
                case PushLiteral:
                case PushStringLiteral:
                    // A pushed value adds one argument to the current level: in f(1, x) the
                    // counter goes to 1, then to 2.
                    counter_[level_] += 1;
                    out.Op(static_cast<ILOpcode>(op));
                    out.Text(Text(in));
                    break;
                case BeginArgs:
                    if (level_ + 1 >= kLevels) Fail("Function calls nested too deeply");
                    // A new level starts at zero; the bound check keeps level_ inside counter_,
                    // which has kMaxCallDepth + 1 entries.
                    counter_[++level_] = 0;
                    break;
                case FunctionCall: EmitCall(in, out); break;
                case PushVar: {
                    counter_[level_] += 1;
                    const std::string name = Text(in);
                    // Only names that did not exist before are recorded, so Undo never erases a
                    // variable that an earlier compile created.
                    if (machine_.variables_.try_emplace(name, Values{RTType(0)}).second) created_.push_back(name);
                    out.Op(PushVar);
                    out.Text(name);
                    break;
                }
                case Add:
                case Sub:
                case Mul:
                case Div:
                case Rem:
                case And:
                case Or:
                    // A binary operator pops two values and pushes one, a net change of minus one:
                    // for g(1+2) the counter goes 1, 2, 1.
                    counter_[level_] -= 1;
                    out.Op(static_cast<ILOpcode>(op));
                    break;
                // Use emits nothing; the name only joins the library list, so later calls in the
                // same code can resolve against it.
                case Use: machine_.libraries_.Add(Text(in)); break;
                case NameMarker:
                    out.Op(NameMarker);
                    out.Bytes(Name(in));
                    break;
                // Any other byte is copied on its own, with no operand read.
                default: code.push_back(op); break;
            }
        }
        // The optimiser writes its own END, so the output ends with END even when the first code
        // was cut short.
        out.Op(END);
        return code;
    }

    void EmitCall(ILCodeReader& in, ILCodeWriter& out) {
        // The parser's placeholder count is read and thrown away; the count written out is the one
        // the counter computed.
        if (!in.U16()) Fail("Truncated instruction");
        const std::string name = kApiPrefix + Text(in);
        const int64_t count = counter_[level_];
        // A negative count comes from operators with too few operands in the arguments; more than
        // 0xFFFF does not fit the 16-bit operand.
        if (count < 0 || count > 0xFFFF) Fail("Bad argument count");
        // A resolved call carries only its bound_ index; an unresolved one keeps its full prefixed
        // name for the run.
        if (const ILApiFunction function = machine_.libraries_.Resolve(name)) {
            out.Op(FunctionCallOptimized);
            out.U16(static_cast<uint16_t>(count));
            out.U64(machine_.Bind(function));
        } else {
            out.Op(FunctionCall);
            out.U16(static_cast<uint16_t>(count));
            out.Text(name);
        }
        // Providers push no result, so the outer level's counter is left alone; a FunctionCall
        // without BeginArgs stays at level 0.
        if (level_ > 0) --level_;
    }

    std::string Text(ILCodeReader& in) {
        auto text = in.Text();
        if (!text) Fail("Truncated instruction");
        return std::move(*text);
    }

    // The name after the name marker loses its terminating zero, so it must
    // hold no byte that could read as an instruction.
    std::string Name(ILCodeReader& in) {
        std::string name = Text(in);
        for (const char c : name) {
            // The byte is compared as unsigned, so bytes above 0x7F pass and only 0x00 to 0x1F are
            // refused.
            if (static_cast<unsigned char>(c) < 0x20) Fail("Control character in name");
        }
        return name;
    }

    void Undo() {
        machine_.libraries_.Truncate(libraryCount_);
        // Only entries bound during this pass are removed.
        machine_.bound_.resize(boundCount_);
        for (const std::string& name : created_) machine_.variables_.erase(name);
    }

    [[noreturn]] void Fail(const char* message) const { ILThrowCompileError("ILMachine.optimize", message); }

    ILMachine& machine_;
    const size_t libraryCount_;
    const size_t boundCount_;
    std::vector<std::string> created_;
    int level_ = 0;
    std::array<int64_t, kLevels> counter_{};
};

ILCode ILMachine::optimize(const ILCode& first) { return Optimizer(*this).Run(first); }
