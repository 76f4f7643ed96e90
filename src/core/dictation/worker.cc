#include "core/dictation/worker.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/audio/capture.h"
#include "core/audio/click.h"
#include "core/audio/mic_permission.h"
#include "core/base/text.h"
#include "core/dictation/busy.h"
#include "core/dictation/keep_outcome.h"
#include "core/dictation/mic_name.h"
#include "core/dictation/short_err.h"
#include "core/dictation/thread_name.h"
#include "core/log/log.h"
#include "core/shell/paste.h"
#include "core/shell/release_budget.h"
#include "core/shell/waits.h"
#include "core/upload/resample.h"

namespace talvane {
namespace {

// How much of a transcript the log shows.
constexpr std::size_t kLoggedScalars = 80;

// What the overlay says when a failed recording was kept.
constexpr std::string_view kSavedForRetry = "Saved — Retry from the menu";

// A timed message for the overlay.
struct Flash {
  std::string text;
  std::uint64_t ms;
};

const char* command_name(Cmd cmd) {
  switch (cmd) {
    case Cmd::Start:
      return "start";
    case Cmd::Stop:
      return "stop";
    case Cmd::Cancel:
      return "cancel";
    case Cmd::Retry:
      return "retry";
    case Cmd::PasteLast:
      return "paste last";
    case Cmd::DeleteKept:
      return "delete kept recordings";
  }
  return "command";
}

class Worker {
 public:
  Worker(Overlay overlay, WorkerServices services)
      : overlay_(std::move(overlay)), services_(std::move(services)), capture_(services_.audio) {}

  // Never throws: a failure ends the command, not the worker.
  void handle(Cmd cmd) noexcept {
    try {
      dispatch(cmd);
    } catch (const std::exception& error) {
      recover(cmd, error.what());
    } catch (...) {
      recover(cmd, "unknown exception");
    }
  }

 private:
  // What the last start left behind for the stop.
  enum class Take { None, Recording, MicFailed };

  void dispatch(Cmd cmd) {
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
      case Cmd::Retry:
        retry();
        return;
      case Cmd::PasteLast:
        paste_last();
        return;
      case Cmd::DeleteKept:
        delete_kept();
        return;
    }
  }

  void recover(Cmd cmd, std::string_view what) noexcept {
    try {
      // The text may come from a server's answer: quoted, it stays one line.
      logger(kLogShell)->error("{} failed: {}", command_name(cmd), escaped_quoted(what));
      take_ = Take::None;
      drop_stream();
      (void)capture_.stop();
      // Whatever the overlay showed ("Listening…", "Transcribing…") is over.
      overlay_.flash_ms("Failed", kFlashMs);
    } catch (...) {
      // Nothing more can be done for this command; the next one starts afresh.
    }
  }

  void start() {
    logger(kLogShell)->info("recording start");
    take_ = Take::None;
    drop_stream();
    play_click_if_enabled(services_.audio);
    overlay_.set("Listening…");
    const std::string mic = MIC_NAME.get();
    Status started = check_microphone_access(services_.desktop.microphone);
    if (started.ok())
      started = capture_.start(mic);
    if (!started.ok()) {
      take_ = Take::MicFailed;
      logger(kLogShell)->error("mic: {}", started.error());
      overlay_.flash_ms("Mic failed", kFlashMs);
      return;
    }
    take_ = Take::Recording;
    start_stream();
  }

  // The upload runs while the key is held, when the configured server takes it that way.
  void start_stream() {
    if (!services_.start_stream)
      return;
    Config config = load_or_default();
    if (!is_configured(config))
      return;
    stream_ = services_.start_stream(config, capture_.live(), capture_.rate());
    stream_config_ = std::move(config);
  }

  // Aborts the running stream, if any: the server keeps nothing of it.
  void drop_stream() {
    if (auto stream = std::exchange(stream_, nullptr))
      stream->cancel();
  }

  void cancel() {
    logger(kLogShell)->info("recording cancel");
    take_ = Take::None;
    drop_stream();
    (void)capture_.stop();
    play_click_if_enabled(services_.audio);
    overlay_.hide();
  }

