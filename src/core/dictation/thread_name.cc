#include "core/dictation/thread_name.h"

#include <pthread.h>

namespace talvane {

void name_current_thread(const char* name) {
#ifdef __APPLE__
  pthread_setname_np(name);
#else
  pthread_setname_np(pthread_self(), name);
#endif
}

}  // namespace talvane
