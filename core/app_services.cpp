#include "core/app_services.h"

#include "config/multi_lang.h"
#include "core/base_info.h"
#include "log/logger.h"

#include <atomic>

namespace {
std::atomic<Logger*> gLogger{nullptr};
std::atomic<MultiLang*> gMultiLang{nullptr};
std::atomic<BaseInfo*> gBaseInfo{nullptr};

Logger* FallbackLogger() {
    static Logger logger;
    return &logger;
}
MultiLang* FallbackMultiLang() {
    static MultiLang multiLang;
    return &multiLang;
}
BaseInfo* FallbackBaseInfo() {
    static BaseInfo baseInfo;
    return &baseInfo;
}
}  // namespace

Logger* AppServices::GetLogger() {
    Logger* logger = gLogger.load();
    return logger ? logger : FallbackLogger();
}
MultiLang* AppServices::GetMultiLang() {
    MultiLang* multiLang = gMultiLang.load();
    return multiLang ? multiLang : FallbackMultiLang();
}
BaseInfo* AppServices::GetBaseInfo() {
    BaseInfo* baseInfo = gBaseInfo.load();
    return baseInfo ? baseInfo : FallbackBaseInfo();
}
void AppServices::SetLogger(Logger* logger) { gLogger = logger; }
void AppServices::SetMultiLang(MultiLang* multiLang) { gMultiLang = multiLang; }
void AppServices::SetBaseInfo(BaseInfo* baseInfo) { gBaseInfo = baseInfo; }
