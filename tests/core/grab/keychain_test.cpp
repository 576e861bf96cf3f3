/*
 * Runs KeychainSession, and the Keychain functions over an installed store, against a store in
 * memory that logs each question it gets. Most tests plant items straight in the fake, call the
 * session, then change the fake behind its back: an unchanged answer proves the cache was used,
 * and the logged keys prove which services were asked and in what order. The current service falls
 * back to the former one when it has no item; another service has no fallback. Presence checks
 * bypass the cache, and a final test searches the session's log output for the password.
 */
#include "core/grab/keychain.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/pretty_json.h"
#include "core/grab/secret_store.h"
#include "core/model/page_message.h"

namespace tarnbell {
namespace {

const std::string CURRENT(Keychain::SERVICE);
const std::string LEGACY(Keychain::SERVICE_LEGACY);
const std::string EMAIL = "camper@example.com";
// The secrecy test searches log text for this exact string, so it must stay something no log line
// would contain by itself. It also has no character that JSON must escape, or the search in the
// rendered messages would miss it.
const std::string PASSWORD = "s3cret-Pa55word!";

// A secret store in memory that records every question it is asked. An item's answer may be
// set to `unavailable` to stand for a read the system refused.
class FakeSecretStore : public SecretStore {
  public:
    using Key = std::pair<std::string, std::string>;  // service, account

    // A key that is absent answers `missing`. An entry holding `unavailable` still counts as
    // present for hasItem, as only its key is looked up there.
    std::map<Key, KeychainLookup> items;
    bool writesSucceed = true;
    bool deletesSucceed = true;
    // In call order, repeats and misses included. Tests compare the whole vector, so one extra
    // question or a swapped order fails them.
    std::vector<Key> reads;
    std::vector<Key> presenceChecks;
    // Filled before the outcome is decided, so a failed deletion is listed too.
    std::vector<std::string> deletedServices;
    int writes = 0;

    // Changes the store without going through the session, whose cache therefore keeps its old
    // answer. Tests rely on that to tell a cached answer from a fresh one.
    void put(const std::string& service, const std::string& account, const std::string& pw) {
        items[{service, account}] = KeychainLookup::found(pw);
    }

