#pragma once

// A file's bytes against the expected ones, by size and SHA-256 digest; a
// failure tells both sizes, both digests and the first byte where they part,
// never the bytes themselves (a zip volume would flood the log).
//
//   EXPECT_TRUE(SameFile(dir.Read("a.bin"), served));

#include <gtest/gtest.h>

#include <string>

::testing::AssertionResult SameFile(const std::string& got, const std::string& want);
