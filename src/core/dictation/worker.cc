#include "core/dictation/worker.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/audio/capture.h"
#include "core/audio/click.h"
#include "core/base/text.h"
#include "core/dictation/mic_name.h"
#include "core/dictation/short_err.h"
#include "core/dictation/thread_name.h"
#include "core/log/log.h"
#include "core/shell/paste.h"
#include "core/shell/waits.h"

namespace talvane {
namespace {

// How much of a transcript the log shows.
constexpr std::size_t kLoggedScalars = 80;

class Worker {
 public:
  Worker(Overlay overlay, WorkerServices services)
      : overlay_(std::move(overlay)), services_(std::move(services)), capture_(services_.audio) {}

  void handle(Cmd cmd) {
    switch (cmd) {
      case Cmd::Start:
        start();
        return;
      case Cmd::Stop:
        stop();
        return;
      case Cmd::Cancel:
        cancel();
        return;
    }
  }

 private:
  void start() {
    logger(kLogShell)->info("recording start");
    play_click_if_enabled(services_.audio);
    overlay_.set("Listening…");
    const std::string mic = MIC_NAME.get();
    if (Status started = capture_.start(mic); !started.ok()) {
      logger(kLogShell)->error("mic: {}", started.error());
      overlay_.flash_ms("Mic failed", kFlashMs);
    }
  }

  void cancel() {
    logger(kLogShell)->info("recording cancel");
    (void)capture_.stop();
    play_click_if_enabled(services_.audio);
    overlay_.hide();
  }

  void stop() {
    logger(kLogShell)->info("recording stop");
    overlay_.hide_sync();
    const Capture::Recording recording = capture_.stop();
    play_click_if_enabled(services_.audio);
    logger(kLogShell)->info("captured {} samples @ {} Hz", recording.samples.size(), recording.rate);
    // Unsigned division on purpose: at the rate 1 of a capture that never read a device
    // configuration, even an empty recording goes on to the server.
    if (recording.samples.size() < recording.rate / 10U)
      return;

    overlay_.set("Transcribing…");
    const Config config = load_or_default();
    Result<TalvaneResult> result = services_.transcribe(config, recording.samples, recording.rate);
    if (!result.ok()) {
      logger(kLogShell)->error("{}", result.error());
      overlay_.flash_ms(std::string(short_err(result.error())), kFlashMs);
      return;
    }
    deliver(std::move(result).value());
  }

  void deliver(TalvaneResult result) {
    overlay_.hide_sync();
    std::this_thread::sleep_for(kBeforeDelivery);
    const Result<bool> pasted = paste_text(services_.desktop, result.text);
    const std::string_view head = first_scalars(result.text, kLoggedScalars);
    std::string label = "Copied";
    if (!pasted.ok()) {
      logger(kLogShell)->error("paste: {}", pasted.error());
      // When the clipboard itself failed the text is not there: saying "Copied" would send
      // the user looking for a transcript that is gone.
      if (short_err(pasted.error()) == "Clipboard")
        label = "Clipboard";
    } else if (pasted.value()) {
      logger(kLogShell)->info("pasted: {}", head);
      std::this_thread::sleep_for(kAfterPasteBeforeLabel);
      label = "Pasted";
    } else {
      logger(kLogShell)->info("copied: {}", head);
    }
    if (result.cleanup_error) {
      overlay_.flash_ms(std::move(*result.cleanup_error), kCleanupErrorFlashMs);
    } else {
      overlay_.flash_ms(std::move(label), kFlashMs);
    }
  }

  Overlay overlay_;
  WorkerServices services_;
  Capture capture_;
};

}  // namespace

void run_worker(CmdReceiver commands, Overlay overlay, WorkerServices services) {
  AudioHost& audio = services.audio;
  Worker worker(std::move(overlay), std::move(services));
  // Asked once so the audio system is loaded before the first recording needs it.
  (void)input_names(audio);
  while (const auto cmd = commands.receive())
    worker.handle(*cmd);
}

void spawn_worker(CmdReceiver commands, Overlay overlay, WorkerServices services) {
  try {
    std::thread([commands = std::move(commands), overlay = std::move(overlay),
                 services = std::move(services)]() mutable {
      name_current_thread("talvane-worker");
      run_worker(std::move(commands), std::move(overlay), std::move(services));
    }).detach();
  } catch (const std::system_error& error) {
    logger(kLogApp)->critical("worker thread: {}", error.what());
    std::fputs(fmt::format("worker thread: {}\n", error.what()).c_str(), stderr);
    std::exit(EXIT_FAILURE);
  }
}

}  // namespace talvane
