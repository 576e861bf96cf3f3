#pragma once

#include <memory>
#include <string>
#include <utility>

#include "core/base/run_context.h"

namespace tarnbell::testing {

// A private temporary folder and a run context whose application folder ("TarnbellUSA") and
// former folder ("Larchmere") lie inside it, so file tests never meet each other or the
// process-wide default. The folder and everything in it is removed on destruction.
class TempAppFolder {
  public:
    TempAppFolder();
    // The temporary folder is made inside `base` instead of the system's temporary folder.
    explicit TempAppFolder(const std::string& base);
    ~TempAppFolder();
    TempAppFolder(const TempAppFolder&) = delete;
    TempAppFolder& operator=(const TempAppFolder&) = delete;

    // The temporary folder that holds both application folders.
    const std::string& root() const { return root_; }
    std::string appDir() const;
    std::string legacyDir() const;
    std::string path(const std::string& name) const;  // inside appDir()
    const std::shared_ptr<RunContext>& context() const { return context_; }

    // Runs `operation` with context() bound.
    template <typename F>
    decltype(auto) run(F&& operation) {
        return context_->withValue(std::forward<F>(operation));
    }

    // Points context()'s application folder somewhere else (an unwritable place, say).
    void setAppDir(const std::string& dir);

  private:
    std::string root_;
    std::shared_ptr<RunContext> context_;
};

}  // namespace tarnbell::testing
