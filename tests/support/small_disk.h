#pragma once

// A small file system of its own (tmpfs, which needs root) at a path, for
// tests of a full disk; Mounted() is false without root, and such tests
// skip.

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

class SmallDisk {
public:
    SmallDisk(const std::string& where, const char* size) : path(where) {
        ::mkdir(path.c_str(), 0755);
        mounted = ::geteuid() == 0 && ::mount("tmpfs", path.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted) ::umount2(path.c_str(), MNT_DETACH);
        ::rmdir(path.c_str());
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool Mounted() const { return mounted; }
    const std::string& Path() const { return path; }

private:
    std::string path;
    bool mounted = false;
};
