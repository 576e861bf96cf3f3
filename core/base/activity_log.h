#pragma once

#include <string>
#include <string_view>

#include "core/base/run_context.h"

namespace tarnbell {

// The core's activity log file. This build writes no log: appending does nothing.
void appendLogFile(std::string_view line);

// What is left of the activity log: the guard that keeps a test process from writing into
// the real application folder, and its count of refused writes.
namespace ActivityLog {

void append(std::string_view line);
// Stores nothing in this build.
void install(RunContext::LineSink writer);
// Clears the current context's activity writer.
void removeWriter();
bool isInstalled();

// The current context's count of writes refused by refuseWrite().
int refusedProductionWrites();
void setRefusedProductionWrites(int count);

// True when the process is under test and `path` is the production folder or inside it; the
// refusal is then counted in the current context. The text writer asks this before writing.
bool refuseWrite(std::string_view path);

}  // namespace ActivityLog

}  // namespace tarnbell
