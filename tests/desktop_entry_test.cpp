#include "platform/desktop_entry.h"
#include "support/temp_dir.h"

#include <glib.h>
#include "support/wx_environment.h"

#include <gtest/gtest.h>
#include <wx/init.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new WxBaseEnvironment);

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* variable, const std::string& value) : name(variable) {
        const char* old = std::getenv(name);
        had = old != nullptr;
        if (had) previous = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had) ::setenv(name, previous.c_str(), 1);
        else ::unsetenv(name);
    }

private:
    const char* name;
    bool had = false;
    std::string previous;
};

// Arguments that would break out of a naive Exec line in every way the
// format allows: separators, quotes, shell and field-code characters,
// escapes and line breaks.
const std::vector<std::string> kNastyArgs = {
    "plain", "two words", "quote\"inside", "back`tick`", "$HOME", "back\\slash", "100%", "%f", "%%u",
    "line\nbreak", "tab\there", ";rm -rf x", "\\\\double", "'single'", "", "ünïcödé",
};

std::vector<wxString> ToWx(const std::vector<std::string>& args) {
    std::vector<wxString> out;
    for (const std::string& a : args) out.push_back(wxString::FromUTF8(a));
    return out;
}

std::string ReadWhole(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return {};
    std::string bytes;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    std::fclose(f);
    return bytes;
}

TEST(DesktopEntry, QuotesEveryArgument) {
    struct Case {
        const char* name;
        const char* in;
        const char* quoted;
    } cases[] = {
        {"plain", "a", "\"a\""},
        {"empty", "", "\"\""},
        {"blank", "a b", "\"a b\""},
        {"double quote", "a\"b", "\"a\\\"b\""},
        {"backtick", "`x`", "\"\\`x\\`\""},
        {"dollar", "$X", "\"\\$X\""},
        {"backslash", "a\\b", "\"a\\\\b\""},
        {"percent", "50%", "\"50%%\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DesktopEntry::QuoteArgument(c.in), wxString(c.quoted));
    }
    // The string-value escaping comes on top: one literal backslash in an
    // argument is four in the file.
    EXPECT_EQ(DesktopEntry::ExecValue("/p", {"a\\b"}), wxString("\"/p\" \"a\\\\\\\\b\""));
    EXPECT_EQ(DesktopEntry::EscapeValue("a\nb\tc\rd\\"), wxString("a\\nb\\tc\\rd\\\\"));
}

TEST(DesktopEntry, FileNameStaysInsideTheFolder) {
    EXPECT_EQ(DesktopEntry::FileName("Resume Tolvo"), wxString("Resume Tolvo.desktop"));
    EXPECT_EQ(DesktopEntry::FileName("../x/y"), wxString(".._x_y.desktop"));
    EXPECT_EQ(DesktopEntry::FileName(""), wxString("_.desktop"));
}

// Read the way desktops read launchers (the key-file string rules, the
// field codes, then the argument quoting), the Exec line gives back exactly
// the program and the arguments it was written with.
TEST(DesktopEntry, ExecLineReadsBackTheArgumentsExactly) {
    TempDir dir;
    const std::string program = "/opt/my games/brambleton";
    const std::string path = dir.File("Resume Me.desktop");
    ASSERT_EQ(DesktopEntry::Write(wxString::FromUTF8(path), "Resume \"Me\"\n2", wxString::FromUTF8(program),
                                  ToWx(kNastyArgs)),
              0);

    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);

    GKeyFile* file = g_key_file_new();
    GError* error = nullptr;
    ASSERT_TRUE(g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, &error)) << ReadWhole(path);
    gchar* type = g_key_file_get_string(file, "Desktop Entry", "Type", nullptr);
    gchar* name = g_key_file_get_string(file, "Desktop Entry", "Name", nullptr);
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", &error);
    ASSERT_NE(exec, nullptr) << (error ? error->message : "");
    EXPECT_STREQ(type, "Application");
    EXPECT_STREQ(name, "Resume \"Me\"\n2");

    // Field codes: "%%" is a literal percent sign; no other code may remain.
    std::string expanded;
    for (const char* p = exec; *p; ++p) {
        if (*p == '%') {
            ASSERT_EQ(p[1], '%') << "field code in " << exec;
            ++p;
        }
        expanded += *p;
    }
    gint argc = 0;
    gchar** argv = nullptr;
    ASSERT_TRUE(g_shell_parse_argv(expanded.c_str(), &argc, &argv, &error)) << exec;
    std::vector<std::string> got(argv, argv + argc);
    std::vector<std::string> expected = {program};
    expected.insert(expected.end(), kNastyArgs.begin(), kNastyArgs.end());
    EXPECT_EQ(got, expected);

    g_strfreev(argv);
    g_free(exec);
    g_free(name);
    g_free(type);
    g_key_file_free(file);
}

TEST(DesktopEntry, WriteReplacesAnExistingLauncherAndReportsFailures) {
    TempDir dir;
    const std::string path = dir.Write("x.desktop", "old content that is longer than the new one ......");
    ASSERT_EQ(DesktopEntry::Write(wxString::FromUTF8(path), "X", "/bin/true", {}), 0);
    const std::string text = ReadWhole(path);
    EXPECT_EQ(text, "[Desktop Entry]\nType=Application\nName=X\nExec=\"/bin/true\"\nTerminal=false\n");

    // A folder that does not exist: the error number comes back, no file.
    EXPECT_NE(DesktopEntry::Write(wxString::FromUTF8(dir.File("missing/x.desktop")), "X", "/bin/true", {}), 0);
}

TEST(DesktopEntry, DesktopFolderFollowsTheUserDirs) {
    TempDir dir;
    ScopedEnv home("HOME", dir.Path());
    ScopedEnv config("XDG_CONFIG_HOME", dir.File("cfg"));
    // Without user-dirs.dirs: ~/Desktop.
    EXPECT_EQ(DesktopEntry::DesktopFolder(), wxString::FromUTF8(dir.File("Desktop")));

    dir.Write("cfg/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    const wxString folder = DesktopEntry::DesktopFolder();
    EXPECT_EQ(folder, wxString::FromUTF8(dir.File("Schreibtisch")));
    EXPECT_EQ(DesktopEntry::MakeFolder(folder), 0);
    struct stat info {};
    EXPECT_EQ(::stat(dir.File("Schreibtisch").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
}

}  // namespace
