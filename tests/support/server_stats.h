#pragma once

#include "support/test_server.h"

#include <cstdint>
#include <string>

// A shell word that stands for `text` as it is.
std::string ShellQuote(const std::string& text);

// One counter of the file server's /_stats for a served path ("count",
// "get", "head", "bytes", "peak"); 0 when the path was never asked for.
uint64_t ServedCounter(const TestServer& server, const std::string& path, const std::string& name);
