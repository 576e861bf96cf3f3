/*
 * Keeps a process-wide latch that records whether real money is locked out, and why. At launch,
 * applyRealMoneyLockoutForThisProcess reads the command line and environment, has
 * realMoneyLockoutReason judge them, and latches any reason found. Until that call or
 * lockOutRealMoney has run, the latch reads as open, so it has to come before anything that asks.
 * Nothing here unlocks it again.
 */
#include "core/openings/real_money_latch.h"

#include <fstream>
#include <iterator>

#include "core/base/locks.h"

extern char** environ;

namespace tarnbell {

namespace {

// Built on first use, so the latch also works when called during the static initialization of
// another source file.
Locked<MoneyLockoutState>& latchBox() {
    static Locked<MoneyLockoutState> box;
    return box;
}

}  // namespace

std::optional<std::string> realMoneyLockoutReason(
    const std::vector<std::string>& arguments,
    const std::map<std::string, std::string>& environment) {
    const auto variable = environment.find("TARNBELL_NO_REAL_MONEY");
    // The environment variable outranks the flags. Any value other than "" and "0" locks, so
    // "false" does too.
    if (variable != environment.end() && !variable->second.empty() && variable->second != "0") {
        return "TARNBELL_NO_REAL_MONEY=" + variable->second;
    }
    std::vector<const std::string*> flags;
    for (const std::string& argument : arguments) {
        // The match on "--appdir" is exact, so "--appdir=/x" counts as a flag.
        if (argument.starts_with("--") && argument != "--appdir") {
            flags.push_back(&argument);
        }
    }
    if (flags.empty()) {
        return std::nullopt;
    }
    std::string reason = "started with " + *flags.front();
    if (flags.size() > 1) {
        // The first flag is named and the rest counted: "--a", "--appdir", "--b" gives "started
        // with --a (+1 more flags)".
        reason += " (+" + std::to_string(flags.size() - 1) + " more flags)";
    }
    return reason;
}

void applyRealMoneyLockoutForThisProcess() {
    if (auto reason = realMoneyLockoutReason(processArguments(), processEnvironment())) {
        lockOutRealMoney(*reason);
    }
}

void lockOutRealMoney(const std::string& reason) {
    latchBox().with([&reason](MoneyLockoutState& state) {
        // A later reason is ignored, so the reported one stays the first.
        if (!state.locked) {
            state.locked = true;
            state.reason = reason;
        }
        return 0;
    });
}

bool realMoneyIsLockedOut() {
    return latchBox().get().locked;
}

std::string moneyLatchReason() {
    return latchBox().get().reason;
}

std::vector<std::string> processArguments() {
    // The kernel's copy of the command line: arguments separated by NUL bytes.
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    std::string::size_type start = 0;
    while (start < bytes.size()) {
        // A NUL ends each argument, so the last one adds no empty entry, while an empty argument
        // in the middle is kept.
        std::string::size_type end = bytes.find('\0', start);
        if (end == std::string::npos) {
            end = bytes.size();
        }
        arguments.emplace_back(bytes, start, end - start);
        start = end + 1;
    }
    return arguments;
}

std::map<std::string, std::string> processEnvironment() {
    std::map<std::string, std::string> environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const std::string::size_type equals = text.find('=');
        // Entries without a name are skipped. The split is at the first "=", so "A=b=c" gives A
        // the value "b=c".
        if (equals == std::string::npos || equals == 0) {
            continue;
        }
        // The first definition wins, as getenv() would find it.
        environment.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return environment;
}

}  // namespace tarnbell
