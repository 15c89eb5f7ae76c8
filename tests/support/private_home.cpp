/*
 * Keeps one temporary folder in a file-wide pointer from SetUp to TearDown, so the static helpers
 * work without the environment object.
 */
#include "support/private_home.h"

#include <cstdlib>
#include <filesystem>

namespace {
std::unique_ptr<TempDir> gHome;
}  // namespace

void PrivateHomeEnvironment::SetUp() {
    gHome = std::make_unique<TempDir>();
    ::setenv("HOME", gHome->Path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
}

void PrivateHomeEnvironment::TearDown() { gHome.reset(); }

std::string PrivateHomeEnvironment::Path() { return gHome ? gHome->Path() : std::string(); }

void PrivateHomeEnvironment::Remove(const std::string& name) {
    // An empty name would make the path the home folder itself, and remove_all would take it
    // whole.
    if (!gHome || name.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(gHome->File(name), ignored);
}
