/*
 * Fetches the server's statistics with the curl program into a temporary file and finds one number
 * in the JSON by text search.
 */
#include "support/server_stats.h"

#include "support/temp_dir.h"

#include <cstdlib>

std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    // A quote closes the word, adds an escaped quote and reopens it: a'b becomes 'a'\''b'.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

uint64_t ServedCounter(const TestServer& server, const std::string& path, const std::string& name) {
    TempDir scratch;
    const std::string file = scratch.Path() + "/stats.json";
    const std::string command = "curl -s -o " + ShellQuote(file) + " " + ShellQuote(server.Url("_stats"));
    if (std::system(command.c_str()) != 0) return 0;
    const std::string all = scratch.Read("stats.json");
    const size_t entry = all.find("\"" + path + "\": {");
    if (entry == std::string::npos) return 0;
    const size_t at = all.find("\"" + name + "\": ", entry);
    // The 4 covers the name's two quotes, the colon and the space.
    return at == std::string::npos ? 0 : std::stoull(all.substr(at + name.size() + 4));
}
