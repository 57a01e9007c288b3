/*
 * Chooses how TLXQuantizer builds its palette and answers color-to-index queries. The constructor
 * switches the source to read access for its own duration, then tries the source's palette or a
 * gray ramp, then an exact collection of distinct colors, and finally box splitting or NeuQuant.
 * RGBIndex dispatches to whichever of exact_, neural_ or boxes_ was created, falling back to the
 * gray formula or a palette lookup. TExactTable is a linear-probing hash that also keeps colors in
 * first-seen order.
 */
#include "imaging/model/quantizer.h"

#include <algorithm>

#include "imaging/model/neurquant.h"
#include "imaging/model/stdquant.h"

namespace {
// Fewer colors than this are quantized by box splitting, more by NeuQuant.
constexpr int NeuQuantMinColors = 128;
constexpr int SourcePaletteSize = 256;
// The high bit makes a stored black distinct from an empty slot, whose key is 0.
constexpr uint32_t UsedSlot = 0x80000000u;

inline uint32_t PackRGB(uint8_t r, uint8_t g, uint8_t b) { return uint32_t(r) << 16 | uint32_t(g) << 8 | b; }

// The quantizer only reads rows: file-backed rows need not be written back.
class TReadOnlyRows {
 public:
  // Restores the previous access mode in the destructor, including on early return.
  explicit TReadOnlyRows(TLXBitmap& bmp) : bmp_(bmp), saved_(bmp.Access) { bmp.Access = lxaRead; }
  ~TReadOnlyRows() { bmp_.Access = saved_; }
  TReadOnlyRows(const TReadOnlyRows&) = delete;
  TReadOnlyRows& operator=(const TReadOnlyRows&) = delete;

 private:
  TLXBitmap& bmp_;
  TLXAccess saved_;
};
}  // namespace

// --- exact-color table -----------------------------------------------------

TLXQuantizer::TExactTable::TExactTable(int limit, int64_t pixels) : limit_(limit) {
  // Never more entries than the limit, the pixels or the 2^24 colors.
  const int64_t most = std::min<int64_t>({limit, pixels, int64_t{1} << 24}) + 1;
  // The capacity doubles until it is at least twice the entry count, keeping the load at or below
  // half so probes always reach an empty slot. shift_ stays 32 minus log2(capacity). Example:
  // limit 256 on a large image gives capacity 1024 and shift 22.
  uint32_t capacity = 16;
  shift_ = 28;
  while (capacity < 2 * most) {
    capacity <<= 1;
    --shift_;
  }
  mask_ = capacity - 1;
  keys_.assign(capacity, 0);
  values_.assign(capacity, -1);
}

int TLXQuantizer::TExactTable::Find(uint32_t rgb) const {
  const uint32_t key = rgb | UsedSlot;
  // Linear probing: an empty slot ends the chain, so the color is absent.
  for (uint32_t slot = Slot(rgb);; slot = (slot + 1) & mask_) {
    if (keys_[slot] == key) return values_[slot];
    if (keys_[slot] == 0) return -1;
  }
}

bool TLXQuantizer::TExactTable::Add(uint32_t rgb) {
  // Add does no duplicate check; CollectExactColors calls Find first.
  if (static_cast<int>(colors_.size()) >= limit_) return false;
  uint32_t slot = Slot(rgb);
  while (keys_[slot] != 0) slot = (slot + 1) & mask_;
  keys_[slot] = rgb | UsedSlot;
  values_[slot] = static_cast<int>(colors_.size());
  colors_.push_back(rgb);
  return true;
}

// --- quantizer -------------------------------------------------------------

