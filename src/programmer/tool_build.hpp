#pragma once
// Which build of the programming tool the runtime holds. The programmer's own build knows the
// programmer id "stk500icsp", the vendor's extended parameters ("-x" items: supply, reset
// policy, offline tasks, the information block) and the PelkB parts; a stock avrdude (Debian's
// 7.1 on these machines) speaks plain STK500v2 and ignores every "-x" item it is given.
//
// The build is found once per tool path and kept: its definition files ("avrdude.conf", then
// "tarnwick.conf") are read, and a tool whose files declare a programmer with the id
// "stk500icsp" is the vendor build. Reading two text files costs less than a tool run and
// needs no programmer.
//
// Threads: any thread; the cache is guarded by a mutex of its own.

#include <functional>
#include <string>
#include <string_view>

#include "programmer/tool_runtime.hpp"

namespace pelk {

enum class ToolBuild {
  Vendor,  // the programmer's own avrdude build
  Stock,   // an avrdude without the vendor's extensions
};

/// Whether avrdude definition text declares a programmer whose ids include "stk500icsp".
/// Comments ("#" to the end of the line) and the contents of part definitions are skipped.
bool declares_vendor_programmer(std::string_view definition_text);

/// The build of the tool in `runtime`, from its definition files. A runtime whose
/// "avrdude.conf" cannot be read is taken as the vendor build (it is no working tool either
/// way, and its first run reports what is missing); an unreadable "tarnwick.conf" declares
/// nothing.
ToolBuild detect_tool_build(const AvrdudeRuntimePaths& runtime);

/// Decides the build of one runtime; tests put their own in place.
using ToolBuildDetector = std::function<ToolBuild(const AvrdudeRuntimePaths&)>;

/// The build of `runtime`'s tool, detected on the first call for its tool path.
ToolBuild tool_build_of(const AvrdudeRuntimePaths& runtime);

/// The build of the process's runtime (`avrdude_runtime_paths`).
ToolBuild tool_build();
inline bool is_stock_tool() { return tool_build() == ToolBuild::Stock; }

/// Replaces the detector and forgets every build found so far; an empty detector restores
/// `detect_tool_build`.
void set_tool_build_detector(ToolBuildDetector detector);

/// The refusal of a request that only the programmer's own tool build carries out: names the
/// missing feature `what` (a parameter such as "power-source=programmer", or the PelkB parts).
std::string stock_tool_refusal(std::string_view what);

/// The feature name of the PelkB parts in `stock_tool_refusal`.
inline constexpr std::string_view kPelkbToolFeature = "PelkB ICP (stk500icsp)";

/// Whether the tool said that it ignored the run's extended parameters (a stock avrdude
/// prints "-x option(s) ignored" and carries on as if they were not given).
bool tool_ignored_extended_parameters(std::string_view output);

}  // namespace pelk
