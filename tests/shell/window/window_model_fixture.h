#pragma once

#include <QSignalSpy>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "shell/window/window_model.h"
#include "tests/shell/window/fixed_measure.h"

namespace tarnbell::testing {

// A window model on a clock the test sets, with every change it announces recorded.
class WindowModelFixture : public ::testing::Test {
  protected:
    WindowModelFixture() {
        const QMetaObject& meta = WindowModel::staticMetaObject;
        for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
            if (meta.method(i).methodType() == QMetaMethod::Signal) {
                spies.emplace(i, std::make_unique<QSignalSpy>(&model, meta.method(i)));
            }
        }
    }

    // How many times `signal` was emitted.
    int notifications(void (WindowModel::*signal)()) {
        return spies.at(QMetaMethod::fromSignal(signal).methodIndex())->count();
    }
    // How many announcements were made, of any concern.
    int allNotifications() const {
        int count = 0;
        for (const auto& [index, spy] : spies) {
            count += static_cast<int>(spy->count());
        }
        return count;
    }
    // The signals emitted since the last forgetting, each with how often.
    std::map<std::string, int> heard() const {
        std::map<std::string, int> names;
        for (const auto& [index, spy] : spies) {
            if (spy->count() > 0) {
                names.emplace(WindowModel::staticMetaObject.method(index).name().toStdString(),
                              static_cast<int>(spy->count()));
            }
        }
        return names;
    }
    void forgetNotifications() {
        for (auto& [index, spy] : spies) {
            spy->clear();
        }
    }

    double now = 1800000000;
    WindowModel model{[this] { return now; }, QTimeZone("America/Los_Angeles"),
                      std::make_shared<FixedMeasure>(1)};
    std::map<int, std::unique_ptr<QSignalSpy>> spies;
};

}  // namespace tarnbell::testing
