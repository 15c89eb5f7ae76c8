#include "app/brambleton.h"
#include "app/command_line.h"
#include "download/engine_options.h"
#include "platform/desktop_identity.h"

#include <glib.h>
#include <wx/log.h>

#include <iostream>
#include <string>
#include <vector>

wxIMPLEMENT_APP_NO_MAIN(brambleton);

int main(int argc, char* argv[]) {
    // The name the desktop knows the program by, whatever the executable is
    // called: GTK takes the window's instance name and the application id
    // from it, and docks match them with the installed brambleton.desktop.
    g_set_prgname(DesktopIdentity::kName);

    // Options first, so --help and --version need no display.
    CommandLine commandLine;
    if (commandLine.Parse(argc, argv, std::cout, std::cerr) == CommandLine::Outcome::Exit)
        return commandLine.ExitCode();
    // The class part of the window class too (GTK would capitalise the
    // program name). GTK's own --class option sets it; GTK takes the option
    // out again, so the program (and the resume launcher) never sees it.
    std::string classOption = std::string("--class=") + DesktopIdentity::kName;
    std::vector<char*> arguments;
    arguments.push_back(argv[0]);
    arguments.push_back(classOption.data());
    arguments.insert(arguments.end(), argv + 1, argv + argc);
    arguments.push_back(nullptr);
    int count = argc + 1;

    // Assertions silenced and message-level log records enabled before the
    // application object exists.
    wxSetAssertHandler(nullptr);
    wxLog::SetLogLevel(wxLOG_Info);
    // The app object made here, so that it starts with the options read.
    auto* app = new brambleton();
    EngineOptions engine;
    engine.maxConnections = commandLine.Connections();
    app->SetEngineOptions(engine);
    wxApp::SetInstance(app);
    return wxEntry(count, arguments.data());
}
