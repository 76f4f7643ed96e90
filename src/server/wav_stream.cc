#include "server/wav_stream.h"

#include <algorithm>

namespace talvane::server {
namespace {

constexpr std::size_t kRiffBytes = 12;
constexpr std::size_t kChunkHeadBytes = 8;
constexpr std::size_t kFormatBytes = 16;

}  // namespace

Result<std::vector<std::int16_t>> WavStream::feed(std::string_view bytes) {
  std::vector<std::int16_t> samples;
  while (!bytes.empty()) {
    switch (step_) {
      case Step::riff:
      case Step::chunk_head:
      case Step::format: {
        const std::size_t want = step_ == Step::riff         ? kRiffBytes
                                 : step_ == Step::chunk_head ? kChunkHeadBytes
                                                             : kFormatBytes;
        const std::size_t take = std::min(want - held_.size(), bytes.size());
        held_.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (held_.size() < want)
          break;
        if (Status taken = take_header(held_); !taken)
          return std::move(taken).error();
        held_.clear();
        break;
      }
      case Step::skip: {
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size()));
        bytes.remove_prefix(take);
        remaining_ -= take;
        if (remaining_ == 0)
          step_ = Step::chunk_head;
        break;
      }
      case Step::data: {
        std::size_t take = bytes.size();
        if (!open_ended_)
          take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, take));
        std::string_view data = bytes.substr(0, take);
        bytes.remove_prefix(take);
        remaining_ -= open_ended_ ? 0 : take;
        samples.reserve(samples.size() + (held_.size() + data.size()) / 2);
        if (!held_.empty() && !data.empty()) {
          samples.push_back(static_cast<std::int16_t>(static_cast<unsigned char>(held_[0]) |
                                                      static_cast<unsigned char>(data[0]) << 8));
          data.remove_prefix(1);
          held_.clear();
        }
        for (; data.size() >= 2; data.remove_prefix(2))
          samples.push_back(static_cast<std::int16_t>(static_cast<unsigned char>(data[0]) |
                                                      static_cast<unsigned char>(data[1]) << 8));
        held_.append(data);
        if (!open_ended_ && remaining_ == 0)
          step_ = Step::after_data;
        break;
      }
      case Step::after_data:
        // What follows the samples is not audio.
        bytes = {};
        break;
    }
  }
  return samples;
}

Status WavStream::take_header(std::string_view bytes) {
  switch (step_) {
    case Step::riff:
      if (bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE")
        return bad_audio("not a RIFF/WAVE file");
      step_ = Step::chunk_head;
      return {};
    case Step::chunk_head: {
      const std::string_view id = bytes.substr(0, 4);
      const std::uint32_t size = u32_le(bytes, 4);
      if (id == "fmt ") {
        if (size < kFormatBytes)
          return bad_audio("the format chunk is too short");
        remaining_ = size + (size % 2) - kFormatBytes;
        step_ = Step::format;
      } else if (id == "data") {
        if (!format_)
          return bad_audio("no format chunk before the data");
        if (Status checked = check_wav_format(*format_); !checked)
          return checked;
        open_ended_ = size == kUnknownWavLength;
        if (!open_ended_ && size % 2 != 0)
          return bad_audio("the data chunk ends inside a sample");
        remaining_ = size;
        step_ = remaining_ == 0 && !open_ended_ ? Step::after_data : Step::data;
      } else {
        remaining_ = static_cast<std::uint64_t>(size) + (size % 2);
        step_ = remaining_ == 0 ? Step::chunk_head : Step::skip;
      }
      return {};
    }
    case Step::format:
      format_ = wav_format_at(bytes);
      step_ = remaining_ == 0 ? Step::chunk_head : Step::skip;
      return {};
    default:
      return {};
  }
}

Status WavStream::finish() {
  switch (step_) {
    case Step::riff:
      return bad_audio("not a RIFF/WAVE file");
    case Step::chunk_head:
      return bad_audio(format_ ? "no data chunk" : "no format chunk");
    case Step::format:
      return bad_audio("the \"fmt \" chunk runs past the end of the file");
    case Step::skip:
      return bad_audio("the \"other\" chunk runs past the end of the file");
    case Step::data:
      if (!open_ended_)
        return bad_audio("the \"data\" chunk runs past the end of the file");
      if (!held_.empty())
        return bad_audio("the data chunk ends inside a sample");
      return {};
    case Step::after_data:
      return {};
  }
  return {};
}

}  // namespace talvane::server
