#pragma once

#include <gtest/gtest.h>

// Global test environments that bring the toolkit up once per test binary.
// Register one at namespace scope in a test file:
//   static auto* const kEnv = ::testing::AddGlobalTestEnvironment(new WxBaseEnvironment);
// WxGuiEnvironment needs a display (scripts/test provides Xvfb).

class WxBaseEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;
};

class WxGuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;
};
