#include "app/command_line.h"

#include "build_settings.h"
#include "config/speed_text.h"
#include "log/c_handle.h"
#include "platform/desktop_identity.h"

#include <glib.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using ContextPtr = CHandle<GOptionContext, g_option_context_free>;

// Where the option table stores what it read.
struct Values {
    gboolean help = FALSE;
    gboolean version = FALSE;
    gchar* maxSpeed = nullptr;  // GLib's copy; freed with the values
    gint connections = kNotGiven;
    // Outside every int a person types: 0 given is refused, not a default.
    static constexpr gint kNotGiven = G_MININT;
    ~Values() { g_free(maxSpeed); }
};

// The option table. GLib's own --help is off: its output and exit are ours.
ContextPtr MakeContext(Values& values) {
    static const std::string connectionsHelp = "Most connections per file a download opens, N from 1 to 99 (by default " +
                                               std::to_string(build_settings::kMaxConnections) + ")";
    const GOptionEntry entries[] = {
        {"help", 'h', G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, &values.help, "Show this help and exit", nullptr},
        {"version", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, &values.version, "Show the version and exit",
         nullptr},
        {"max-speed", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_STRING, &values.maxSpeed,
         "Limit the download speed (2MB, 500KB, 1.5M; 0 or unlimited for none); remembered for the next start",
         "RATE"},
        {"connections", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_INT, &values.connections,
         connectionsHelp.c_str(), "N"},
        {nullptr, 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };
    // The usage names the program by GLib's program name, which main() sets.
    if (!g_get_prgname()) g_set_prgname(DesktopIdentity::kName);
    ContextPtr context(g_option_context_new("[ARGUMENT…]"));
    g_option_context_set_help_enabled(context.get(), FALSE);
    g_option_context_set_summary(context.get(),
                                 "Downloads the game client package and starts its installer.\n"
                                 "Arguments that are not options are kept for the resume launcher.");
    g_option_context_set_description(
        context.get(),
        "Progress reports: while a download runs, the program sends encrypted progress reports over HTTPS to\n"
        "the publisher's collector named in the game configuration. They contain the file addresses and sizes,\n"
        "the bytes received and the speed, the outcome of each transfer, the local time, the operating system\n"
        "and language, and a machine id computed from the system disk's model and serial number (or the root\n"
        "file system's label and serial number and a network hardware address).");
    g_option_context_add_main_entries(context.get(), entries, nullptr);
    return context;
}

std::string HelpText(GOptionContext* context) {
    CHandle<gchar, g_free> text(g_option_context_get_help(context, TRUE, nullptr));
    return text ? std::string(text.get()) : std::string();
}

}  // namespace

std::string CommandLine::Usage() {
    Values values;
    return HelpText(MakeContext(values).get());
}

CommandLine::Outcome CommandLine::Parse(int argc, char* argv[], std::ostream& out, std::ostream& err) {
    Values values;
    ContextPtr context = MakeContext(values);

    // GLib rearranges and shortens the vector it parses: give it a copy, so
    // the toolkit and the resume launcher see the arguments as given.
    std::vector<char*> copy(argv, argv + argc);
    copy.push_back(nullptr);
    int count = argc;
    char** vector = copy.data();
    GError* rawError = nullptr;
    const gboolean parsed = g_option_context_parse(context.get(), &count, &vector, &rawError);
    CHandle<GError, g_error_free> error(rawError);
    if (!parsed) {
        err << "brambleton: " << (error ? error->message : "invalid command line") << "\n\n" << HelpText(context.get());
        exitCode = 2;
        return Outcome::Exit;
    }
    if (values.help) {
        out << HelpText(context.get());
        exitCode = 0;
        return Outcome::Exit;
    }
    if (values.version) {
        out << "brambleton " << build_settings::kVersion << "\n";
        exitCode = 0;
        return Outcome::Exit;
    }
    uint64_t rate = 0;
    if (values.maxSpeed && !SpeedText::Parse(wxString::FromUTF8(values.maxSpeed), rate)) {
        err << "brambleton: --max-speed: \"" << values.maxSpeed
            << "\" is not a rate; write it like 2MB, 500KB, 1.5M or 0 for no limit\n\n"
            << HelpText(context.get());
        exitCode = 2;
        return Outcome::Exit;
    }
    if (values.connections != Values::kNotGiven && (values.connections < 1 || values.connections > 99)) {
        err << "brambleton: --connections: " << values.connections << " is not from 1 to 99\n\n"
            << HelpText(context.get());
        exitCode = 2;
        return Outcome::Exit;
    }
    connections = values.connections != Values::kNotGiven ? values.connections : build_settings::kMaxConnections;
    exitCode = 0;
    return Outcome::Run;
}
