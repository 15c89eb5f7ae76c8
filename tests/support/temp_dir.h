#pragma once

// A fresh temporary folder ($TMPDIR or /tmp, "brambleton-XXXXXX"), removed
// with everything in it when the object goes.
//
//   TempDir dir;
//   std::string p = dir.Write("a/b.bin", bytes);   // creates a/, returns the path
//   std::string q = dir.File("c.bin");             // path only

#include <string>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path; }
    // Path + "/" + name.
    std::string File(const std::string& name) const;
    // Writes content to name (parent folders created); returns its path.
    std::string Write(const std::string& name, const std::string& content) const;
    // The content of name; empty when it cannot be read.
    std::string Read(const std::string& name) const;

private:
    std::string path;
};
