#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "servers/OperatorSimProcess.h"

namespace ktv::test {

// A test suite whose tests share one operator-sim: starting one makes two RSA keys, too slow
// to repeat for every test. A test that changes the sim's mode sets it back in its SetUp.
class OperatorSimSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { sim = std::make_unique<OperatorSimProcess>(); }
    static void TearDownTestSuite() { sim.reset(); }
    static inline std::unique_ptr<OperatorSimProcess> sim;
};

}  // namespace ktv::test
