#pragma once

#include <map>
#include <string>

// Everything under root: a file as its bytes, a folder as "dir", a link as
// "link:" and its target (never followed).
using Files = std::map<std::string, std::string>;
Files Tree(const std::string& root);