  void stop() {
    ReleaseBudget budget;
    budget.released = StepClock::now();
    logger(kLogShell)->info("recording stop");
    const Take take = std::exchange(take_, Take::None);
    if (take == Take::MicFailed) {
      (void)capture_.stop();
      play_click_if_enabled(services_.audio);
      logger(kLogShell)->info("nothing recorded: the microphone did not start");
      // The failure stays in view: it is why nothing will be pasted.
      overlay_.flash_ms("Mic failed", kFlashMs);
      return;
    }
    overlay_.hide_sync();
    const Capture::Recording recording = capture_.stop();
    play_click_if_enabled(services_.audio);
    budget.capture_stop = elapsed_since(budget.released);
    logger(kLogShell)->info("captured {} samples @ {} Hz", recording.samples.size(),
                            recording.rate);
    // Only a recording that ran goes to the server; without one even the rate is made up.
    if (take != Take::Recording || recording.samples.size() < recording.rate / 10U) {
      drop_stream();
      return;
    }

    overlay_.set("Transcribing…");
    Flash outcome = [&] {
      const WorkerBusy busy(overlay_);
      return transcribe_and_deliver(recording, budget);
    }();
    overlay_.flash_ms(std::move(outcome.text), outcome.ms);
  }

  Flash transcribe_and_deliver(const Capture::Recording& recording, ReleaseBudget& budget) {
    const Config config = load_or_default();
    const auto asked = StepClock::now();
    std::optional<Result<TalvaneResult>> streamed = finish_stream(config, recording);
    Result<TalvaneResult> result =
        streamed ? std::move(*streamed)
                 : services_.transcribe(config, recording.samples, recording.rate);
    if (!result.ok()) {
      logger(kLogShell)->error("{}", result.error());
      if (keeps_recording(result.error()) && keep(recording))
        return {std::string(kSavedForRetry), kCleanupErrorFlashMs};
      return {std::string(short_err(result.error())), kFlashMs};
    }
    budget.encode = result->encode_time;
    budget.upload = elapsed_since(asked) - budget.encode;
    return deliver(std::move(result).value(), &budget);
  }

  // True when the recording is now kept; a failure to keep it is only logged.
  bool keep(const Capture::Recording& recording) {
    if (!services_.kept)
      return false;
    auto kept = services_.kept->keep(recording.samples, recording.rate);
    if (!kept.ok()) {
      logger(kLogShell)->error("keep recording: {}", kept.error());
      return false;
    }
    logger(kLogShell)->info("kept for a retry: {}", kept->string());
    return true;
  }

  void retry() {
    logger(kLogShell)->info("retry last recording");
    auto newest = services_.kept ? services_.kept->newest()
                                 : Result<std::optional<KeptRecording>>(std::nullopt);
    if (!newest.ok()) {
      logger(kLogShell)->error("retry: {}", newest.error());
      overlay_.flash_ms("Failed", kFlashMs);
      return;
    }
    if (!newest->has_value()) {
      logger(kLogShell)->info("no kept recording to retry");
      overlay_.flash_ms("Nothing to retry", kFlashMs);
      return;
    }
    const KeptRecording recording = std::move(**newest);
    overlay_.set("Transcribing…");
    Flash outcome = [&] {
      const WorkerBusy busy(overlay_);
      return retranscribe_and_deliver(recording);
    }();
    overlay_.flash_ms(std::move(outcome.text), outcome.ms);
  }

  Flash retranscribe_and_deliver(const KeptRecording& recording) {
    Result<TalvaneResult> result =
        services_.transcribe(load_or_default(), recording.samples, kUploadRate);
    if (!result.ok()) {
      logger(kLogShell)->error("{}", result.error());
      // Still worth another try once the server is back; otherwise a retry would only fail
      // the same way again, and the file would hide the older ones behind it.
      if (keeps_recording(result.error()))
        return {std::string(kSavedForRetry), kCleanupErrorFlashMs};
      forget(recording.file);
      return {std::string(short_err(result.error())), kFlashMs};
    }
    forget(recording.file);
    return deliver(std::move(result).value());
  }

