#include "tests/asr/random_model.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace lumaread::asr::testing {

namespace {

constexpr int32_t kMagic = 0x67676d6c;  // "ggml"
constexpr int32_t kVocab = 51865;       // multilingual: language tokens exist
constexpr int32_t kTextTokens = 50257;  // written; the loader adds the special tokens
constexpr int32_t kAudioCtx = 1500;
constexpr int32_t kTextCtx = 448;
constexpr int32_t kHeads = 6;
constexpr int32_t kLayers = 4;
constexpr int32_t kMels = 80;
constexpr int32_t kFFT = 201;

// IEEE half precision of a small float (no infinities or NaN needed here).
uint16_t ToHalf(float f) {
  uint32_t x;
  std::memcpy(&x, &f, sizeof x);
  uint16_t sign = static_cast<uint16_t>((x >> 16) & 0x8000);
  int32_t exp = static_cast<int32_t>((x >> 23) & 0xFF) - 127 + 15;
  uint32_t mant = x & 0x7FFFFF;
  if (exp <= 0) return sign;  // flush tiny values to zero
  if (exp >= 31) return static_cast<uint16_t>(sign | 0x7BFF);
  uint16_t h = static_cast<uint16_t>(sign | (exp << 10) | (mant >> 13));
  if (mant & 0x1000) ++h;  // round half up
  return h;
}

class Writer {
 public:
  Writer(FILE* f, uint32_t seed) : f_(f), rng_(seed) {}
  void I32(int32_t v) { Raw(&v, sizeof v); }
  void F32(float v) { Raw(&v, sizeof v); }
  void Raw(const void* p, size_t n) {
    if (ok_ && std::fwrite(p, 1, n, f_) != n) ok_ = false;
  }
  bool ok() const { return ok_; }

  // One tensor; dims innermost first, as the loader reads them. Matrices are
  // float16 (the converter's choice, and what the convolutions require);
  // vectors, biases and positional embeddings float32.
  void Tensor(const std::string& name, std::vector<int32_t> dims, float scale, float offset = 0,
              const std::function<void(std::vector<float>&)>& adjust = nullptr) {
    bool f16 = dims.size() >= 2 && name.find(".bias") == std::string::npos &&
               name.find("positional_embedding") == std::string::npos;
    I32(static_cast<int32_t>(dims.size()));
    I32(static_cast<int32_t>(name.size()));
    I32(f16 ? 1 : 0);
    size_t n = 1;
    for (int32_t d : dims) {
      I32(d);
      n *= static_cast<size_t>(d);
    }
    Raw(name.data(), name.size());
    std::uniform_real_distribution<float> dist(-scale, scale);
    buf_.resize(n);
    for (auto& v : buf_) v = offset + (scale == 0 ? 0 : dist(rng_));
    if (adjust) adjust(buf_);
    if (f16) {
      half_.resize(n);
      for (size_t i = 0; i < n; ++i) half_[i] = ToHalf(buf_[i]);
      Raw(half_.data(), n * sizeof(uint16_t));
    } else {
      Raw(buf_.data(), n * sizeof(float));
    }
  }

 private:
  FILE* f_;
  std::mt19937 rng_;
  std::vector<float> buf_;
  std::vector<uint16_t> half_;
  bool ok_ = true;
};

// Readable made-up tokens: whole words with a leading blank, word endings,
// and punctuation, so that the output exercises word and cue building.
std::string TokenText(int32_t i) {
  // The decoder looks these up by text.
  if (i == 1) return " ";
  if (i == 2) return " -";
  if (i == 3) return " '";
  static const char* const kPunct[] = {".", ",", "?", "!", "'s", "ing", "ed"};
  if (i % 23 == 0) return kPunct[(i / 23) % 7];
  std::string w = " ";
  int32_t v = i;
  do {
    w.push_back(static_cast<char>('a' + v % 26));
    v /= 26;
  } while (v > 0 && w.size() < 7);
  return w;
}

// Fixed next-token scores: one word, then the end of text a little above it,
// all else far below. The first token may not be the end of text, so each
// 30-second window reads as that one word: quick, and the same on every run.
float Logit(int32_t t) {
  constexpr int32_t kEndOfText = 50257, kWord = 1001;
  if (t == kEndOfText) return 5.0f;
  if (t == kWord) return 4.3f;
  return -10.0f;
}

void Layer(Writer& w, const std::string& prefix, int32_t n, float s, bool cross) {
  auto attn = [&](const std::string& a) {
    w.Tensor(prefix + a + "_ln.weight", {n}, 0, 1);
    w.Tensor(prefix + a + "_ln.bias", {n}, 0);
    w.Tensor(prefix + a + ".query.weight", {n, n}, s);
    w.Tensor(prefix + a + ".query.bias", {n}, s);
    w.Tensor(prefix + a + ".key.weight", {n, n}, s);
    w.Tensor(prefix + a + ".value.weight", {n, n}, s);
    w.Tensor(prefix + a + ".value.bias", {n}, s);
    w.Tensor(prefix + a + ".out.weight", {n, n}, s);
    w.Tensor(prefix + a + ".out.bias", {n}, s);
  };
  attn("attn");
  if (cross) attn("cross_attn");
  w.Tensor(prefix + "mlp_ln.weight", {n}, 0, 1);
  w.Tensor(prefix + "mlp_ln.bias", {n}, 0);
  w.Tensor(prefix + "mlp.0.weight", {n, 4 * n}, s);
  w.Tensor(prefix + "mlp.0.bias", {4 * n}, s);
  w.Tensor(prefix + "mlp.2.weight", {4 * n, n}, s);
  w.Tensor(prefix + "mlp.2.bias", {n}, s);
}

}  // namespace

