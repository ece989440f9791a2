/*
 * Turns byte code into a text listing for tracing. ILDumpCode reads one opcode at a time;
 * PlainName names the opcodes without operands, and Line decodes the operands of the others
 * through ILCodeReader and formats them. An empty line from Line means an unknown byte or a
 * truncated operand, and the listing then ends with an "Unknown bytecode" line. listingOn holds
 * the process-wide switch, atomic so compiles on other threads can read it without a data race.
 */
#include "script/dump.h"

#include <atomic>
#include <cinttypes>
#include <cstdlib>

#include "script/format.h"

namespace {

std::atomic<bool> listingOn{false};

const char* PlainName(uint8_t op) {
    switch (op) {
        case BeginArgs: return "BeginArgs";
        case Add: return "Add";
        case Sub: return "Sub";
        case Mul: return "Mul";
        case Div: return "Div";
        case Rem: return "Rem";
        case And: return "And";
        case Or: return "Or";
        case Assign: return "Assign";
        case Indirect: return "Indirect";
        case Call: return "Call";
        case END: return "END";
        default: return nullptr;
    }
}

// One instruction's line, or an empty text when the listing must stop.
std::string Line(uint8_t op, ILCodeReader& in) {
    if (const char* name = PlainName(op)) return name;
    switch (op) {
        case PushLiteral: {
            const auto text = in.Text();
            // The literal text goes through strtod and prints with %f, so "12" lists as
            // "PushLiteral 12.000000".
            return text ? ILFormat("PushLiteral %f", std::strtod(text->c_str(), nullptr)) : std::string();
        }
        case PushStringLiteral: {
            const auto text = in.Text();
            return text ? ILFormat("PushStringLiteral `%s`", text->c_str()) : std::string();
        }
        case FunctionCall: {
            const auto count = in.U16();
            // The name is read only when the count was complete, so a cut count stops the listing.
            const auto name = count ? in.Text() : std::nullopt;
            return name ? ILFormat("FunctionCall `%s` (%d args)", name->c_str(), *count) : std::string();
        }
        case FunctionCallOptimized: {
            const auto count = in.U16();
            const auto target = count ? in.U64() : std::nullopt;
            // The 64-bit target is printed in hex.
            return target ? ILFormat("FunctionCallOptimized `%" PRIx64 "` (%d args)", *target, *count) : std::string();
        }
        case PushVar: {
            const auto text = in.Text();
            return text ? ILFormat("PushVar %s", text->c_str()) : std::string();
        }
        case Use: {
            const auto text = in.Text();
            return text ? ILFormat("Use `%s`", text->c_str()) : std::string();
        }
        default: return std::string();
    }
}

}  // namespace

std::string ILDumpCode(const ILCode& code) {
    std::string listing;
    ILCodeReader in(code);
    while (!in.AtEnd()) {
        const uint8_t op = in.Byte();
        const std::string line = Line(op, in);
        if (line.empty()) {
            // For a truncated operand the byte named here is the opcode whose operand was cut.
            listing += ILFormat("Unknown bytecode %x\n", op);
            break;
        }
        listing += line + "\n";
        // END ends the listing even when bytes follow it.
        if (op == END) break;
    }
    return listing;
}

void ILSetCodeListing(bool on) { listingOn = on; }
bool ILCodeListing() { return listingOn; }
