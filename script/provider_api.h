#pragma once
// The contract between the script machine and provider libraries. A provider
// exports, with C linkage, "ILC_API_" followed by the script's name for the
// function:
//
//   extern "C" int ILC_API_Name(ILMachine* machine, int count,
//                               RTType** references, RTType* values);
//
// values holds the count arguments in source order; references[i] points at
// the value of the variable that argument i was read from, or is null for a
// literal or a computed value. A provider passes results back by assigning
// through a reference; its return value is ignored and it pushes nothing.
// With no arguments both arrays are null. The RTType and ILMachine members a
// provider calls are those of the host program.
class ILMachine;
class RTType;

using ILApiFunction = int (*)(ILMachine* machine, int count, RTType** references, RTType* values);