bool WriteRandomWhisperModel(const std::filesystem::path& path, const RandomModelOptions& o) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  Writer w(f, o.seed);
  const int32_t n = o.n_state;
  const float s = 0.1f;

  // Hyper-parameters, in the converter's order; the last is the weight type.
  for (int32_t v : {kMagic, kVocab, kAudioCtx, n, kHeads, kLayers, kTextCtx, n, kHeads, kLayers,
                    kMels, 1}) {
    w.I32(v);
  }
  // Mel filters: plain triangles over the frequency bins.
  w.I32(kMels);
  w.I32(kFFT);
  for (int m = 0; m < kMels; ++m) {
    float center = (m + 1) * static_cast<float>(kFFT - 1) / (kMels + 1);
    for (int k = 0; k < kFFT; ++k) {
      float d = 1.0f - std::abs(static_cast<float>(k) - center) / 3.0f;
      w.F32(d > 0 ? d : 0);
    }
  }
  w.I32(kTextTokens);
  for (int32_t i = 0; i < kTextTokens; ++i) {
    std::string t = TokenText(i);
    w.I32(static_cast<int32_t>(t.size()));
    w.Raw(t.data(), t.size());
  }

  w.Tensor("encoder.positional_embedding", {n, kAudioCtx}, s);
  w.Tensor("encoder.conv1.weight", {3, kMels, n}, s);
  w.Tensor("encoder.conv1.bias", {1, n}, s);
  w.Tensor("encoder.conv2.weight", {3, n, n}, s);
  w.Tensor("encoder.conv2.bias", {1, n}, s);
  for (int l = 0; l < kLayers; ++l) Layer(w, "encoder.blocks." + std::to_string(l) + ".", n, s, false);
  w.Tensor("encoder.ln_post.weight", {n}, 0, 1);
  w.Tensor("encoder.ln_post.bias", {n}, 0);
  w.Tensor("decoder.positional_embedding", {n, kTextCtx}, s);
  // The decoder's final norm has no weight and a bias of (1, 0, 0, ...), so its
  // output is that fixed vector and the logits are column 0 of the token
  // embedding, whatever was heard: the decoding does not depend on rounding in
  // the encoder, so runs are repeatable.
  w.Tensor("decoder.token_embedding.weight", {n, kVocab}, s, 0, [&](std::vector<float>& e) {
    for (int32_t t = 0; t < kVocab; ++t) e[static_cast<size_t>(t) * n] = Logit(t);
  });
  for (int l = 0; l < kLayers; ++l) Layer(w, "decoder.blocks." + std::to_string(l) + ".", n, s, true);
  w.Tensor("decoder.ln.weight", {n}, 0, 0);
  w.Tensor("decoder.ln.bias", {n}, 0, 0, [](std::vector<float>& b) { b[0] = 1; });

  bool ok = w.ok() && std::fflush(f) == 0;
  if (ok && o.truncate_at > 0) ok = ::ftruncate(fileno(f), o.truncate_at) == 0;
  return std::fclose(f) == 0 && ok;
}

}  // namespace lumaread::asr::testing

