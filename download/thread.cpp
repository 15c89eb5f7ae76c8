#include "download/thread.h"

#include "core/stop_error.h"

void Thread::ThrowIfStopRequested() {
    if (TestDestroy()) throw stop_error();
}
