/*
 * Provides two channels for watching what the program sends to its window. One turns most calls
 * into messages in a single locked list, and its queries work on copies of that list. The other
 * passes each call to two channels in a fixed order and joins their answers, so a recorder can sit
 * beside a working channel without replacing it.
 */
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/model/page_message.h"
#include "core/model/ui_channel.h"

namespace tarnbell::testing {

// A window-side channel that records what reaches it, from any thread.
class RecordingChannel : public UIChannel {
  public:
    using UIChannel::post;
    using UIChannel::push;

    bool push(const PageMessage::Wire& message) override {
        record(message);
        return true;
    }
    void post(const PageMessage::Wire& message) override { record(message); }
    // Only the number of cards is kept: three cards become a "set_cards" message with count 3, and
    // the time text is dropped.
    bool setCards(const std::vector<Card>& cards, const std::string&) override {
        record(PageMessage::Wire{{"type", "set_cards"}, {"count", cards.size()}});
        return true;
    }
    bool setNearby(const std::vector<Card>&, const std::string&, const std::string&, int64_t,
                   int64_t) override {
        record(PageMessage::Wire{{"type", "set_nearby"}});
        return true;
    }
    // Leaves no trace in the list, so a test cannot wait for this call through messages().
    bool setCacheDial(const std::vector<CacheDialUnit>&) override { return true; }
    bool setSearchLines(const std::vector<JSONValue>& searches) override {
        record(PageMessage::Wire{{"type", "set_search_lines"}, {"count", searches.size()}});
        return true;
    }

    // Returns a copy, so the caller can walk it while other threads go on recording.
    std::vector<PageMessage::Wire> messages() const {
        std::lock_guard<std::mutex> guard(lock_);
        return messages_;
    }
    // The "type" of every message, with "value" appended for the switch messages.
    std::vector<std::string> summary() const {
        std::vector<std::string> out;
        for (const auto& m : messages()) {
            std::string text = m.get("type").value_or(JSONValue()).asString().value_or("?");
            // The value is added to whatever message has one: type "armed" with value "on" gives
            // "armed=on", and without a value just "armed". A value that yields no string shows as
            // "?".
            if (auto value = m.get("value")) {
                text += "=" + value->asString().value_or("?");
            }
            out.push_back(text);
        }
        return out;
    }
    // summary() of the switch messages alone ("armed", "crazy", "silent", "running").
    std::vector<std::string> switches() const {
        std::vector<std::string> out;
        for (const std::string& s : summary()) {
            for (const char* type : {"armed=", "crazy=", "silent=", "running="}) {
                // Matches at the start only. The "=" in the prefix means a bare "armed" without a
                // value is left out.
                if (s.rfind(type, 0) == 0) {
                    out.push_back(s);
                }
            }
        }
        return out;
    }
    // The messages of one "type", in the order they came.
    std::vector<PageMessage::Wire> ofType(const std::string& type) const {
        std::vector<PageMessage::Wire> out;
        for (const auto& m : messages()) {
            // The pointer reaches into the copied list, which lives until the loop ends; a missing
            // or non-string type is skipped before it is dereferenced.
            const JSONValue* t = m.find("type");
            if (t && t->stringValue() && *t->stringValue() == type) {
                out.push_back(m);
            }
        }
        return out;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(lock_);
        messages_.clear();
    }

  private:
    // The one place that adds to the list; it locks for itself, so callers must not hold lock_.
    void record(const PageMessage::Wire& message) {
        std::lock_guard<std::mutex> guard(lock_);
        messages_.push_back(message);
    }
    mutable std::mutex lock_;
    std::vector<PageMessage::Wire> messages_;
};

// Hands everything to two channels, the first first: a recorder beside the interface's face.
class TeeChannel : public UIChannel {
  public:
    using UIChannel::post;
    using UIChannel::push;

    // Both channels must be non-null, as the calls below use them unchecked.
    TeeChannel(std::shared_ptr<UIChannel> first, std::shared_ptr<UIChannel> second)
        : first_(std::move(first)), second_(std::move(second)) {}

    bool push(const PageMessage::Wire& message) override {
        const bool first = first_->push(message);
        // The second call stands left of && so that it runs even after a refusal. If the first
        // answers false and the second true, both have seen the message and the result is false;
        // with the operands swapped, the second would miss it. The setters below keep the same
        // order.
        return second_->push(message) && first;
    }
    void post(const PageMessage::Wire& message) override {
        first_->post(message);
        second_->post(message);
    }
    bool setCards(const std::vector<Card>& cards, const std::string& checkedAt) override {
        const bool first = first_->setCards(cards, checkedAt);
        return second_->setCards(cards, checkedAt) && first;
    }
    bool setNearby(const std::vector<Card>& cards, const std::string& at, const std::string& window,
                   int64_t opened, int64_t closed) override {
        const bool first = first_->setNearby(cards, at, window, opened, closed);
        return second_->setNearby(cards, at, window, opened, closed) && first;
    }
    bool setCacheDial(const std::vector<CacheDialUnit>& units) override {
        const bool first = first_->setCacheDial(units);
        return second_->setCacheDial(units) && first;
    }
    bool setSearchLines(const std::vector<JSONValue>& searches) override {
        const bool first = first_->setSearchLines(searches);
        return second_->setSearchLines(searches) && first;
    }

  private:
    std::shared_ptr<UIChannel> first_;
    std::shared_ptr<UIChannel> second_;
};

}  // namespace tarnbell::testing