    KeychainLookup read(const std::string& service, const std::string& account) override {
        reads.emplace_back(service, account);
        auto found = items.find({service, account});
        return found == items.end() ? KeychainLookup::missing() : found->second;
    }
    bool write(const std::string& service, const std::string& account,
               const std::string& password) override {
        ++writes;
        if (!writesSucceed) {
            // Leaves before items is touched: after a failed write the store still holds the old
            // password, or none.
            return false;
        }
        items[{service, account}] = KeychainLookup::found(password);
        return true;
    }
    bool deleteService(const std::string& service) override {
        deletedServices.push_back(service);
        if (!deletesSucceed)
            return false;
        // Removes every account of the service. A service without items also reports success,
        // which lets forget() return true when nothing was stored under the former name.
        std::erase_if(items, [&](const auto& item) { return item.first.first == service; });
        return true;
    }
    bool hasItem(const std::string& service, const std::string& account) override {
        // Logged apart from reads, so a test can show that a presence check did not fetch the
        // password.
        presenceChecks.emplace_back(service, account);
        return items.contains({service, account});
    }
};

// The store must be declared before the session: members are initialised in declaration order, and
// the session's initialiser uses the store. Both share ownership, so a test can go on inspecting
// the store.
struct Session {
    std::shared_ptr<FakeSecretStore> store = std::make_shared<FakeSecretStore>();
    KeychainSession session{store};
};

TEST(KeychainRead, AnEmptyAddressAsksNothing) {
    Session s;
    // An item does exist under the empty address, so the nullopt below comes from refusing to ask
    // and not from a miss.
    s.store->put(CURRENT, "", PASSWORD);
    EXPECT_EQ(s.session.read("", CURRENT), std::nullopt);
    EXPECT_FALSE(s.session.hasPassword("", CURRENT));
    EXPECT_TRUE(s.store->reads.empty());
    EXPECT_TRUE(s.store->presenceChecks.empty());
}

TEST(KeychainRead, EveryAnswerIsCachedPerServiceAndAddress) {
    Session s;
    s.store->put(CURRENT, EMAIL, PASSWORD);
    EXPECT_EQ(s.session.read(EMAIL, CURRENT), PASSWORD);
    // With the store emptied, the cache is the one place the second answer can come from.
    s.store->items.clear();
    EXPECT_EQ(s.session.read(EMAIL, CURRENT), PASSWORD);
    EXPECT_EQ(s.store->reads.size(), 1u);

    // A missing item is not asked for again either, under either service.
    EXPECT_EQ(s.session.read("other@example.com", CURRENT), std::nullopt);
    s.store->put(CURRENT, "other@example.com", "late");
    EXPECT_EQ(s.session.read("other@example.com", CURRENT), std::nullopt);
    // EMAIL was found at once and costs one question. The other address costs two, current service
    // first, and its second read adds none although an item has appeared by then.
    const std::vector<FakeSecretStore::Key> asked = {
        {CURRENT, EMAIL}, {CURRENT, "other@example.com"}, {LEGACY, "other@example.com"}};
    EXPECT_EQ(s.store->reads, asked);
}

TEST(KeychainRead, APasswordOnlyUnderTheFormerServiceIsFoundAndCachedUnderTheCurrentOne) {
    Session s;
    s.store->put(LEGACY, EMAIL, PASSWORD);
    EXPECT_EQ(s.session.read(EMAIL, CURRENT), PASSWORD);
    s.store->items.clear();
    EXPECT_EQ(s.session.read(EMAIL, CURRENT), PASSWORD);
    // Two questions for two reads. Had the answer been cached under the former service alone, the
    // second read would have asked for the current one again and given a third entry.
    const std::vector<FakeSecretStore::Key> asked = {{CURRENT, EMAIL}, {LEGACY, EMAIL}};
    EXPECT_EQ(s.store->reads, asked);
}

TEST(KeychainRead, TheFormerServiceIsAskedOnlyWhenTheCurrentOneHasNoItem) {
    // `current` serves twice: it is what the store holds under `service`, and the expected answer
    // is derived from it.
    struct Case {
        const char* name;
        std::string service;
        std::optional<KeychainLookup> current;  // none: no item
        std::vector<FakeSecretStore::Key> asked;
    };
    const Case cases[] = {
        {"refused under the current service",
         CURRENT,
         KeychainLookup::unavailable(),
         {{CURRENT, EMAIL}}},
        {"found under the current service",
         CURRENT,
         KeychainLookup::found("current"),
         {{CURRENT, EMAIL}}},
        {"another service", "Other-Service", std::nullopt, {{"Other-Service", EMAIL}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        // A password is waiting under the former service in every case, so a wrong fallback shows
        // up both as the answer "legacy" and as a second key in reads.
        s.store->put(LEGACY, EMAIL, "legacy");
        if (c.current) {
            s.store->items[{c.service, EMAIL}] = *c.current;
        }
        const std::optional<std::string> got = s.session.read(EMAIL, c.service);
        // A lookup of kind password is expected to give its text, here "current". A refusal and an
        // absent item are both expected to give nullopt, so reads is what tells them apart.
        EXPECT_EQ(got, c.current && c.current->kind == KeychainLookup::Kind::password
                           ? std::optional<std::string>(c.current->password)
                           : std::nullopt);
        EXPECT_EQ(s.store->reads, c.asked);
    }
}

// A refusal is cached like any other answer: even after the store would answer, the session keeps
// returning nullopt until retryDeniedRead names that address.
TEST(KeychainRead, ARefusedReadIsNotRetriedUntilAskedFor) {
    Session s;
    s.store->items[{CURRENT, EMAIL}] = KeychainLookup::unavailable();
    EXPECT_EQ(s.session.read(EMAIL, CURRENT), std::nullopt);
    s.store->put(CURRENT, EMAIL, PASSWORD);  // the user allows access now
    EXPECT_EQ(s.session.read(EMAIL, CURRENT), std::nullopt);
    EXPECT_EQ(s.store->reads.size(), 1u);

    // A retry for a different address leaves this refusal cached, so the count stays at 1.
    s.session.retryDeniedRead("someone-else@example.com");
    EXPECT_EQ(s.session.read(EMAIL, CURRENT), std::nullopt);
    EXPECT_EQ(s.store->reads.size(), 1u);

    s.session.retryDeniedRead(EMAIL);
    EXPECT_EQ(s.session.read(EMAIL, CURRENT), PASSWORD);
    EXPECT_EQ(s.store->reads.size(), 2u);

    // A password already read stays cached through a retry.
    s.session.retryDeniedRead(EMAIL);
    EXPECT_EQ(s.session.read(EMAIL, CURRENT), PASSWORD);
    EXPECT_EQ(s.store->reads.size(), 2u);
}

// retryDeniedRead takes an address but no service, so a refusal cached under another service
// outlasts it and no second question is asked.
TEST(KeychainRead, ARetryConcernsOnlyTheCurrentService) {
    Session s;
    s.store->items[{"Other-Service", EMAIL}] = KeychainLookup::unavailable();
    EXPECT_EQ(s.session.read(EMAIL, "Other-Service"), std::nullopt);
    s.session.retryDeniedRead(EMAIL);
    EXPECT_EQ(s.session.read(EMAIL, "Other-Service"), std::nullopt);
    EXPECT_EQ(s.store->reads.size(), 1u);
}

TEST(KeychainSave, StoresReplacesAndCachesTheNewPassword) {
    Session s;
    s.store->put(CURRENT, EMAIL, "old");
    EXPECT_EQ(s.session.read(EMAIL, CURRENT), "old");
    EXPECT_TRUE(s.session.save(EMAIL, PASSWORD, CURRENT));
    // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
    // comma inside the braces.
    EXPECT_EQ((s.store->items[{CURRENT, EMAIL}]), KeychainLookup::found(PASSWORD));
    EXPECT_EQ(s.session.read(EMAIL, CURRENT), PASSWORD);
    // The single question is the one that found "old". The new password came from the cache, which
    // save() had updated without reading it back.
    EXPECT_EQ(s.store->reads.size(), 1u);

    // A save also ends a cached refusal or absence.
    s.store->items[{CURRENT, "new@example.com"}] = KeychainLookup::unavailable();
    EXPECT_EQ(s.session.read("new@example.com", CURRENT), std::nullopt);
    EXPECT_TRUE(s.session.save("new@example.com", "fresh", CURRENT));
    // No retryDeniedRead was needed: the successful save replaced the cached refusal.
    EXPECT_EQ(s.session.read("new@example.com", CURRENT), "fresh");

    // The former service is never written.
    for (const auto& [key, lookup] : s.store->items) {
        EXPECT_NE(key.first, LEGACY);
    }
}

// The cache may change only after the store has accepted the write. Otherwise the session would
// hand out a password that was never stored, and lose it at the next start.
TEST(KeychainSave, AFailedWriteLeavesTheCacheAsItWas) {
    Session s;
    s.store->put(CURRENT, EMAIL, "old");
    EXPECT_EQ(s.session.read(EMAIL, CURRENT), "old");
    s.store->writesSucceed = false;
    EXPECT_FALSE(s.session.save(EMAIL, PASSWORD, CURRENT));
    EXPECT_EQ(s.session.read(EMAIL, CURRENT), "old");

    EXPECT_EQ(s.session.read("absent@example.com", CURRENT), std::nullopt);
    EXPECT_FALSE(s.session.save("absent@example.com", PASSWORD, CURRENT));
    // The cached absence survives the failed save as well, so this read asks nothing and the total
    // below stays at 1 + 2.
    EXPECT_EQ(s.session.read("absent@example.com", CURRENT), std::nullopt);
    EXPECT_EQ(s.store->reads.size(), 3u);  // old, and absent under both services
}

TEST(KeychainForget, TheCurrentServiceTakesTheFormerOneWithIt) {
    Session s;
    s.store->put(CURRENT, EMAIL, PASSWORD);
    s.store->put(CURRENT, "second@example.com", "two");
    s.store->put(LEGACY, "legacy@example.com", "three");
    s.store->put("Other-Service", EMAIL, "kept");
    EXPECT_EQ(s.session.read(EMAIL, CURRENT), PASSWORD);
    EXPECT_EQ(s.session.read("legacy@example.com", CURRENT), "three");
    EXPECT_EQ(s.session.read(EMAIL, "Other-Service"), "kept");

    EXPECT_TRUE(s.session.forget(CURRENT));
    EXPECT_EQ(s.store->deletedServices, (std::vector<std::string>{CURRENT, LEGACY}));
    // Of the four items planted, the one under the unrelated service is left.
    EXPECT_EQ(s.store->items.size(), 1u);

    // Four by now: one for EMAIL, two for the legacy address, one for the other service. After
    // forget() the two addresses cost two questions each, giving 8, because their cached answers
    // went with the items.
    const size_t before = s.store->reads.size();
    EXPECT_EQ(s.session.read(EMAIL, CURRENT), std::nullopt);
    EXPECT_EQ(s.session.read("legacy@example.com", CURRENT), std::nullopt);
    EXPECT_EQ(s.store->reads.size(), before + 4);  // asked again, under both services
    // Another service's cached answer survives.
    EXPECT_EQ(s.session.read(EMAIL, "Other-Service"), "kept");
    EXPECT_EQ(s.store->reads.size(), before + 4);
}

// A store that could not delete is reported, so the user is never told a password went when
// it is still there; the former service is still tried.
TEST(KeychainForget, SaysWhenThePasswordCouldNotBeDeleted) {
    Session s;
    s.store->put(CURRENT, EMAIL, PASSWORD);
    s.store->deletesSucceed = false;
    EXPECT_FALSE(s.session.forget(CURRENT));
    // The former service is tried although the first deletion had already failed; stopping early
    // would leave a second copy of the password behind.
    EXPECT_EQ(s.store->deletedServices, (std::vector<std::string>{CURRENT, LEGACY}));
    s.store->deletesSucceed = true;
    // A failed attempt does not block a later one.
    EXPECT_TRUE(s.session.forget(CURRENT));
    EXPECT_TRUE(s.store->items.empty());
}

TEST(KeychainForget, AnotherServiceGoesAlone) {
    Session s;
    s.store->put("Other-Service", EMAIL, "other");
    s.store->put(CURRENT, EMAIL, PASSWORD);
    EXPECT_EQ(s.session.read(EMAIL, "Other-Service"), "other");
    EXPECT_EQ(s.session.read(EMAIL, CURRENT), PASSWORD);
    s.session.forget("Other-Service");
    EXPECT_EQ(s.store->deletedServices, (std::vector<std::string>{"Other-Service"}));
    EXPECT_EQ(s.session.read(EMAIL, "Other-Service"), std::nullopt);
    EXPECT_EQ(s.session.read(EMAIL, CURRENT), PASSWORD);
    // One read for each service, plus one for the forgotten service, which has no fallback. The
    // last read of the current service came from the cache, which forget() left alone.
    EXPECT_EQ(s.store->reads.size(), 3u);
}

TEST(KeychainPresence, AsksTheStoreEveryTimeAndFallsBackToTheFormerService) {
    struct Case {
        const char* name;
        // Keys planted in the store. The "none" case plants another address, so a check that
        // looked at the service alone would fail.
        std::vector<FakeSecretStore::Key> items;
        std::string service;
        bool has;
        std::vector<FakeSecretStore::Key> checked;
    };
    const Case cases[] = {
        {"current", {{CURRENT, EMAIL}}, CURRENT, true, {{CURRENT, EMAIL}}},
        {"former only", {{LEGACY, EMAIL}}, CURRENT, true, {{CURRENT, EMAIL}, {LEGACY, EMAIL}}},
        {"none", {{CURRENT, "x@example.com"}}, CURRENT, false, {{CURRENT, EMAIL}, {LEGACY, EMAIL}}},
        {"another service has no fallback",
         {{LEGACY, EMAIL}},
         "Other-Service",
         false,
         {{"Other-Service", EMAIL}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh session for each case, so presenceChecks holds this case's questions and no
        // others.
        Session s;
        for (const auto& [service, account] : c.items) {
            s.store->put(service, account, PASSWORD);
        }
        EXPECT_EQ(s.session.hasPassword(EMAIL, c.service), c.has);
        // The search stops at the first hit: an item under the current service costs one check,
        // while one under the former service, or none at all, costs two.
        EXPECT_EQ(s.store->presenceChecks, c.checked);
        EXPECT_TRUE(s.store->reads.empty());  // never the secret itself
    }

    // Not from the cache: a password read earlier and deleted since is gone.
    Session s;
    s.store->put(CURRENT, EMAIL, PASSWORD);
    EXPECT_EQ(s.session.read(EMAIL, CURRENT), PASSWORD);
    s.store->items.clear();
    EXPECT_FALSE(s.session.hasPassword(EMAIL, CURRENT));
}

// These functions share one installed store across the process. The test ends by installing
// nullptr, so its fake is not left behind for later tests.
TEST(KeychainNamespace, GoesThroughTheInstalledStoreWithTheCurrentServiceByDefault) {
    auto store = std::make_shared<FakeSecretStore>();
    store->put(CURRENT, EMAIL, PASSWORD);
    Keychain::installStore(store);
    EXPECT_TRUE(Keychain::hasPassword(EMAIL));
    EXPECT_EQ(Keychain::read(EMAIL), PASSWORD);
    EXPECT_TRUE(Keychain::save(EMAIL, "changed"));
    EXPECT_EQ((store->items[{CURRENT, EMAIL}]), KeychainLookup::found("changed"));

    // A new store starts with an empty cache.
    auto next = std::make_shared<FakeSecretStore>();
    Keychain::installStore(next);
    EXPECT_EQ(Keychain::read(EMAIL), std::nullopt);
    // Current and former service were both asked, so "changed", cached while the first store was
    // installed, was not carried over.
    EXPECT_EQ(next->reads.size(), 2u);
    next->items[{CURRENT, EMAIL}] = KeychainLookup::found("later");
    // What is cached here is an absence and not a refusal; the retry drops that as well, which is
    // why "later" is seen.
    Keychain::retryDeniedRead(EMAIL);
    EXPECT_EQ(Keychain::read(EMAIL), "later");
    Keychain::forget();
    EXPECT_EQ(next->deletedServices, (std::vector<std::string>{CURRENT, LEGACY}));

    // Before a store is installed nothing is stored and nothing can be.
    Keychain::installStore(nullptr);
    EXPECT_FALSE(Keychain::save(EMAIL, PASSWORD));
    EXPECT_EQ(Keychain::read(EMAIL), std::nullopt);
    EXPECT_FALSE(Keychain::hasPassword(EMAIL));
}

TEST(KeychainSecrecy, ThePasswordIsInNoLineOrMessage) {
    // Every line the session writes, as the page message that would carry it.
    std::vector<LogLine> lines;
    // Runs parallel to lines: entry i is line i as it would be sent. Both vectors are declared
    // before the session because its sink holds references to them.
    std::vector<std::string> messages;
    Session s;
    s.session.setLogSink([&](const LogLine& line) {
        lines.push_back(line);
        messages.push_back(PrettyJSON::render(
            JSONValue(PageMessage::log(line.text, line.kind, "1:00:00 PM").wire)));
    });

    // The password goes through every road: saved, failed to save, read, read from the
    // former service, refused, forgotten and retried.
    EXPECT_TRUE(s.session.save(EMAIL, PASSWORD, CURRENT));
    s.store->writesSucceed = false;
    EXPECT_FALSE(s.session.save(EMAIL, PASSWORD, CURRENT));
    // The password is passed as the address too, so a line that quoted the address would give it
    // away.
    EXPECT_FALSE(s.session.save(PASSWORD, PASSWORD, CURRENT));
    s.store->put(LEGACY, "legacy@example.com", PASSWORD);
    EXPECT_EQ(s.session.read("legacy@example.com", CURRENT), PASSWORD);
    s.store->items[{CURRENT, "denied@example.com"}] = KeychainLookup::unavailable();
    // A refusal is read once before the retry and once after it, so both attempts pass through the
    // sink.
    EXPECT_EQ(s.session.read("denied@example.com", CURRENT), std::nullopt);
    s.session.retryDeniedRead("denied@example.com");
    EXPECT_EQ(s.session.read("denied@example.com", CURRENT), std::nullopt);
    EXPECT_TRUE(s.session.hasPassword(EMAIL, CURRENT));
    s.session.forget(CURRENT);
    EXPECT_EQ(s.session.read(EMAIL, CURRENT), std::nullopt);

    // The failures did write lines, so the check below looks at something.
    ASSERT_GE(lines.size(), 3u);
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i].text);
        EXPECT_EQ(lines[i].kind, LogKind::diagnostic);
        EXPECT_EQ(lines[i].text.find(PASSWORD), std::string::npos);
        EXPECT_EQ(messages[i].find(PASSWORD), std::string::npos);
        // Nor the address, which the lines have no need of.
        EXPECT_EQ(lines[i].text.find(EMAIL), std::string::npos);
    }
}

}  // namespace
}  // namespace tarnbell
