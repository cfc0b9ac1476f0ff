// SPDX-License-Identifier: GPL-3.0-or-later
// The main of every widget test: a real application on the platform CTest selects (offscreen).
#include "widgets/DisplayEnd.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const kvel::FrameGuard frames;
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    kvel::settleDisplayConnection();
    return status;
}
