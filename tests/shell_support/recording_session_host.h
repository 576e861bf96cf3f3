/*
 * Puts a recorder between a session watcher and the host it talks to. Calls that bring notes,
 * addresses to open and page messages are written into lists, and then a test reads copies of
 * those lists. Page messages take a second path: channel() hands out a nested channel that writes
 * into the same host. One mutex guards the lists, and it is released before an inner host is
 * called. Two free functions then search the recorded notes and messages for a secret.
 */
#pragma once

// A session watcher host for tests. Everything the watcher says through it (notes, page
// messages) is recorded; what the watcher asks is answered from the test's own fields or, when an
// inner host is given (the hub's), forwarded to it. Thread-safe.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/json_value.h"
#include "core/base/locks.h"
#include "core/base/pretty_json.h"
#include "core/grab/site_contracts.h"
#include "core/model/page_message.h"
#include "shell/browser/session_watcher.h"

namespace tarnbell::testing {

class RecordingSessionHost : public SessionWatcherHost {
  public:
    struct Line {
        std::string text;
        LogKind kind;
    };

    // The channel only stores the reference here, since the mutex and the lists are constructed
    // after it.
    explicit RecordingSessionHost(std::shared_ptr<SessionWatcherHost> inner = nullptr)
        : inner_(std::move(inner)), channel_(*this) {}

    // Answers without an inner host.
    Locked<std::shared_ptr<PageDriver>> pageBox;
    // With an inner host this field and the other answers are not read; refusePush is consulted
    // either way.
    Locked<double> lastUsed{0};
    Locked<AttemptToken> token;
    Locked<bool> busy{false};
    Locked<bool> running{false};
    // The channel answers pushes with false.
    Locked<bool> refusePush{false};
    // Counted with or without an inner host, and left as it is by clear().
    std::atomic<int> unavailableCalls{0};

    std::shared_ptr<PageDriver> page() override { return inner_ ? inner_->page() : pageBox.get(); }
    double bookingLastUsed() override {
        return inner_ ? inner_->bookingLastUsed() : lastUsed.get();
    }
    AttemptToken currentToken() override { return inner_ ? inner_->currentToken() : token.get(); }
    bool bookingBusy() override { return inner_ ? inner_->bookingBusy() : busy.get(); }
    bool watchIsRunning() override { return inner_ ? inner_->watchIsRunning() : running.get(); }
    // The address is recorded whatever the answer; without an inner host the answer is false.
    bool openBooking(const std::string& url, bool reveal) override {
        {
            // The inner block ends the lock before forwarding, so an inner host that calls back
            // into this recorder does not block on the non-recursive mutex.
            std::lock_guard guard(lock_);
            opened_.push_back(url);
        }
        return inner_ && inner_->openBooking(url, reveal);
    }
    void bookLog(const std::string& text, LogKind kind) override {
        {
            std::lock_guard guard(lock_);
            lines_.push_back(Line{text, kind});
        }
        if (inner_) {
            inner_->bookLog(text, kind);
        }
    }
    // Hands out the recording channel even when there is an inner host; returning the inner one's
    // would let messages pass unrecorded.
    UIChannel& channel() override { return channel_; }
    void sessionBecameUnavailable() override {
        ++unavailableCalls;
        if (inner_) {
            inner_->sessionBecameUnavailable();
        }
    }
    bool recoverSessionPage() override { return inner_ && inner_->recoverSessionPage(); }

    std::vector<Line> lines() const {
        std::lock_guard guard(lock_);
        return lines_;
    }
    std::vector<std::string> lineTexts() const {
        std::vector<std::string> out;
        for (const Line& line : lines()) {
            out.push_back(line.text);
        }
        return out;
    }
    // Every page message the watcher sent, pushed or posted, accepted or not.
    std::vector<PageMessage::Wire> messages() const {
        std::lock_guard guard(lock_);
        return messages_;
    }
    // The "state" of every "auth" message that was accepted.
    std::vector<std::string> announced() const {
        std::lock_guard guard(lock_);
        return announced_;
    }
    std::vector<std::string> opened() const {
        std::lock_guard guard(lock_);
        return opened_;
    }
    // The opened addresses stay, so opened() covers the whole life of the host.
    void clear() {
        std::lock_guard guard(lock_);
        lines_.clear();
        messages_.clear();
        announced_.clear();
    }

