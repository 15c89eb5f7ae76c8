#include "platform/desktop_entry.h"
#include "support/private_home.h"
#include "support/temp_dir.h"
#include "support/wx_environment.h"

#include <glib.h>

#include <gtest/gtest.h>
#include <wx/init.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// GLib takes the desktop folder from HOME once per process: a home of our own.
const auto* const kHome = ::testing::AddGlobalTestEnvironment(new PrivateHomeEnvironment);
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new WxBaseEnvironment);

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
              "");

    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);

    GKeyFile* file = g_key_file_new();
    GError* error = nullptr;
    ASSERT_TRUE(g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, &error)) << ReadWhole(path);
    gchar* type = g_key_file_get_string(file, "Desktop Entry", "Type", nullptr);
    gchar* name = g_key_file_get_string(file, "Desktop Entry", "Name", nullptr);
    gchar* icon = g_key_file_get_string(file, "Desktop Entry", "Icon", nullptr);
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", &error);
    ASSERT_NE(exec, nullptr) << (error ? error->message : "");
    EXPECT_STREQ(type, "Application");
    EXPECT_STREQ(name, "Resume \"Me\"\n2");
    EXPECT_STREQ(icon, "brambleton") << "the installed icon";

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
    g_free(icon);
    g_free(name);
    g_free(type);
    g_key_file_free(file);
}

TEST(DesktopEntry, WriteReplacesAnExistingLauncherAndReportsFailures) {
    TempDir dir;
    const std::string path = dir.Write("x.desktop", "old content that is longer than the new one ......");
    ::chmod(path.c_str(), 0600);
    const mode_t previous = ::umask(077);
    EXPECT_EQ(DesktopEntry::Write(wxString::FromUTF8(path), "X", "/bin/true", {}), "");
    ::umask(previous);
    EXPECT_EQ(ReadWhole(path),
              "[Desktop Entry]\nType=Application\nName=X\nExec=\"/bin/true\"\nIcon=brambleton\nTerminal=false\n");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u) << "whatever the umask";
    // Nothing is left beside it.
    int files = 0;
    for (GDir* folder = g_dir_open(dir.Path().c_str(), 0, nullptr); folder; folder = nullptr) {
        while (g_dir_read_name(folder)) ++files;
        g_dir_close(folder);
    }
    EXPECT_EQ(files, 1);

    // A folder that does not exist: a message naming the file, and no file.
    const std::string missing = dir.File("missing/x.desktop");
    const wxString failure = DesktopEntry::Write(wxString::FromUTF8(missing), "X", "/bin/true", {});
    EXPECT_NE(failure.find(wxString::FromUTF8(dir.File("missing/"))), wxNOT_FOUND) << failure;
    EXPECT_NE(::access(missing.c_str(), F_OK), 0);
}

TEST(DesktopEntry, DesktopFolderFollowsTheUserDirs) {
    const std::string home = PrivateHomeEnvironment::Path();
    // Without user-dirs.dirs: ~/Desktop.
    EXPECT_EQ(DesktopEntry::DesktopFolder(), wxString::FromUTF8(home + "/Desktop"));

    const std::string dirs = home + "/.config/user-dirs.dirs";
    ASSERT_EQ(g_mkdir_with_parents((home + "/.config").c_str(), 0755), 0);
    ASSERT_TRUE(g_file_set_contents(dirs.c_str(), "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", -1, nullptr));
    // GLib reads the file once per process; a program is told to read it
    // again when the session changes it.
    g_reload_user_special_dirs_cache();
    const wxString folder = DesktopEntry::DesktopFolder();
    EXPECT_EQ(folder, wxString::FromUTF8(home + "/Schreibtisch"));
    EXPECT_EQ(DesktopEntry::MakeFolder(folder), 0);
    struct stat info {};
    EXPECT_EQ(::stat((home + "/Schreibtisch").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
}

}  // namespace
