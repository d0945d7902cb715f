#pragma once
// The data cipher: Triple DES (encrypt-decrypt-encrypt, three
// independent 8-byte keys) in the service's own chaining mode, keyed from the
// RIPEMD-256 digest of a key string. Stored signature records depend on every detail
// of the chaining, so it is kept exactly:
//   F starts, fresh for every call, as E(FF FF FF FF FF FF FF FF);
//   a full block:  C = E(P xor F), then F := C xor F   (decoding: P = D(C) xor F);
//   a last partial block of n bytes is xor-ed with the first n bytes of S = E(F).
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/stream.h"

class TDataCipher {
 public:
  static constexpr std::size_t BlockSize = 8;
  using TBlock = std::array<std::uint8_t, BlockSize>;

  TDataCipher();
  ~TDataCipher();
  TDataCipher(const TDataCipher&) = delete;
  TDataCipher& operator=(const TDataCipher&) = delete;

  // Derives the three DES keys from the RIPEMD-256 digest of the key string's bytes
  // (bytes 0-7, 8-15 and 16-23; the last eight digest bytes are unused).
  void Init(std::string_view keyString);
  bool Initialized() const { return initialized_; }

  // Whole-buffer coding; each call starts the chaining afresh.
  std::string EncodeBuffer(std::string_view plain) const;
  std::string DecodeBuffer(std::string_view coded) const;

  // Codes count bytes of source from its position into dest (count < 0: the rest).
  void EncodeStream(TStream& source, TStream& dest, std::int64_t count = -1) const;
  void DecodeStream(TStream& source, TStream& dest, std::int64_t count = -1) const;

  // Single-block Triple DES without chaining.
  TBlock EncryptBlock(const TBlock& in) const;
  TBlock DecryptBlock(const TBlock& in) const;

 private:
  struct Keys;
  std::string Code(std::string_view in, bool encode) const;
  Keys* keys_;
  bool initialized_ = false;
};

// A decoder of whole enciphered records (DecodeBuffer) over a cipher of its own, keyed
// with keyString; copies share that cipher.
std::function<std::string(std::string_view coded)> DataCipherDecoder(std::string_view keyString);
