#pragma once

#include <QSignalSpy>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <memory>

#include "shell/window/redesign_model.h"
#include "tests/shell/window/fixed_measure.h"

namespace tarnbell::testing {

// A window model on a clock the test sets, with every change it announces recorded.
class RedesignModelFixture : public ::testing::Test {
  protected:
    double now = 1800000000;
    RedesignModel model{[this] { return now; }, QTimeZone("America/Los_Angeles"),
                        std::make_shared<FixedMeasure>(1)};
    QSignalSpy spy{&model, &RedesignModel::changed};

    // How many times `field` was announced as changed.
    int notifications(RedesignModel::Field field) {
        int count = 0;
        for (const auto& args : spy) {
            count += args.at(0).value<RedesignModel::Field>() == field;
        }
        return count;
    }
};

}  // namespace tarnbell::testing
