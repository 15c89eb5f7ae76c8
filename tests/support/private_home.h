#pragma once

// A home folder of the test binary's own, set before anything reads it.
// GLib reads HOME and the XDG variables once per process (the desktop and
// data folders come from it), so a test cannot point them elsewhere between
// cases. Register it at namespace scope before the toolkit's environment:
//   static auto* const kHome = ::testing::AddGlobalTestEnvironment(new PrivateHomeEnvironment);
// Sets HOME to a fresh temporary folder and clears XDG_CONFIG_HOME and
// XDG_DATA_HOME, so both follow it; the folder goes with the environment.

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

class PrivateHomeEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;
    // The home folder; empty before SetUp.
    static std::string Path();
    // Removes name (a file or a folder tree) from the home folder.
    static void Remove(const std::string& name);
};
