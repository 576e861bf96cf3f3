/*
 * Guards the production folder against writes from a test process and keeps the count of refusals
 * in the current run context; the logging calls themselves are empty.
 */
#include "core/base/activity_log.h"

#include "core/base/default_app_folders.h"

namespace tarnbell {

void appendLogFile(std::string_view) {}

namespace ActivityLog {

void append(std::string_view) {}

void install(RunContext::LineSink) {}

void removeWriter() {
    RunContext::current()->update([](RunContext::Values& v) { v.activityWriter = nullptr; });
}

bool isInstalled() {
    return RunContext::current()->values().read(
        [](const RunContext::Values& v) { return static_cast<bool>(v.activityWriter); });
}

int refusedProductionWrites() {
    return RunContext::current()->refusedProductionWrites().get();
}

void setRefusedProductionWrites(int count) {
    RunContext::current()->refusedProductionWrites().set(count);
}

// Both conditions must hold: outside a test, or for a path elsewhere, the answer is false and the
// count stays as it was.
bool refuseWrite(std::string_view path) {
    if (!Paths::underTest() || !Paths::isProduction(path)) {
        return false;
    }
    RunContext::current()->refusedProductionWrites().with([](int& count) { ++count; });
    return true;
}

}  // namespace ActivityLog

}  // namespace tarnbell
