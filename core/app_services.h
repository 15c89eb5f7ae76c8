#pragma once

class Logger;

// How the rest of the system reaches the application's logger. The
// application registers its own at construction; until then (and in tests
// that register none) a process-wide fallback answers, so logging always
// works. The pointer is never owned here. Everything else (texts, URLs,
// paths) is handed to whoever needs it.
class AppServices {
public:
    static Logger* GetLogger();
    static void SetLogger(Logger* logger);
};
