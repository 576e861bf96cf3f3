/*
 * Turns the planner's e-mail examples into plain items for display.
 */
#include "shell/window/email_preview_items.h"

#include "core/openings/email_preview.h"

namespace tarnbell {

std::vector<EmailPreviewItem> emailPreviewItems() {
    std::vector<EmailPreviewItem> items;
    for (EmailPreviewExample& example : EmailPreviewExamples::all()) {
        // The strings are moved out, so an example must not be read after its item is made.
        items.push_back({std::move(example.title), std::move(example.explanation),
                         std::move(example.message.subject), std::move(example.message.plainBody)});
    }
    return items;
}

}  // namespace tarnbell
