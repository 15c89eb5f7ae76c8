#include "download/thread_events.h"

namespace {
// Allocated during static initialisation, before any thread exists.
const int kIds[6] = {wxNewEventType(), wxNewEventType(), wxNewEventType(),
                     wxNewEventType(), wxNewEventType(), wxNewEventType()};
}  // namespace

int ThreadEvents::DownloadStatusId() { return kIds[0]; }
int ThreadEvents::DownloadStoppedId() { return kIds[1]; }
int ThreadEvents::DownloadCompleteId() { return kIds[2]; }
int ThreadEvents::UncompressStatusId() { return kIds[3]; }
int ThreadEvents::UncompressStoppedId() { return kIds[4]; }
int ThreadEvents::UncompressCompleteId() { return kIds[5]; }