  private:
    class Channel : public UIChannel {
      public:
        using UIChannel::post;
        using UIChannel::push;
        explicit Channel(RecordingSessionHost& host) : host_(host) {}
        // A refusal set by the test wins, and the inner channel is then not asked. Recording waits
        // for the inner answer because record() needs it: with refusePush set, an "auth" message
        // joins messages_ but not announced_.
        bool push(const PageMessage::Wire& message) override {
            bool accepted = !host_.refusePush.get();
            if (accepted && host_.inner_) {
                accepted = host_.inner_->channel().push(message);
            }
            host_.record(message, accepted);
            return accepted;
        }
        // A post has no answer, so it counts as not accepted and a posted "auth" message never
        // reaches announced_.
        void post(const PageMessage::Wire& message) override {
            host_.record(message, false);
            if (host_.inner_) {
                host_.inner_->channel().post(message);
            }
        }
        // The card and line setters report success but neither record nor forward, even with an
        // inner host.
        bool setCards(const std::vector<Card>&, const std::string&) override { return true; }
        bool setNearby(const std::vector<Card>&, const std::string&, const std::string&, int64_t,
                       int64_t) override {
            return true;
        }
        bool setCacheDial(const std::vector<CacheDialUnit>&) override { return true; }
        bool setSearchLines(const std::vector<JSONValue>&) override { return true; }

      private:
        RecordingSessionHost& host_;
    };

    // Takes lock_ itself, so a caller must not hold it.
    void record(const PageMessage::Wire& message, bool accepted) {
        std::lock_guard guard(lock_);
        messages_.push_back(message);
        const auto type = message.get("type");
        const auto state = message.get("state");
        if (accepted && type && type->asString() == std::optional<std::string>("auth") && state) {
            // A state that yields no string is noted as "?", while a message without a state adds
            // nothing.
            announced_.push_back(state->asString().value_or("?"));
        }
    }

    std::shared_ptr<SessionWatcherHost> inner_;
    Channel channel_;
    mutable std::mutex lock_;
    std::vector<Line> lines_;
    std::vector<PageMessage::Wire> messages_;
    std::vector<std::string> announced_;
    std::vector<std::string> opened_;
};

// Fails the test for every text that holds the secret as it is, escaped as JSON or written as a
// script literal.
inline void expectSecretNowhere(const std::string& secret, const std::vector<std::string>& texts) {
    // An empty secret would be found at position 0 of every text.
    ASSERT_FALSE(secret.empty());
    // Rendering adds quotes around the text, and they are cut off below so that the secret is also
    // found inside a longer string: a"b renders as "a\"b" and is searched as a\"b.
    const std::string json = PrettyJSON::render(JSONValue(secret));
    const std::vector<std::string> forms = {secret, json.substr(1, json.size() - 2),
                                            SiteContracts::JSLiteral::string(secret)};
    for (const std::string& text : texts) {
        for (const std::string& form : forms) {
            EXPECT_EQ(text.find(form), std::string::npos) << "the secret is in: " << text;
        }
    }
}

// The texts of a watcher's notes and messages, as a test gives them to expectSecretNowhere.
inline std::vector<std::string> recordedTexts(const RecordingSessionHost& host) {
    // Notes and messages are copied under separate locks, so let the watcher come to rest first if
    // both must show the same moment.
    std::vector<std::string> out = host.lineTexts();
    for (const PageMessage::Wire& message : host.messages()) {
        out.push_back(PrettyJSON::render(JSONValue(message)));
    }
    return out;
}

}  // namespace tarnbell::testing
