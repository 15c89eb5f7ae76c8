#pragma once

class Logger;
class MultiLang;
class BaseInfo;

// How the rest of the system reaches the application's long-lived objects.
// The application registers its own at construction; until then (and in
// tests that register none) process-wide fallbacks answer, so logging and
// text lookups always work. Pointers are never owned here.
class AppServices {
public:
    static Logger* GetLogger();
    static MultiLang* GetMultiLang();
    static BaseInfo* GetBaseInfo();

    static void SetLogger(Logger* logger);
    static void SetMultiLang(MultiLang* multiLang);
    static void SetBaseInfo(BaseInfo* baseInfo);
};
