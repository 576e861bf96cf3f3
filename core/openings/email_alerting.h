#pragma once

#include <string>

namespace tarnbell {

struct OpeningNotice;

// What a sender answers: whether the message went out, and a detail for the e-mail log.
struct EmailOutcome {
    bool ok = false;
    std::string detail;
};

// An e-mail sender that the run context may hold. Nothing in this build installs one, so no
// e-mail is sent; the seam stays so that one can be plugged in.
class EmailAlerting {
  public:
    virtual ~EmailAlerting() = default;

    virtual bool enabled() const = 0;
    virtual std::string recipient() const = 0;
    // Blocks until the sender knows the outcome.
    virtual EmailOutcome send(const OpeningNotice& notice) = 0;
    virtual EmailOutcome test() = 0;
};

}  // namespace tarnbell
