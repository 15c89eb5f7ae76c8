/*
 * Starts real shell scripts through ProgramLauncher and FolderOpener and judges them by the files
 * they leave behind. The started programs run on their own, so a script writes its result under a
 * temporary name and renames it, while the test polls for the final name. Where the desktop opener
 * is involved, a fake xdg-open is put first in PATH and reports the arguments it was given. File
 * names hold spaces and shell characters on purpose: they must arrive unchanged, without a shell
 * reading them.
 */
#include "platform/folder_opener.h"
#include "platform/program_launcher.h"
#include "support/temp_dir.h"

#include "support/wx_environment.h"

#include <gtest/gtest.h>
#include <wx/init.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new WxBaseEnvironment);

// Puts a folder in front of PATH for one scope.
class ScopedPath {
public:
    // The old value stays behind the new folder, so the scripts still find commands such as mv.
    // PATH belongs to the whole process and is inherited by the programs it starts.
    explicit ScopedPath(const std::string& folder) {
        const char* old = std::getenv("PATH");
        previous = old ? old : "";
        ::setenv("PATH", (folder + ":" + previous).c_str(), 1);
    }
    ~ScopedPath() { ::setenv("PATH", previous.c_str(), 1); }

private:
    std::string previous;
};

// Started programs run detached: wait for the file they leave.
std::string WaitForFile(const TempDir& dir, const std::string& name) {
    // Up to 500 tries 10 ms apart, so about five seconds before giving up with an empty string. An
    // empty file counts as not ready yet.
    for (int i = 0; i < 500; ++i) {
        std::ifstream in(dir.File(name), std::ios::binary);
        if (in) {
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (!text.empty()) return text;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    // Drops the file type and keeps the permission bits along with set-user-ID, set-group-ID and
    // sticky.
    return info.st_mode & 07777;
}

// A script without its execute bit, whose name a shell would split into two
// commands: it runs itself, in its own folder, and nothing else runs.
TEST(ProgramLauncher, StartsAScriptDirectlyInItsFolder) {
    TempDir dir;
    // The script writes its working folder, then its argument count without a line feed. The
    // marker path is relative, so it lands in the right place only if the working folder is the
    // script's own.
    const std::string script = dir.Write("game dir/setup; touch injected.sh",
                                         "#!/bin/sh\n"
                                         "pwd > \"$0.tmp\" && printf '%s' \"$#\" >> \"$0.tmp\"\n"
                                         "mv \"$0.tmp\" ../marker\n");
    ASSERT_EQ(::chmod(script.c_str(), 0644), 0);

    ASSERT_TRUE(ProgramLauncher::IsProgram(wxString::FromUTF8(script)));
    EXPECT_TRUE(ProgramLauncher::Start(wxString::FromUTF8(script), wxString::FromUTF8(dir.File("game dir"))));

    EXPECT_EQ(WaitForFile(dir, "marker"), dir.File("game dir") + "\n0");
    // 0644 plus the owner's execute bit 0100 gives 0744: Start adds that bit alone, not those of
    // group and others.
    EXPECT_EQ(ModeOf(script), 0744u);
    EXPECT_NE(::access(dir.File("game dir/injected.sh").c_str(), F_OK), 0);
    EXPECT_NE(::access(dir.File("injected.sh").c_str(), F_OK), 0);
}

// Descriptors this process holds open (without close-on-exec) do not reach
// the started program.
TEST(ProgramLauncher, StartedProgramsInheritNoDescriptors) {
    TempDir dir;
    const std::string kept = dir.Write("kept open", "x");
    // Opened without O_CLOEXEC, and dup2 does not set that flag on its copy either, so both
    // descriptors would survive a plain exec.
    const int fd = ::open(kept.c_str(), O_RDONLY);
    ASSERT_GE(fd, 3);
    const int low = ::dup2(fd, 7);  // one below the shell's own (10 and up)
    ASSERT_EQ(low, 7);
    // $$ is the script's own process, so the list shows the descriptors of the script and not
    // those of ls.
    const std::string script = dir.Write("list.sh",
                                         "#!/bin/sh\n"
                                         "ls /proc/$$/fd > \"$0.list\"\n"
                                         "mv \"$0.list\" \"$0.fds\"\n");
    EXPECT_TRUE(ProgramLauncher::Start(wxString::FromUTF8(script), wxString::FromUTF8(dir.Path())));
    const std::string listed = WaitForFile(dir, "list.sh.fds");
    ::close(fd);
    ::close(low);
    // Without this check an empty list would pass the two counts below.
    ASSERT_FALSE(listed.empty());
    std::istringstream lines(listed);
    std::string line;
    std::vector<int> open;
    while (std::getline(lines, line)) open.push_back(std::stoi(line));
    EXPECT_EQ(std::count(open.begin(), open.end(), fd), 0) << listed;
    EXPECT_EQ(std::count(open.begin(), open.end(), low), 0) << listed;
}

TEST(ProgramLauncher, TellsProgramsFromDocuments) {
    TempDir dir;
    // The ELF marker is split into two literals because the E would otherwise be read as part of
    // the hex escape.
    struct Case {
        const char* name;
        std::string content;
        bool program;
    } cases[] = {
        {"elf", std::string("\x7f" "ELF\x02\x01\x01", 7), true},
        {"script", "#!/usr/bin/env python3\n", true},
        {"hash only", "#", false},
        {"text", "hello", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ProgramLauncher::IsProgram(wxString::FromUTF8(dir.Write(c.name, c.content))), c.program);
    }
    EXPECT_FALSE(ProgramLauncher::IsProgram(wxString::FromUTF8(dir.File("missing"))));
    EXPECT_TRUE(ProgramLauncher::IsProgram("/bin/true"));
}

// Documents go to the desktop's opener (here a stand-in first in PATH),
// which gets the path as one argument and the document's folder.
TEST(ProgramLauncher, OpensDocumentsWithTheDesktopOpener) {
    TempDir dir;
    const std::string opener = dir.Write("bin/xdg-open",
                                         "#!/bin/sh\n"
                                         "{ pwd; printf '%s|%s' \"$#\" \"$1\"; } > \"" + dir.File("opened.tmp") + "\"\n"
                                         "mv \"" + dir.File("opened.tmp") + "\" \"" + dir.File("opened") + "\"\n");
    ASSERT_EQ(::chmod(opener.c_str(), 0755), 0);
    ScopedPath path(dir.File("bin"));

    // A shell would split this name at the space and expand $(x). One argument equal to the full
    // path shows that neither happened.
    const std::string document = dir.Write("docs/read me $(x).txt", "plain text");
    EXPECT_TRUE(ProgramLauncher::Start(wxString::FromUTF8(document), wxString::FromUTF8(dir.File("docs"))));
    EXPECT_EQ(WaitForFile(dir, "opened"), dir.File("docs") + "\n1|" + document);
    // Unlike a script, a document must not be given an execute bit.
    EXPECT_EQ(ModeOf(document) & 0111, 0u);
}

TEST(ProgramLauncher, FailsForMissingFilesAndFolders) {
    TempDir dir;
    // Both failures must show in the return value: first the file is missing, then the file exists
    // but its working folder does not.
    EXPECT_FALSE(ProgramLauncher::Start(wxString::FromUTF8(dir.File("nothing.sh")), wxString::FromUTF8(dir.Path())));
    const std::string script = dir.Write("ok.sh", "#!/bin/sh\n");
    EXPECT_FALSE(ProgramLauncher::Start(wxString::FromUTF8(script), wxString::FromUTF8(dir.File("no folder"))));
}

TEST(FolderOpener, HandsTheFolderToTheDesktopOpener) {
    TempDir dir;
    const std::string opener = dir.Write("bin/xdg-open",
                                         "#!/bin/sh\n"
                                         "printf '%s|%s' \"$#\" \"$1\" > \"" + dir.File("opened.tmp") + "\"\n"
                                         "mv \"" + dir.File("opened.tmp") + "\" \"" + dir.File("opened") + "\"\n");
    ASSERT_EQ(::chmod(opener.c_str(), 0755), 0);
    ScopedPath path(dir.File("bin"));
    // The space checks that the folder reaches the opener as a single argument.
    const std::string folder = dir.File("my downloads");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);

    EXPECT_TRUE(FolderOpener::Open(wxString::FromUTF8(folder)));
    EXPECT_EQ(WaitForFile(dir, "opened"), "1|" + folder);
}

}  // namespace
