#pragma once

#include <string>
#include <vector>

namespace tarnbell {

// One worked example of an alert e-mail, as the e-mail preview panel shows it: its title in the
// picker, what it shows, and the message's subject and plain-text body.
struct EmailPreviewItem {
    std::string title;
    std::string explanation;
    std::string subject;
    std::string plainBody;

    friend bool operator==(const EmailPreviewItem&, const EmailPreviewItem&) = default;
};

// The e-mail planner's examples, made afresh at every call, in the planner's order.
std::vector<EmailPreviewItem> emailPreviewItems();

}  // namespace tarnbell
