#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarnbell {

// The process's real-money latch: once locked at launch it stays locked with its first reason.
struct MoneyLockoutState {
    bool locked = false;
    std::string reason;
};

// Why this launch must not spend real money, or none: "TARNBELL_NO_REAL_MONEY=<value>" when that
// variable is set to anything but "" or "0"; otherwise "started with <first flag>" (with
// " (+N more flags)" for more), where the flags are the arguments beginning with "--" other than
// "--appdir".
std::optional<std::string> realMoneyLockoutReason(
    const std::vector<std::string>& arguments,
    const std::map<std::string, std::string>& environment);

// Latches the reason the process's own command line and environment give; nothing without one.
void applyRealMoneyLockoutForThisProcess();
// Latches the reason unless the latch is already locked.
void lockOutRealMoney(const std::string& reason);

bool realMoneyIsLockedOut();
std::string moneyLatchReason();

// This process's command line (program path first) and environment, as the latch reads them.
std::vector<std::string> processArguments();
std::map<std::string, std::string> processEnvironment();

}  // namespace tarnbell