  void forget(const std::filesystem::path& file) {
    if (Status removed = services_.kept->remove(file); !removed.ok())
      logger(kLogShell)->error("kept recording: {}", removed.error());
    else
      logger(kLogShell)->info("kept recording deleted: {}", file.string());
  }

  void paste_last() {
    logger(kLogShell)->info("paste last text");
    if (!last_text_) {
      logger(kLogShell)->info("no transcript yet to paste again");
      overlay_.flash_ms("Nothing to paste", kFlashMs);
      return;
    }
    Flash outcome = [&] {
      const WorkerBusy busy(overlay_);
      return deliver(TalvaneResult{*last_text_, std::nullopt});
    }();
    overlay_.flash_ms(std::move(outcome.text), outcome.ms);
  }

  void delete_kept() {
    const auto removed = services_.kept ? services_.kept->remove_all() : Result<std::size_t>(0);
    if (!removed.ok()) {
      logger(kLogShell)->error("delete kept recordings: {}", removed.error());
      overlay_.flash_ms("Failed", kFlashMs);
      return;
    }
    logger(kLogShell)->info("deleted {} kept recordings", *removed);
    overlay_.flash_ms("Recordings deleted", kFlashMs);
  }

  // The stream's answer, when it went to the server and with the settings read now; none
  // when the recording is to be uploaded in one piece.
  std::optional<Result<TalvaneResult>> finish_stream(const Config& config,
                                                     const Capture::Recording& recording) {
    std::unique_ptr<UploadStream> stream = std::exchange(stream_, nullptr);
    if (!stream)
      return std::nullopt;
    const Config& began = stream_config_;
    if (began.server_url != config.server_url || began.api_token != config.api_token ||
        began.cleanup != config.cleanup ||
        normalize_cleanup_engine(began.cleanup_engine) !=
            normalize_cleanup_engine(config.cleanup_engine)) {
      // The settings changed during the hold: the upload goes where they now say.
      stream->cancel();
      return std::nullopt;
    }
    return stream->finish(recording.samples);
  }

  // With a budget (a dictation's own delivery), logs where the time since the release went.
  Flash deliver(TalvaneResult result, ReleaseBudget* budget = nullptr) {
    last_text_ = result.text;
    overlay_.hide_sync();
    BudgetLaps laps(budget);
    wait_for_focus_to_leave(services_.desktop);
    laps.charge(&ReleaseBudget::focus);
    const Result<bool> pasted = paste_text(services_.desktop, result.text, budget);
    if (budget != nullptr) {
      // No paste key went out: the delivery's end closes the budget instead.
      if (budget->total == StepTime{})
        laps.close_total();
      logger(kLogShell)->debug("{}", describe(*budget, pasted.ok() && *pasted ? "paste" : "copy"));
    }
    // The transcript is the server's text: quoted and escaped, it cannot break the log's lines
    // or reach a terminal as control sequences.
    const std::string head = escaped_quoted(first_scalars(result.text, kLoggedScalars));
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
    if (result.cleanup_error)
      return {std::move(*result.cleanup_error), kCleanupErrorFlashMs};
    return {std::move(label), kFlashMs};
  }

  Overlay overlay_;
  WorkerServices services_;
  Capture capture_;
  Take take_ = Take::None;
  std::unique_ptr<UploadStream> stream_;
  // The settings the running stream was started with.
  Config stream_config_;
  // The last transcript delivered, for Paste Last Text; never written anywhere.
  std::optional<std::string> last_text_;
};

}  // namespace

void run_worker(CmdReceiver commands, Overlay overlay, WorkerServices services) {
  AudioHost& audio = services.audio;
  Worker worker(std::move(overlay), std::move(services));
  try {
    // Asked once so the audio system is loaded before the first recording needs it.
    (void)input_names(audio);
  } catch (const std::exception& error) {
    logger(kLogShell)->warn("audio devices: {}", escaped_quoted(error.what()));
  }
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
