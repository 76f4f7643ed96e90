#include "core/dictation/worker.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <fstream>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/dictation/busy.h"
#include "core/dictation/mic_name.h"
#include "core/shell/paste.h"
#include "fakes/fake_audio_host.h"
#include "fakes/fake_desktop.h"
#include "fakes/fake_overlay_view.h"
#include "fakes/log_capture.h"
#include "fakes/timeline.h"
#include "support/temp_home.h"

namespace talvane {
namespace {

using testing::ms_between;
using testing::Timeline;
using testing::TimelineEntry;
using Events = std::vector<std::string>;

constexpr std::uint32_t kRate = 48000;

std::string config_text(bool click_sound, const char* token = "tok") {
  return fmt::format(
      "server_url = \"https://stt.example:8800\"\napi_token = \"{}\"\n"
      "click_sound = {}\n",
      token, click_sound);
}

// One worker with fakes all around it: a real main thread, a microphone "mic" at 48 kHz, a
// speaker for the clicks, and a transcription step that the test answers.
class WorkerRig {
 public:
  explicit WorkerRig(bool click_sound = false) : clicks_on_(click_sound) {
    home_.write_config(config_text(click_sound));
    audio.add_device(
        {"mic", "Built-in Microphone", StreamConfig{kRate, 1, SampleFormat::F32}, std::nullopt});
    audio.add_device(
        {"speaker", "Speakers", std::nullopt, StreamConfig{kRate, 2, SampleFormat::F32}});
    audio.set_default_input("mic");
    audio.set_default_output("speaker");
    audio.on_default_output([this] { timeline.record("click"); });
    MIC_NAME.set("");
    TARGET_PID = 0;
    TARGET_NAME.set("");
    fake.accessibility.set_disabled(true);  // copied only, unless a test lets it paste
  }

  ~WorkerRig() {
    close();
    // The flash timers hold the overlay; it goes once the last one has hidden it.
    EXPECT_TRUE(timeline.wait_for("overlay view destroyed").has_value());
    if (clicks_on_) {
      EXPECT_TRUE(audio.wait_output_streams_released(sent_));
    }
  }

  WorkerServices services() {
    return {audio, fake.desktop(),
            [this](const Config& config, std::span<const float> samples, std::uint32_t rate) {
              return transcribe(config, samples, rate);
            },
            start_stream, kept};
  }

  // Failed recordings are kept in the test's home from the next start() on.
  void keep_recordings() { kept.emplace(home_.path() / "kept"); }

  Overlay make_overlay() {
    std::optional<Overlay> made;
    fake.main_queue.run_sync([&] {
      made.emplace(fake.main_queue, std::make_unique<testing::FakeOverlayView>(timeline));
    });
    return *made;
  }

  void start() {
    auto [sender, receiver] = make_cmd_channel();
    sender_.emplace(std::move(sender));
    worker_ =
        std::thread([this, receiver = std::move(receiver), overlay = make_overlay()]() mutable {
          run_worker(std::move(receiver), std::move(overlay), services());
        });
  }

  void spawn() {
    auto [sender, receiver] = make_cmd_channel();
    sender_.emplace(std::move(sender));
    spawn_worker(std::move(receiver), make_overlay(), services());
  }

  void send(Cmd cmd) {
    ++sent_;
    sender_->send(cmd);
  }

