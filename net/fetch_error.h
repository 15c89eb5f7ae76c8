#pragma once

#include <stdexcept>
#include <string>

// A document that could not be fetched, with the reason in a few plain
// English words for the person ("the connection was refused", "HTTP status
// 404", "the signature did not verify"); what() keeps the technical text
// for the log.
class FetchError : public std::runtime_error {
public:
    FetchError(const std::string& what, std::string reason_) : std::runtime_error(what), reason(std::move(reason_)) {}
    const std::string& Reason() const { return reason; }

private:
    std::string reason;
};