TLXQuantizer::TLXQuantizer(TLXBitmap& source, int /*method*/, int quality, int colors, int /*reserved*/,
                           TRGB* palette)
    : source_(source), colors_(colors) {
  TReadOnlyRows readOnly(source);
  gray_ = source.IsGrayscale();
  // With no colors requested, nothing is built, and RGBIndex returns 0.
  if (colors_ < 1) return;  // nothing to choose

  if (gray_ || source.PixelFormat() != lx24RGB) {
    if (source.PixelFormat() == lx8p) {
      const TRGB* own = source.Palette();
      if (own && palette) std::copy(own, own + std::min(colors_, SourcePaletteSize), palette);
    } else if (gray_ && palette) {
      // Uniform ramp: entry q is Trunc(256 / colors * q), computed exactly.
      for (int q = 0; q < colors_; ++q) {
        // Example: 4 colors give the levels 0, 64, 128 and 192.
        const uint8_t level = static_cast<uint8_t>(256LL * q / colors_);
        palette[q] = TRGB(level, level, level);
      }
    }
    return;
  }

  if (CollectExactColors()) {
    if (palette) {
      const std::vector<uint32_t>& found = exact_->Colors();
      // Unpacks each packed color byte by byte, starting with the low byte.
      for (size_t k = 0; k < found.size(); ++k)
        palette[k] = TRGB(static_cast<uint8_t>(found[k]), static_cast<uint8_t>(found[k] >> 8),
                          static_cast<uint8_t>(found[k] >> 16));
    }
    return;
  }

  if (colors_ < NeuQuantMinColors) {
    boxes_ = std::make_unique<TLXStdQuant>(source, colors_);
    if (palette) boxes_->GetPalette(palette);
  } else {
    const int64_t pixels = static_cast<int64_t>(source.Width()) * source.Height();
    neural_ = std::make_unique<TLXNeuQuant>(source, colors_, NeuQuantSamplingFactor(quality, pixels));
    if (palette) neural_->GetPalette(palette);
  }
}

TLXQuantizer::~TLXQuantizer() = default;

// Fails as soon as more distinct colors appear than colors_. exact_ is set only on success, so a
// failed attempt leaves the other strategies free to run.
bool TLXQuantizer::CollectExactColors() {
  const int width = source_.Width();
  const int height = source_.Height();
  auto table = std::make_unique<TExactTable>(colors_, static_cast<int64_t>(width) * height);
  bool haveLast = false;
  uint32_t last = 0;
  for (int y = 0; y < height; ++y) {
    const uint8_t* p = source_.Scanline(y);
    for (int x = 0; x < width; ++x, p += 3) {
      // The third byte of each pixel becomes the high (red) byte of the packed color.
      const uint32_t rgb = PackRGB(p[2], p[1], p[0]);
      // Repeats of the previous pixel's color skip the hash lookup.
      if (haveLast && rgb == last) continue;
      haveLast = true;
      last = rgb;
      if (table->Find(rgb) < 0 && !table->Add(rgb)) return false;  // one color too many
    }
  }
  exact_ = std::move(table);
  return true;
}

int TLXQuantizer::PaletteSearch(uint8_t r, uint8_t g, uint8_t b) {
  const TRGB* own = source_.Palette();
  if (!own) return 0;
  const int count = std::min(colors_, SourcePaletteSize);
  for (int k = 0; k < count; ++k)
    if (own[k].r == r && own[k].g == g && own[k].b == b) return k;
  return 0;
}

int TLXQuantizer::RGBIndex(uint32_t rgb) {
  const uint8_t r = static_cast<uint8_t>(rgb >> 16), g = static_cast<uint8_t>(rgb >> 8), b = static_cast<uint8_t>(rgb);
  // Returns -1 for a color that never appeared in the image.
  if (exact_) return exact_->Find(rgb & 0xFFFFFF);
  if (colors_ < 1) return 0;
  // Uses the red byte only. Example: 4 colors and red 200 give 200 * 4 / 256 = 3.
  if (gray_) return static_cast<int>(static_cast<int64_t>(r) * colors_ / 256);
  if (neural_) return neural_->Index(r, g, b);
  if (boxes_) return boxes_->Index(r, g, b);
  return PaletteSearch(r, g, b);
}

bool TLXQuantizer::IsGray() const { return gray_; }
