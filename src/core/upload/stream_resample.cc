#include "core/upload/stream_resample.h"

#include <algorithm>

#include "core/upload/resample.h"

namespace talvane {

StreamResampler::StreamResampler(std::uint32_t rate) : rate_(rate == 0 ? 1 : rate) {}

float StreamResampler::at(std::uint64_t index) const {
  return kept_[static_cast<std::size_t>(index - kept_from_)];
}

float StreamResampler::sample(std::uint64_t i) const {
  const std::uint64_t scaled = i * rate_;
  const std::uint64_t last = received_ - 1;
  const std::uint64_t k = std::min(scaled / kUploadRate, last);
  const float a = at(k);
  const float b = k + 1 <= last ? at(k + 1) : at(last);
  const float fraction = k == scaled / kUploadRate ? static_cast<float>(scaled % kUploadRate) /
                                                         static_cast<float>(kUploadRate)
                                                   : 0.0f;
  const float step = b - a;
  const float offset = fraction * step;
  return a + offset;
}

void StreamResampler::push(std::span<const float> input, std::vector<float>& out) {
  if (input.empty())
    return;
  if (rate_ == kUploadRate) {
    received_ += input.size();
    emitted_ += input.size();
    out.insert(out.end(), input.begin(), input.end());
    return;
  }
  kept_.insert(kept_.end(), input.begin(), input.end());
  received_ += input.size();
  // Output i is fixed once the input at its position and the one after it have arrived, and
  // only while it is one of the n × 16000 / rate samples the whole recording has at least.
  const std::uint64_t due = received_ * kUploadRate / rate_;
  while (emitted_ < due && (emitted_ * rate_) / kUploadRate + 1 < received_) {
    out.push_back(sample(emitted_));
    ++emitted_;
  }
  const std::uint64_t needed = std::min((emitted_ * rate_) / kUploadRate, received_ - 1);
  kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(needed - kept_from_));
  kept_from_ = needed;
}

void StreamResampler::finish(std::vector<float>& out) {
  if (received_ == 0 || rate_ == kUploadRate)
    return;
  const std::uint64_t total = std::max<std::uint64_t>(received_ * kUploadRate / rate_, 1);
  for (; emitted_ < total; ++emitted_)
    out.push_back(sample(emitted_));
}

}  // namespace talvane
