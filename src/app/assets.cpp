#include "app/assets.h"

#include <brotli/decode.h>

#include <memory>

namespace wrenlow::app {

std::optional<std::string> brotli_decompress(std::span<const unsigned char> stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;

  std::string out;
  const std::uint8_t* next_in = stream.data();
  std::size_t avail_in = stream.size();
  constexpr std::size_t kChunk = 64 * 1024;
  for (;;) {
    const std::size_t used = out.size();
    out.resize(used + kChunk);
    std::uint8_t* next_out = reinterpret_cast<std::uint8_t*>(out.data()) + used;
    std::size_t avail_out = kChunk;
    const BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.resize(used + (kChunk - avail_out));
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after the end of the stream mean the stored data is not what the build wrote.
      if (avail_in != 0) return std::nullopt;
      return out;
    }
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // Either damaged, or the input ran out before the stream ended.
    return std::nullopt;
  }
}

const EmbeddedFile* EmbeddedAssetTable::find(std::string_view key) const {
  if (!data_ || data_->slots.empty()) return nullptr;
  const std::size_t mask = data_->slots.size() - 1;
  std::size_t slot = static_cast<std::size_t>(embedded_key_hash(key)) & mask;
  for (std::size_t probes = 0; probes < data_->slots.size(); ++probes) {
    const std::uint32_t entry = data_->slots[slot];
    if (entry == 0) return nullptr;
    const EmbeddedFile& file = data_->files[entry - 1];
    if (file.key == key) return &file;
    slot = (slot + 1) & mask;
  }
  return nullptr;
}

std::optional<std::string> EmbeddedAssetTable::get(std::string_view key) const {
  const EmbeddedFile* file = find(key);
  if (!file) return std::nullopt;
  return brotli_decompress({file->data, file->size});
}

std::vector<std::string> EmbeddedAssetTable::hashes(std::string_view key) const {
  std::vector<std::string> out;
  if (!data_) return out;
  for (std::string_view h : data_->script_hashes) out.emplace_back(h);
  for (const EmbeddedPageHashes& page : data_->page_hashes) {
    if (page.key != key) continue;
    for (std::string_view h : page.hashes) out.emplace_back(h);
  }
  return out;
}

std::vector<std::string_view> EmbeddedAssetTable::keys() const {
  std::vector<std::string_view> out;
  if (!data_) return out;
  out.reserve(data_->files.size());
  for (const EmbeddedFile& f : data_->files) out.push_back(f.key);
  return out;
}

std::size_t EmbeddedAssetTable::stored_bytes() const {
  std::size_t total = 0;
  if (data_)
    for (const EmbeddedFile& f : data_->files) total += f.size;
  return total;
}

}  // namespace wrenlow::app
