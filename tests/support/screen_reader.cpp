#include "support/screen_reader.h"

#include <signal.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteAll(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

bool Found(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

template <typename Done>
bool WaitUntil(Done done, int timeoutMillis) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMillis);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

}  // namespace

ScreenReader::ScreenReader(const std::string& folder_) : folder(folder_) { Start(); }

ScreenReader::~ScreenReader() {
    reader.reset();
    speech.reset();
    // The launcher leads its own group: its bus daemon goes with it.
    if (accessibilityBus && accessibilityBus->Pid() > 0) ::kill(-accessibilityBus->Pid(), SIGKILL);
    accessibilityBus.reset();
    bus.reset();
    display.reset();
    for (auto it = savedEnv.rbegin(); it != savedEnv.rend(); ++it) {
        if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else ::unsetenv(it->first.c_str());
    }
}

void ScreenReader::SetEnv(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    savedEnv.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name, value.c_str(), 1);
}

void ScreenReader::Start() {
    for (const char* program : {"orca", "speech-dispatcher", "Xvfb", "dbus-daemon"}) {
        if (!Found(program)) {
            why = std::string(program) + " is not installed (scripts/deps installs it)";
            return;
        }
    }
    const std::string home = folder + "/home";
    const std::string runtime = folder + "/runtime";
    const std::string speechConfig = folder + "/speechd";
    for (const std::string& dir : {home, runtime, speechConfig, speechConfig + "/modules"}) ::mkdir(dir.c_str(), 0700);

    // A display of its own: the server picks a free number and writes it.
    const std::string number = folder + "/display";
    display = std::make_unique<AppProcess>(
        "/bin/sh", std::vector<std::string>{"-c", "exec Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>'" +
                                                      number + "' 2>'" + folder + "/xvfb.log'"},
        std::map<std::string, std::string>{});
    if (!WaitUntil([&] { return ReadAll(number).find('\n') != std::string::npos; }, 30000)) {
        why = "Xvfb did not start: " + ReadAll(folder + "/xvfb.log");
        return;
    }
    std::string displayNumber = ReadAll(number);
    displayNumber.pop_back();
    SetEnv("DISPLAY", ":" + displayNumber);
    // Its own session bus, on which the accessibility bus starts when asked.
    bus = std::make_unique<PrivateBus>();
    if (bus->Address().empty()) {
        why = "dbus-daemon did not start";
        return;
    }
    SetEnv("DBUS_SESSION_BUS_ADDRESS", bus->Address());
    // The test bus starts no services by name: the accessibility bus is
    // started here, and starts its registry itself.
    const std::string launcher = "/usr/libexec/at-spi-bus-launcher";
    if (::access(launcher.c_str(), X_OK) != 0) {
        why = launcher + " is not installed (scripts/deps installs at-spi2-core)";
        return;
    }
    // In a session of its own, so that its bus daemon ends with it; its
    // output goes to a file, so that nothing it leaves holds the test
    // runner's pipe open.
    accessibilityBus = std::make_unique<AppProcess>(
        "/bin/sh",
        std::vector<std::string>{"-c", "exec setsid " + launcher + " --launch-immediately >'" + folder +
                                           "/accessibility-bus.log' 2>&1"},
        std::map<std::string, std::string>{});

    // The speech server with one output module that writes instead of
    // speaking: nothing reaches a sound card.
    const std::string socket = runtime + "/speechd.sock";
    WriteAll(speechConfig + "/modules/silent.conf",
             "GenericExecuteSynth \"printf '%s\\\\n' \\'$DATA\\' >> " + folder + "/speech-output.txt\"\n"
             "AddVoice \"en\" \"MALE1\" \"en\"\nGenericLanguage \"en\" \"en\"\n");
    WriteAll(speechConfig + "/speechd.conf", "LogLevel 3\nLogDir \"" + speechConfig +
                                                 "\"\nAudioOutputMethod \"libao\"\nAddModule \"silent\" \"sd_generic\" \"silent.conf\"\n"
                                                 "DefaultModule silent\n");
    speech = std::make_unique<AppProcess>("/usr/bin/speech-dispatcher",
                                          std::vector<std::string>{"-s", "-t", "0", "-C", speechConfig, "-S", socket},
                                          std::map<std::string, std::string>{{"HOME", home}});
    if (!WaitUntil([&] { return ::access(socket.c_str(), F_OK) == 0 || !speech->Running(); }, 30000) ||
        !speech->Running()) {
        why = "speech-dispatcher did not start: " + ReadAll(speechConfig + "/speech-dispatcher.log");
        return;
    }
    SetEnv("SPEECHD_ADDRESS", "unix_socket:" + socket);

    // Its debug log line by line: what it said is read from there, and the
    // block-buffered file it opens holds a spoken line back until more
    // output fills the block (in a quiet moment, such as a pause, for as
    // long as nothing else happens).
    const std::string site = folder + "/python";
    ::mkdir(site.c_str(), 0755);
    WriteAll(site + "/sitecustomize.py",
             "import builtins\n"
             "_open = builtins.open\n"
             "def _open_debug_log(file, mode='r', buffering=-1, *args, **kwargs):\n"
             "    if isinstance(file, str) and file.endswith('orca-debug.log') and 'w' in mode:\n"
             "        buffering = 1\n"
             "    return _open(file, mode, buffering, *args, **kwargs)\n"
             "builtins.open = _open_debug_log\n");
    // The screen reader with a home of its own (no settings of the machine's
    // user) and settings kept in memory.
    const std::map<std::string, std::string> env{{"PYTHONPATH", site},
                                                 {"HOME", home},
                                                 {"XDG_CONFIG_HOME", home + "/.config"},
                                                 {"XDG_DATA_HOME", home + "/.local/share"},
                                                 {"XDG_CACHE_HOME", home + "/.cache"},
                                                 {"XDG_RUNTIME_DIR", runtime},
                                                 {"GSETTINGS_BACKEND", "memory"},
                                                 {"NO_AT_BRIDGE", ""},
                                                 {"LANG", "en_US.UTF-8"},
                                                 {"LC_ALL", ""}};
    reader = std::make_unique<AppProcess>(
        "/bin/sh",
        std::vector<std::string>{"-c", "exec orca --replace --debug-file='" + folder + "/orca-debug.log' >'" +
                                           folder + "/orca.out' 2>&1"},
        env);
    // Its first words tell that it listens.
    if (!WaitForSpoken(std::regex("Screen reader on\\."), 0, 60000)) {
        why = "orca did not start: " + ReadAll(folder + "/orca.out");
        return;
    }
}

