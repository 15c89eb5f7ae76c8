#pragma once

// Process-wide set-up for tests that use libcurl and wx base classes (threads,
// events, strings) without an application: libcurl's global state and a
// console wx initialisation (wxTheApp is then a console application object
// whose ProcessPendingEvents dispatches queued events).
//
//   const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new CurlWxEnvironment);

#include <gtest/gtest.h>

#include <memory>

class wxInitializer;

class CurlWxEnvironment : public ::testing::Environment {
public:
    CurlWxEnvironment();
    ~CurlWxEnvironment() override;
    void SetUp() override;
    void TearDown() override;

private:
    std::unique_ptr<wxInitializer> init;
};
