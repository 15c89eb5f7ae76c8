#pragma once

#include "config/release_check.h"

#include <stdexcept>
#include <string>

// Start-up refused signed documents that verified but may not be used
// (ReleaseCheck); what() is the log's text.
class ReleaseRefused : public std::runtime_error {
public:
    ReleaseRefused(const std::string& what, ReleaseCheck::Verdict verdict_)
        : std::runtime_error(what), verdict(std::move(verdict_)) {}
    const ReleaseCheck::Verdict& GetVerdict() const { return verdict; }

private:
    ReleaseCheck::Verdict verdict;
};