std::vector<std::string> ScreenReader::Spoken() const {
    // "12:00:00.000000 - SPEECH OUTPUT: 'text'{voice settings}".
    std::vector<std::string> lines;
    std::istringstream log(ReadAll(folder + "/orca-debug.log"));
    std::string line;
    while (std::getline(log, line)) {
        const size_t at = line.find("SPEECH OUTPUT: '");
        if (at == std::string::npos) continue;
        // The text runs to the quote before the voice's settings ("{...}").
        static const std::regex text("^(.*?)' ?(?:voice=\\S+)?\\{");
        std::smatch match;
        const std::string rest = line.substr(at + 16);
        if (!std::regex_search(rest, match, text)) continue;
        const std::string spoken = match[1];
        lines.push_back(spoken);
    }
    return lines;
}

std::optional<size_t> ScreenReader::WaitForSpoken(const std::regex& line, size_t from, int timeoutMillis) const {
    std::optional<size_t> found;
    WaitUntil(
        [&] {
            const std::vector<std::string> lines = Spoken();
            for (size_t i = from; i < lines.size(); ++i) {
                if (std::regex_search(lines[i], line)) {
                    found = i;
                    return true;
                }
            }
            return false;
        },
        timeoutMillis);
    return found;
}

std::string ScreenReader::Transcript() const {
    std::string text;
    for (const std::string& line : Spoken()) text += line + "\n";
    return text;
}
