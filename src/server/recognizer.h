// Speech recognition with PocketSphinx: one decoder per recognition at a time, so a small pool
// of them lets several uploads be recognised at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "core/base/error.h"

namespace talvane::server {

// The three parts of a PocketSphinx model as the distribution lays them out in one folder.
struct ModelPaths {
  std::filesystem::path acoustic_model;  // folder
  std::filesystem::path language_model;
  std::filesystem::path dictionary;
};

// The US English model of the distribution's standard place.
std::filesystem::path default_model_dir();
ModelPaths model_paths_in(const std::filesystem::path& dir);

class Recognizer {
 public:
  // Takes about half a second and a hundred megabytes.
  static Result<std::unique_ptr<Recognizer>> load(const ModelPaths& model);
  ~Recognizer();
  Recognizer(const Recognizer&) = delete;
  Recognizer& operator=(const Recognizer&) = delete;

  // 16 kHz mono samples to lower-case words separated by blanks; empty when nothing was heard.
  Result<std::string> recognize(std::span<const std::int16_t> samples);

  struct Decoder;

 private:
  explicit Recognizer(std::unique_ptr<Decoder> decoder);
  std::unique_ptr<Decoder> decoder_;
};

struct Recognition {
  std::string words;
  // Spent recognising, not waiting for a free recogniser.
  std::chrono::milliseconds took{0};
};

class RecognizerPool {
 public:
  static Result<std::unique_ptr<RecognizerPool>> load(const ModelPaths& model, std::size_t count);

  // Waits for a free recogniser. Safe from several threads at once.
  Result<Recognition> recognize(std::span<const std::int16_t> samples);
  std::size_t size() const { return size_; }

 private:
  explicit RecognizerPool(std::vector<std::unique_ptr<Recognizer>> recognizers);

  std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<std::unique_ptr<Recognizer>> idle_;  // guarded by mutex_
  std::size_t size_;
};

}  // namespace talvane::server
