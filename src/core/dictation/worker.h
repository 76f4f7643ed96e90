// The dictation worker: one long-lived thread that turns Start, Stop and Cancel into
// recordings, uploads and deliveries, one command at a time; and Retry, PasteLast and
// DeleteKept into a kept recording's second try, the last transcript again, or no kept
// recordings. The last transcript is held here, in memory only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "core/base/error.h"
#include "core/config/config.h"
#include "core/dictation/cmd_channel.h"
#include "core/dictation/kept_recordings.h"
#include "core/shell/desktop.h"
#include "core/shell/overlay.h"
#include "core/upload/stream_upload.h"
#include "core/upload/upload.h"
#include "platform/audio_host.h"

namespace talvane {

// A recording to the text to deliver; the app passes transcribe_only.
using TranscribeFn =
    std::function<Result<TalvaneResult>(const Config&, std::span<const float>, std::uint32_t)>;

// What the worker works with besides its commands and the overlay. Everything referred to
// must outlive the worker thread.
struct WorkerServices {
  AudioHost& audio;
  Desktop desktop;
  TranscribeFn transcribe;
  // Starts a recording's upload while it is made; the app passes start_stream_shared. Empty,
  // or a stream that returns no answer, leaves every recording to `transcribe`.
  StartStreamFn start_stream = {};
  // Where recordings whose transcription failed are kept for a retry; none keeps nothing.
  std::optional<KeptRecordings> kept = {};
};

// The worker thread's body: handles commands until every sender is gone, then releases the
// capture and the overlay handle. A failure of any kind, an exception included, ends only the
// command it happened in: it is logged, "Failed" is shown, and the next command is awaited.
void run_worker(CmdReceiver commands, Overlay overlay, WorkerServices services);

// Starts run_worker on a detached thread named "talvane-worker". If the system refuses the
// thread, the program ends with "worker thread" and the system's error.
void spawn_worker(CmdReceiver commands, Overlay overlay, WorkerServices services);

}  // namespace talvane