  // Delivers `count` samples to the running recording once its stream plays.
  void record_samples(std::size_t count) {
    const std::vector<float> block(count, 0.25f);
    const auto deadline = testing::Clock::now() + Timeline::kPatience;
    while (!audio.push_input(block)) {
      ASSERT_LT(testing::Clock::now(), deadline) << "the recording never started";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Ends the channel and waits for the worker to finish its last command.
  void close() {
    sender_.reset();
    if (worker_.joinable())
      worker_.join();
  }

  void answer(Result<TalvaneResult> result) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(result);
  }
  // The next transcription throws this instead of answering.
  void throw_next(std::exception_ptr failure) {
    std::lock_guard lock(mutex_);
    throw_next_ = std::move(failure);
  }
  void hold_transcription() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release_transcription() {
    timeline.record("transcription released");
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    released_.notify_all();
  }

  void configure(const std::string& text) { home_.write_config(text); }

  std::optional<TimelineEntry> find(const std::string& what, std::size_t occurrence = 1) const {
    return timeline.find(what, occurrence);
  }
  testing::LogCapture log;
  Timeline timeline;
  testing::FakeDesktop fake{timeline};
  testing::FakeAudioHost audio;
  // Set before start() to have recordings streamed.
  StartStreamFn start_stream;
  std::optional<KeptRecordings> kept;

 private:
  Result<TalvaneResult> transcribe(const Config& config, std::span<const float> samples,
                                   std::uint32_t rate) {
    timeline.record(
        fmt::format("transcribe {} @ {} with {}", samples.size(), rate, config.api_token));
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    timeline.record(std::string("on thread ") + name);
    std::unique_lock lock(mutex_);
    released_.wait(lock, [this] { return !held_; });
    if (throw_next_)
      std::rethrow_exception(std::exchange(throw_next_, nullptr));
    return answer_;
  }

  testing::TempHome home_;
  bool clicks_on_;
  std::size_t sent_ = 0;
  std::optional<CmdSender> sender_;
  std::thread worker_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  std::exception_ptr throw_next_;
  Result<TalvaneResult> answer_{TalvaneResult{"hello world", std::nullopt}};
};

// What the overlay showed and hid, in order.
Events overlay_events(const WorkerRig& rig) {
  Events all = rig.timeline.events("overlay");
  std::erase(all, "overlay view destroyed");
  return all;
}

TEST(Worker, ATapShorterThanATenthClicksTwiceAndSendsNothing) {
  WorkerRig rig(/*click_sound=*/true);
  rig.start();
  rig.send(Cmd::Start);
  rig.record_samples(2400);  // 50 ms at 48 kHz
  rig.send(Cmd::Stop);
  rig.close();
  EXPECT_TRUE(rig.audio.wait_output_streams_released(2));
  EXPECT_EQ(rig.timeline.events("click").size(), 2u);
  EXPECT_TRUE(rig.timeline.events("transcribe").empty());
  EXPECT_EQ(overlay_events(rig), (Events{"overlay: Listening…", "overlay hidden"}));
  EXPECT_EQ(rig.log.lines("talvane_helper::macos "),
            (Events{"talvane_helper::macos info recording start",
                    "talvane_helper::macos info recording stop",
                    "talvane_helper::macos info captured 2400 samples @ 48000 Hz"}));
}

TEST(Worker, ATenthOfASecondIsTranscribedOnTheWorkerThreadAndDelivered) {
  WorkerRig rig;
  // The focus is here (on the overlay) until a few looks after it hid.
  rig.fake.workspace.set_focus(rig.fake.workspace.own_pid(), 2, 77);
  rig.spawn();
  rig.send(Cmd::Start);
  rig.record_samples(kRate / 10);
  rig.send(Cmd::Stop);
  ASSERT_TRUE(rig.timeline.wait_for("overlay: Copied"));
  EXPECT_EQ(rig.timeline.events("transcribe"), Events{"transcribe 4800 @ 48000 with tok"});
  EXPECT_TRUE(rig.find("on thread talvane-worker"));
  EXPECT_EQ(overlay_events(rig),
            (Events{"overlay: Listening…", "overlay hidden", "overlay: Transcribing…",
                    "overlay hidden", "overlay: Copied"}));
  // The overlay is hidden (synchronously), and the focus has left this program, before the text
  // goes to the clipboard.
  const auto hidden = rig.find("overlay hidden", 2);
  const auto left = rig.find("front 77");
  const auto copied = rig.find("clipboard: hello world");
  ASSERT_TRUE(hidden && left && copied);
  EXPECT_LE(hidden->at, left->at);
  EXPECT_LE(left->at, copied->at);
  EXPECT_EQ(rig.fake.workspace.focus_asks(), 3);
}

TEST(Worker, TheConfigurationIsReadAtEachTranscription) {
  WorkerRig rig;
  rig.start();
  for (const char* token : {"first", "second"}) {
    rig.configure(config_text(false, token));
    rig.send(Cmd::Start);
    rig.record_samples(kRate);
    rig.send(Cmd::Stop);
    ASSERT_TRUE(rig.timeline.wait_for(std::string("transcribe 48000 @ 48000 with ") + token));
  }
}

// How each outcome of the delivery is shown.
TEST(Worker, ShowsTheOutcomeOfTheDelivery) {
  std::string accents;
  for (int i = 0; i < 100; ++i)
    accents += "é";
  std::string first_80;
  for (int i = 0; i < 80; ++i)
    first_80 += "é";

  const struct {
    const char* name;
    bool accessibility;
    bool no_key_source;  // and no scripting, so that delivery needs key events
    std::optional<Error> clipboard_failure;
    std::optional<std::string> cleanup_error;
    std::string paste_end;  // the delivery's last step, from which the label's delay counts
    std::string label;
    long long min_delay_ms;
    long long max_delay_ms;
    long long shown_ms;
    std::string log;
  } cases[] = {
      {"copied only", false, false, std::nullopt, std::nullopt, "ax query", "Copied", 0, 250, 900,
       "talvane_helper::macos info copied: \"" + first_80 + "\""},
      {"pasted", true, false, std::nullopt, std::nullopt,
       "script: tell application \"System Events\" to key code 9 using command down", "Pasted", 250,
       250 + 1500, 900, "talvane_helper::macos info pasted: \"" + first_80 + "\""},
      // The text never reached the clipboard, so it is not "Copied".
      {"clipboard failure", true, false, Error("busy").context("set clipboard"), std::nullopt,
       "clipboard: " + accents, "Clipboard", 0, 250, 900,
       "talvane_helper::macos error paste: set clipboard: busy"},
      // The text is on the clipboard; only the paste keys could not be made.
      {"no key event source", true, true, std::nullopt, std::nullopt, "ax query", "Copied", 0,
       250 + 1500, 900, "talvane_helper::macos error paste: CGEventSourceCreate failed"},
      {"cleanup error, pasted", true, false, std::nullopt, "cleanup failed: gemini quota",
       "script: tell application \"System Events\" to key code 9 using command down",
       "cleanup failed: gemini quota", 250, 250 + 1500, 2200,
       "talvane_helper::macos info pasted: \"" + first_80 + "\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerRig rig;
    rig.fake.accessibility.set_disabled(!c.accessibility);
    if (c.clipboard_failure) {
      rig.fake.clipboard.set_result(*c.clipboard_failure);
    }
    if (c.no_key_source) {
      rig.fake.scripts.set_available(false);
      rig.fake.key_events.fail_source(true);
    }
    rig.answer(TalvaneResult{accents, c.cleanup_error});
    rig.start();
    rig.send(Cmd::Start);
    rig.record_samples(kRate / 2);
    rig.send(Cmd::Stop);
    rig.close();

    const auto shown = rig.timeline.wait_for("overlay: " + c.label);
    const auto end = rig.find(c.paste_end);
    ASSERT_TRUE(shown && end);
    EXPECT_GE(ms_between(*end, *shown), c.min_delay_ms);
    EXPECT_LT(ms_between(*end, *shown), c.max_delay_ms);
    const auto hidden = rig.timeline.wait_for("overlay hidden", 3);
    ASSERT_TRUE(hidden);
    EXPECT_GE(ms_between(*shown, *hidden), c.shown_ms - 50);
    EXPECT_LT(ms_between(*shown, *hidden), c.shown_ms + 1500);
    EXPECT_EQ(overlay_events(rig).size(), 6u) << "only one outcome is shown";
    EXPECT_TRUE(rig.log.contains(c.log));
  }
}

TEST(Worker, ATranscriptionFailureShowsItsShortLabel) {
  WorkerRig rig;
  rig.answer(Error("Connection refused (os error 111)").context("talvane request failed"));
  rig.start();
  rig.send(Cmd::Start);
  rig.record_samples(kRate);
  rig.send(Cmd::Stop);
  rig.close();
  EXPECT_TRUE(rig.timeline.wait_for("overlay hidden", 2));
  EXPECT_EQ(overlay_events(rig),
            (Events{"overlay: Listening…", "overlay hidden", "overlay: Transcribing…",
                    "overlay: No server", "overlay hidden"}));
  EXPECT_TRUE(rig.timeline.events("clipboard: ").empty());
  EXPECT_TRUE(rig.log.contains(
      "talvane_helper::macos error talvane request failed: Connection refused (os error 111)"));
}

// A capture that never started has nothing to send, and reports the made-up rate 1, at which
// even 0 samples would pass the length check: nothing may reach the server.
TEST(Worker, ARecordingThatNeverStartedIsNotUploaded) {
  const struct {
    const char* name;
    std::vector<Cmd> commands;
    Events overlay;
    Events log;
  } cases[] = {
      // The failure stays in view after the release, since it is why nothing comes.
      {"the microphone failed",
       {Cmd::Start, Cmd::Stop},
       {"overlay: Listening…", "overlay: Mic failed", "overlay: Mic failed", "overlay hidden"},
       {"talvane_helper::macos info recording start",
        "talvane_helper::macos error mic: no microphone",
        "talvane_helper::macos info recording stop",
        "talvane_helper::macos info nothing recorded: the microphone did not start"}},
      {"a stop without a start",
       {Cmd::Stop},
       {"overlay hidden"},
       {"talvane_helper::macos info recording stop",
        "talvane_helper::macos info captured 0 samples @ 1 Hz"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerRig rig(/*click_sound=*/true);
    rig.audio.set_default_input(std::nullopt);
    rig.audio.fail_device_list(true);
    rig.start();
    for (const Cmd cmd : c.commands)
      rig.send(cmd);
    rig.close();
    EXPECT_TRUE(rig.timeline.events("transcribe").empty());
    EXPECT_TRUE(rig.timeline.wait_for("overlay hidden"));
    EXPECT_EQ(overlay_events(rig), c.overlay);
    EXPECT_EQ(rig.log.lines("talvane_helper::macos "), c.log);
  }
}

// Without the permission the system would record silence: no stream is opened at all.
TEST(Worker, AMicrophoneWithoutPermissionRecordsAndUploadsNothing) {
  WorkerRig rig;
  rig.fake.microphone.set_status(MicPermission::Denied);
  rig.start();
  rig.send(Cmd::Start);
  rig.send(Cmd::Stop);
  rig.close();
  EXPECT_FALSE(rig.audio.last_input_device().has_value());
  EXPECT_TRUE(rig.timeline.events("transcribe").empty());
  EXPECT_TRUE(rig.timeline.wait_for("overlay hidden"));
  EXPECT_EQ(overlay_events(rig), (Events{"overlay: Listening…", "overlay: Mic failed",
                                         "overlay: Mic failed", "overlay hidden"}));
  EXPECT_TRUE(rig.log.contains(
      "talvane_helper::macos error mic: microphone access is off for Talvane; turn it on in "
      "System Settings > Privacy & Security > Microphone"));
}

TEST(Worker, CancelAndASecondStartDiscardTheRecording) {
  WorkerRig rig(/*click_sound=*/true);
  rig.start();
  rig.send(Cmd::Start);
  rig.record_samples(kRate);
  rig.send(Cmd::Cancel);
  rig.send(Cmd::Cancel);  // while idle: hidden and a click all the same
  rig.send(Cmd::Start);
  rig.record_samples(kRate);
  rig.send(Cmd::Start);  // ends the running recording and drops its samples
  rig.send(Cmd::Stop);
  rig.close();
  EXPECT_TRUE(rig.audio.wait_output_streams_released(6));
  EXPECT_TRUE(rig.timeline.events("transcribe").empty());
  EXPECT_EQ(overlay_events(rig),
            (Events{"overlay: Listening…", "overlay hidden", "overlay hidden",
                    "overlay: Listening…", "overlay: Listening…", "overlay hidden"}));
  EXPECT_EQ(rig.log.lines("talvane_helper::macos info recording cancel").size(), 2u);
  EXPECT_TRUE(rig.log.contains("talvane_helper::macos info captured 0 samples @ 48000 Hz"));
}

TEST(Worker, APressAndReleaseDuringATranscriptionWaitTheirTurnAndAreDroppedAsTooShort) {
  WorkerRig rig(/*click_sound=*/true);
  rig.hold_transcription();
  rig.start();
  rig.send(Cmd::Start);
  rig.record_samples(kRate);
  rig.send(Cmd::Stop);
  ASSERT_TRUE(rig.timeline.wait_for("transcribe 48000 @ 48000 with tok"));
  rig.send(Cmd::Start);
  rig.send(Cmd::Stop);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  rig.release_transcription();
  rig.close();

  EXPECT_EQ(rig.timeline.events("transcribe"), Events{"transcribe 48000 @ 48000 with tok"});
  EXPECT_EQ(
      rig.log.lines("talvane_helper::macos info"),
      (Events{
          "talvane_helper::macos info recording start", "talvane_helper::macos info recording stop",
          "talvane_helper::macos info captured 48000 samples @ 48000 Hz",
          "talvane_helper::macos info copied: \"hello world\"",
          "talvane_helper::macos info recording start", "talvane_helper::macos info recording stop",
          "talvane_helper::macos info captured 0 samples @ 48000 Hz"}));
  // Nothing of the second press happened before the first delivery ended.
  EXPECT_TRUE(rig.audio.wait_output_streams_released(4));
  const auto events = rig.timeline.events();
  const auto released = std::find(events.begin(), events.end(), "transcription released");
  EXPECT_EQ(std::count(events.begin(), released, "click"), 2);
  EXPECT_EQ(std::count(events.begin(), released, "overlay: Listening…"), 1);
  const auto overlay = overlay_events(rig);
  ASSERT_GE(overlay.size(), 7u);
  EXPECT_EQ(Events(overlay.begin(), overlay.begin() + 7),
            (Events{"overlay: Listening…", "overlay hidden", "overlay: Transcribing…",
                    "overlay hidden", "overlay: Copied", "overlay: Listening…", "overlay hidden"}));
}

TEST(Worker, RecordsFromTheMicrophoneNamedAtEachStart) {
  WorkerRig rig;
  rig.audio.add_device({"usb", "USB Mic", StreamConfig{44100, 2, SampleFormat::F32}, std::nullopt});
  rig.start();
  MIC_NAME.set("USB Mic");
  rig.send(Cmd::Start);
  rig.record_samples(4410 * 2);  // stereo: 4410 frames
  rig.send(Cmd::Stop);
  ASSERT_TRUE(rig.timeline.wait_for("transcribe 4410 @ 44100 with tok"));
  EXPECT_EQ(rig.audio.last_input_device(), AudioDevice{"usb"});
  MIC_NAME.set("");
  rig.send(Cmd::Start);
  rig.record_samples(1);
  EXPECT_EQ(rig.audio.last_input_device(), AudioDevice{"mic"});
  rig.send(Cmd::Cancel);
}

// An exception in one command is logged and shown, and the worker takes the next command.
TEST(Worker, SurvivesAnExceptionInACommand) {
  const struct {
    const char* name;
    std::exception_ptr failure;
    std::string logged;
  } cases[] = {
      {"out of memory", std::make_exception_ptr(std::bad_alloc()),
       "talvane_helper::macos error stop failed: \"std::bad_alloc\""},
      // Exception texts can carry a server's bytes: they stay on one line.
      {"a text with a line break", std::make_exception_ptr(std::runtime_error("bad\n[info] x")),
       "talvane_helper::macos error stop failed: \"bad\\n[info] x\""},
      {"not a standard exception", std::make_exception_ptr(42),
       "talvane_helper::macos error stop failed: \"unknown exception\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerRig rig;
    rig.throw_next(c.failure);
    rig.start();
    rig.send(Cmd::Start);
    rig.record_samples(kRate);
    rig.send(Cmd::Stop);
    ASSERT_TRUE(rig.timeline.wait_for("overlay: Failed"));
    rig.send(Cmd::Start);
    rig.record_samples(kRate);
    rig.send(Cmd::Stop);
    rig.close();
    EXPECT_EQ(rig.log.lines("talvane_helper::macos error"), Events{c.logged});
    EXPECT_EQ(rig.timeline.events("transcribe").size(), 2u);
    EXPECT_TRUE(rig.timeline.wait_for("overlay hidden", 4));
    EXPECT_EQ(
        overlay_events(rig),
        (Events{"overlay: Listening…", "overlay hidden", "overlay: Transcribing…",
                "overlay: Failed", "overlay: Listening…", "overlay hidden",
                "overlay: Transcribing…", "overlay hidden", "overlay: Copied", "overlay hidden"}));
  }
}

// A transcript can hold anything; in the log it is one quoted line that forges nothing.
TEST(Worker, TheTranscriptGoesIntoTheLogQuotedAndEscaped) {
  WorkerRig rig;
  rig.answer(TalvaneResult{"hi\r\n[info] pasted: FORGED\x1b[31m \"x\"", std::nullopt});
  rig.start();
  rig.send(Cmd::Start);
  rig.record_samples(kRate);
  rig.send(Cmd::Stop);
  rig.close();
  EXPECT_EQ(
      rig.log.lines("talvane_helper::macos info copied: "),
      Events{
          R"(talvane_helper::macos info copied: "hi\r\n[info] pasted: FORGED\u{1b}[31m \"x\"")"});
  EXPECT_TRUE(rig.log.lines("talvane_helper::macos info pasted").empty());
}

// From "Transcribing…" until the outcome a press cannot be recorded; the key monitor asks.
TEST(Worker, IsBusyFromTranscribingUntilTheOutcome) {
  WorkerRig rig;
  rig.hold_transcription();
  rig.start();
  rig.send(Cmd::Start);
  rig.record_samples(kRate);
  EXPECT_FALSE(tell_if_worker_busy()) << "recording is not busy";
  rig.send(Cmd::Stop);
  ASSERT_TRUE(rig.timeline.wait_for("transcribe 48000 @ 48000 with tok"));
  EXPECT_TRUE(tell_if_worker_busy());
  rig.release_transcription();
  ASSERT_TRUE(rig.timeline.wait_for("overlay: Copied"));
  EXPECT_FALSE(tell_if_worker_busy());
  rig.close();
  // "Busy" replaced "Transcribing…", and the outcome replaced it in turn.
  EXPECT_TRUE(rig.timeline.wait_for("overlay hidden", 3));
  EXPECT_EQ(overlay_events(rig),
            (Events{"overlay: Listening…", "overlay hidden", "overlay: Transcribing…",
                    "overlay: Busy", "overlay hidden", "overlay: Copied", "overlay hidden"}));
}

// A stream that notes on the timeline what the worker asks of it and answers at release with
// what the test chose. It reads the live recording when it ends, as a real stream would have.
class FakeStream final : public UploadStream {
 public:
  FakeStream(Timeline& timeline, LiveSamples live, std::optional<Result<TalvaneResult>> outcome)
      : timeline_(timeline), live_(std::move(live)), outcome_(std::move(outcome)) {}

  std::optional<Result<TalvaneResult>> finish(std::span<const float> recording) override {
    std::vector<float> live;
    live_(0, live);
    timeline_.record(fmt::format("stream finish {} (live {})", recording.size(), live.size()));
    return outcome_;
  }
  void cancel() override { timeline_.record("stream cancel"); }

 private:
  Timeline& timeline_;
  LiveSamples live_;
  std::optional<Result<TalvaneResult>> outcome_;
};

// Streams every recording; each stream ends with `outcome`.
void stream_with(WorkerRig& rig, std::optional<Result<TalvaneResult>> outcome) {
  rig.start_stream = [&rig, outcome](const Config& config, LiveSamples live, std::uint32_t rate) {
    rig.timeline.record(fmt::format("stream start @ {} with {}", rate, config.api_token));
    return std::make_unique<FakeStream>(rig.timeline, std::move(live), outcome);
  };
}

// The stream's answer goes through the same steps as the one-shot upload's: the same overlay
// and the same log, with no upload at release; a stream with no answer leaves the recording,
// whole, to the one-shot upload.
TEST(WorkerStream, TheAnswerIsHandledAsTheOneShotUploadsAndNoAnswerFallsBackToIt) {
  // Runs one dictation to its outcome label.
  const auto run = [](std::optional<std::optional<Result<TalvaneResult>>> stream,
                      const char* label = "overlay: Copied") {
    WorkerRig rig;
    if (stream)
      stream_with(rig, *stream);
    rig.answer(TalvaneResult{"one shot", std::nullopt});
    rig.start();
    rig.send(Cmd::Start);
    rig.record_samples(kRate);
    rig.send(Cmd::Stop);
    EXPECT_TRUE(rig.timeline.wait_for(label));
    rig.close();
    struct Seen {
      Events overlay, log, transcribe, stream;
      std::size_t budgets = 0;  // the release budget's lines, whose times differ run by run
    };
    Seen seen{overlay_events(rig), rig.log.lines("talvane_helper::macos "),
              rig.timeline.events("transcribe"), rig.timeline.events("stream")};
    seen.budgets = std::erase_if(seen.log, [](const std::string& line) {
      return line.starts_with("talvane_helper::macos debug release to copy: capture stop ");
    });
    return seen;
  };
  const auto one_shot = run(std::nullopt);
  ASSERT_EQ(one_shot.transcribe, Events{"transcribe 48000 @ 48000 with tok"});
  EXPECT_EQ(one_shot.budgets, 1u);

  const auto streamed = run(Result<TalvaneResult>(TalvaneResult{"one shot", std::nullopt}));
  EXPECT_EQ(streamed.overlay, one_shot.overlay);
  EXPECT_EQ(streamed.log, one_shot.log);
  EXPECT_EQ(streamed.budgets, 1u);
  EXPECT_TRUE(streamed.transcribe.empty());
  // The capture buffer still holds the whole recording, and hands it over only at release.
  EXPECT_EQ(streamed.stream,
            (Events{"stream start @ 48000 with tok", "stream finish 48000 (live 48000)"}));

  const auto failed =
      run(Result<TalvaneResult>(Error("server 401 Unauthorized: \"no\"")), "overlay: Failed");
  EXPECT_EQ(failed.overlay, (Events{"overlay: Listening…", "overlay hidden",
                                    "overlay: Transcribing…", "overlay: Failed"}));
  EXPECT_TRUE(failed.transcribe.empty());
  EXPECT_EQ(failed.budgets, 0u);

  const auto fell_back = run(std::optional<Result<TalvaneResult>>());
  EXPECT_EQ(fell_back.overlay, one_shot.overlay);
  EXPECT_EQ(fell_back.log, one_shot.log);
  EXPECT_EQ(fell_back.budgets, 1u);
  EXPECT_EQ(fell_back.transcribe, one_shot.transcribe);
}

// Whatever ends a hold without a transcription aborts its stream, and nothing is uploaded.
TEST(WorkerStream, EveryDiscardedRecordingAbortsItsStream) {
  const struct {
    const char* name;
    std::vector<Cmd> after_start;
    std::size_t samples;
  } cases[] = {
      {"cancel", {Cmd::Cancel}, kRate},
      {"too short", {Cmd::Stop}, kRate / 10 - 1},
      {"second start", {Cmd::Start, Cmd::Cancel}, kRate},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerRig rig;
    stream_with(rig, Result<TalvaneResult>(TalvaneResult{"never", std::nullopt}));
    rig.start();
    rig.send(Cmd::Start);
    rig.record_samples(c.samples);
    for (Cmd cmd : c.after_start)
      rig.send(cmd);
    rig.close();
    const Events events = rig.timeline.events("stream");
    EXPECT_EQ(std::count(events.begin(), events.end(), "stream cancel"),
              std::count(events.begin(), events.end(), "stream start @ 48000 with tok"));
    EXPECT_TRUE(rig.timeline.events("stream finish").empty());
    EXPECT_TRUE(rig.timeline.events("transcribe").empty());
  }
}

// The stream was started with the settings of the press; when the release finds others, the
// upload follows the new ones.
TEST(WorkerStream, SettingsChangedDuringTheHoldGoToTheOneShotUpload) {
  WorkerRig rig;
  stream_with(rig, Result<TalvaneResult>(TalvaneResult{"stale", std::nullopt}));
  rig.start();
  rig.send(Cmd::Start);
  rig.record_samples(kRate);
  rig.configure(config_text(false, "new"));
  rig.send(Cmd::Stop);
  rig.close();
  EXPECT_EQ(rig.timeline.events("stream"),
            (Events{"stream start @ 48000 with tok", "stream cancel"}));
  EXPECT_EQ(rig.timeline.events("transcribe"), Events{"transcribe 48000 @ 48000 with new"});
}

// Which endings of a recording keep it for a retry, and what the overlay says then.
TEST(WorkerKeep, OnlyAFailureTheServerMayGetOverKeepsTheRecording) {
  const Error no_server = Error("Connection refused").context("talvane request failed");
  const struct {
    const char* name;
    Result<TalvaneResult> answer;
    std::size_t samples;
    Cmd end;
    bool kept;
    std::string label;  // empty: the overlay only hides
  } cases[] = {
      {"no server", no_server, kRate, Cmd::Stop, true, "Saved — Retry from the menu"},
      {"server error", Error("server 503 Service Unavailable: \"\""), kRate, Cmd::Stop, true,
       "Saved — Retry from the menu"},
      {"no speech", Error("no speech"), kRate, Cmd::Stop, false, "No speech"},
      {"refused", Error("server 401 Unauthorized: \"no\""), kRate, Cmd::Stop, false, "Failed"},
      {"transcribed", TalvaneResult{"hello", std::nullopt}, kRate, Cmd::Stop, false, "Copied"},
      {"cancelled", no_server, kRate, Cmd::Cancel, false, ""},
      {"too short", no_server, kRate / 10 - 1, Cmd::Stop, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerRig rig;
    rig.keep_recordings();
    rig.answer(c.answer);
    rig.start();
    rig.send(Cmd::Start);
    rig.record_samples(c.samples);
    rig.send(c.end);
    rig.close();
    EXPECT_EQ(rig.kept->files().size(), c.kept ? 1u : 0u);
    if (!c.label.empty()) {
      EXPECT_TRUE(rig.timeline.wait_for("overlay: " + c.label));
    }
    EXPECT_EQ(!rig.log.lines("talvane_helper::macos info kept for a retry: ").empty(), c.kept);
  }
}

TEST(WorkerKeep, ARetryDeliversTheKeptRecordingAndDeletesItOnceTranscribed) {
  WorkerRig rig;
  rig.keep_recordings();
  rig.answer(Error("timed out").context("talvane request failed"));
  rig.start();
  rig.send(Cmd::Start);
  rig.record_samples(kRate);
  rig.send(Cmd::Stop);
  // The server is still away: the recording stays for the next try.
  rig.send(Cmd::Retry);
  ASSERT_TRUE(rig.timeline.wait_for("overlay: Saved — Retry from the menu", 2));
  ASSERT_EQ(rig.kept->files().size(), 1u);

  rig.answer(TalvaneResult{"said once", std::nullopt});
  rig.send(Cmd::Retry);
  ASSERT_TRUE(rig.timeline.wait_for("overlay: Copied"));
  rig.close();
  // One second at 48 kHz comes back as one second at 16 kHz.
  EXPECT_EQ(rig.timeline.events("transcribe"),
            (Events{"transcribe 48000 @ 48000 with tok", "transcribe 16000 @ 16000 with tok",
                    "transcribe 16000 @ 16000 with tok"}));
  EXPECT_EQ(rig.timeline.events("clipboard: "), Events{"clipboard: said once"});
  EXPECT_TRUE(rig.kept->files().empty());
  EXPECT_FALSE(rig.log.lines("talvane_helper::macos info kept recording deleted: ").empty());
  // A retry follows no release: it has no release budget.
  EXPECT_TRUE(rig.log.lines("talvane_helper::macos debug release to ").empty());
}

TEST(WorkerKeep, ARetryTakesTheNewestAndDropsOneTheServerWillNeverTranscribe) {
  WorkerRig rig;
  rig.keep_recordings();
  rig.answer(Error("server 500 Internal Server Error: \"\""));
  rig.start();
  std::size_t kept = 0;
  for (std::size_t samples : {kRate, kRate / 2}) {
    rig.send(Cmd::Start);
    rig.record_samples(samples);
    rig.send(Cmd::Stop);
    ASSERT_TRUE(rig.timeline.wait_for("overlay: Saved — Retry from the menu", ++kept));
  }
  rig.answer(Error("no speech"));
  rig.send(Cmd::Retry);
  ASSERT_TRUE(rig.timeline.wait_for("overlay: No speech"));
  rig.answer(TalvaneResult{"the first", std::nullopt});
  rig.send(Cmd::Retry);
  ASSERT_TRUE(rig.timeline.wait_for("overlay: Copied"));
  rig.send(Cmd::Retry);
  ASSERT_TRUE(rig.timeline.wait_for("overlay: Nothing to retry"));
  rig.close();
  const Events transcribed = rig.timeline.events("transcribe");
  ASSERT_EQ(transcribed.size(), 4u);
  EXPECT_EQ(transcribed[2], "transcribe 8000 @ 16000 with tok");
  EXPECT_EQ(transcribed[3], "transcribe 16000 @ 16000 with tok");
  EXPECT_TRUE(rig.kept->files().empty());
}

TEST(WorkerKeep, PasteLastDeliversTheLastTranscriptAgainWithoutAnUpload) {
  WorkerRig rig;
  rig.keep_recordings();
  rig.start();
  rig.send(Cmd::PasteLast);
  ASSERT_TRUE(rig.timeline.wait_for("overlay: Nothing to paste"));
  rig.send(Cmd::Start);
  rig.record_samples(kRate);
  rig.send(Cmd::Stop);
  ASSERT_TRUE(rig.timeline.wait_for("overlay: Copied"));
  // A later failure does not replace the last text.
  rig.answer(Error("no speech"));
  rig.send(Cmd::Start);
  rig.record_samples(kRate);
  rig.send(Cmd::Stop);
  rig.send(Cmd::PasteLast);
  ASSERT_TRUE(rig.timeline.wait_for("overlay: Copied", 2));
  rig.close();
  EXPECT_EQ(rig.timeline.events("transcribe").size(), 2u);
  EXPECT_EQ(rig.timeline.events("clipboard: "),
            (Events{"clipboard: hello world", "clipboard: hello world"}));
}

TEST(WorkerKeep, DeleteKeptRemovesEveryKeptRecording) {
  WorkerRig rig;
  rig.keep_recordings();
  rig.answer(Error("Connection refused").context("talvane request failed"));
  rig.start();
  for (std::size_t i = 1; i <= 3; ++i) {
    rig.send(Cmd::Start);
    rig.record_samples(kRate / 5);
    rig.send(Cmd::Stop);
    ASSERT_TRUE(rig.timeline.wait_for("overlay: Saved — Retry from the menu", i));
  }
  rig.send(Cmd::DeleteKept);
  ASSERT_TRUE(rig.timeline.wait_for("overlay: Recordings deleted"));
  rig.close();
  EXPECT_TRUE(rig.kept->files().empty());
  EXPECT_TRUE(rig.log.contains("talvane_helper::macos info deleted 3 kept recordings"));
}

// A recording that cannot be kept costs only the keeping: the failure shows as it would
// without a store, and the worker goes on.
TEST(WorkerKeep, AFailureToKeepIsLoggedAndNotFatal) {
  WorkerRig rig;
  rig.keep_recordings();
  std::ofstream(rig.kept->folder()) << "a file where the folder should be";
  rig.answer(Error("Connection refused").context("talvane request failed"));
  rig.start();
  rig.send(Cmd::Start);
  rig.record_samples(kRate);
  rig.send(Cmd::Stop);
  ASSERT_TRUE(rig.timeline.wait_for("overlay: No server"));
  rig.answer(TalvaneResult{"still here", std::nullopt});
  rig.send(Cmd::Start);
  rig.record_samples(kRate);
  rig.send(Cmd::Stop);
  ASSERT_TRUE(rig.timeline.wait_for("overlay: Copied"));
  rig.close();
  EXPECT_FALSE(rig.log.lines("talvane_helper::macos error keep recording: ").empty());
}

}  // namespace
}  // namespace talvane
