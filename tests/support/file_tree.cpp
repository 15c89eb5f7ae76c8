/*
 * Walks a folder recursively into a sorted map from relative path to content, so two trees can be
 * compared as plain values.
 */
#include "support/file_tree.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

Files Tree(const std::string& root) {
    Files found;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = it->path().lexically_relative(root).string();
        // Asked first, because is_directory() follows links and would report a link to a folder as
        // "dir".
        if (it->is_symlink()) {
            found[relative] = "link:" + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            found[relative] = "dir";
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            found[relative] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    return found;
}