namespace lumaread::asr::testing {

bool WriteLoudnessVadModel(const std::filesystem::path& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  Writer w(f, 1);
  const std::string type = "silero-16k";
  w.I32(kMagic);
  w.I32(static_cast<int32_t>(type.size()));
  w.Raw(type.data(), type.size());
  for (int32_t v : {5, 1, 2}) w.I32(v);  // version
  w.I32(512);                              // window (samples)
  w.I32(64);                               // context (samples)
  // Encoder layers (in, out, kernel), LSTM sizes, final convolution.
  const int32_t layers[4][3] = {{129, 128, 3}, {128, 64, 3}, {64, 64, 3}, {64, 128, 3}};
  w.I32(4);
  for (const auto& l : layers) {
    for (int32_t v : l) w.I32(v);
  }
  for (int32_t v : {128, 128, 128, 1}) w.I32(v);

  // Every tensor: dims innermost first, float16 or float32 as the loader wants.
  auto tensor = [&](const std::string& name, std::vector<int32_t> dims, bool f16, const std::vector<float>& data) {
    w.I32(static_cast<int32_t>(dims.size()));
    w.I32(static_cast<int32_t>(name.size()));
    w.I32(f16 ? 1 : 0);
    for (int32_t d : dims) w.I32(d);
    w.Raw(name.data(), name.size());
    if (f16) {
      std::vector<uint16_t> h(data.size());
      for (size_t i = 0; i < data.size(); ++i) h[i] = ToHalf(data[i]);
      w.Raw(h.data(), h.size() * sizeof(uint16_t));
    } else {
      w.Raw(data.data(), data.size() * sizeof(float));
    }
  };
  auto zeros = [](size_t n) { return std::vector<float>(n, 0.0f); };

  // The spectrum's bins 2-40 (125 Hz to 2.5 kHz) as real and imaginary parts:
  // channel c is real for c < 129, imaginary for c - 129.
  std::vector<float> basis = zeros(256 * 258);
  for (int bin = 2; bin <= 40; ++bin) {
    for (int n = 0; n < 256; ++n) {
      double a = 2 * M_PI * bin * n / 256.0;
      basis[static_cast<size_t>(n + 256 * bin)] = static_cast<float>(std::cos(a));
      basis[static_cast<size_t>(n + 256 * (129 + bin))] = static_cast<float>(std::sin(a));
    }
  }
  tensor("_model.stft.forward_basis_buffer", {256, 1, 258}, true, basis);
  // Encoder: channel 0 sums those bins, then passes through unchanged
  // (kernel index 1 is the centre; layout kernel + K * (in + IN * out)).
  for (int l = 0; l < 4; ++l) {
    const int32_t in = layers[l][0], out = layers[l][1], k = layers[l][2];
    std::vector<float> weights = zeros(static_cast<size_t>(k * in * out));
    if (l == 0) {
      for (int bin = 2; bin <= 40; ++bin) weights[static_cast<size_t>(1 + k * bin)] = 1.0f / 64;
    } else {
      weights[1] = 1.0f;
    }
    const std::string base = "_model.encoder." + std::to_string(l) + ".reparam_conv.";
    tensor(base + "weight", {k, in, out}, true, weights);
    tensor(base + "bias", {out}, false, zeros(static_cast<size_t>(out)));
  }
  // LSTM: input and output gates open, forget gate shut, the cell follows
  // tanh(loudness) of channel 0, so hidden unit 0 is 0 in silence and near
  // 0.76 in speech.
  std::vector<float> ih = zeros(128 * 512);
  ih[static_cast<size_t>(0 + 128 * 256)] = 8.0f;
  std::vector<float> ih_bias = zeros(512);
  for (int r = 0; r < 128; ++r) {
    ih_bias[static_cast<size_t>(r)] = 10;         // input gate
    ih_bias[static_cast<size_t>(128 + r)] = -10;  // forget gate
    ih_bias[static_cast<size_t>(384 + r)] = 10;   // output gate
  }
  tensor("_model.decoder.rnn.weight_ih", {128, 512}, false, ih);
  tensor("_model.decoder.rnn.weight_hh", {128, 512}, false, zeros(128 * 512));
  tensor("_model.decoder.rnn.bias_ih", {512}, false, ih_bias);
  tensor("_model.decoder.rnn.bias_hh", {512}, false, zeros(512));
  // Speech probability sigmoid(30 h0 - 10): about 0 in silence, 1 in speech.
  std::vector<float> final_w = zeros(128);
  final_w[0] = 30;
  tensor("_model.decoder.decoder.2.weight", {128, 1}, true, final_w);
  tensor("_model.decoder.decoder.2.bias", {1}, false, {-10.0f});
  bool ok = w.ok();
  return std::fclose(f) == 0 && ok;
}

}  // namespace lumaread::asr::testing
