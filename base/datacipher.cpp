/*
 * Encrypts and decrypts byte strings and stream parts with three-key triple DES, keeping their
 * length. Init derives the keys from a key string and must run first, since the block functions
 * throw until then. Buffer and stream calls both end in Code, which starts its chain afresh on
 * each call, so data must be decoded in the same pieces in which it was encoded.
 */
#include "base/datacipher.h"

#include <cryptopp/des.h>
#include <cryptopp/ripemd.h>

#include <cstring>
#include <memory>


// Each key is scheduled for both directions, because encryption runs e1, d2, e3 and decryption d3,
// e2, d1.
struct TDataCipher::Keys {
  CryptoPP::DES::Encryption e1, e3;
  CryptoPP::DES::Decryption d1, d2, d3;
  CryptoPP::DES::Encryption e2;
};

TDataCipher::TDataCipher() : keys_(new Keys) {}
TDataCipher::~TDataCipher() { delete keys_; }

void TDataCipher::Init(std::string_view keyString) {
  CryptoPP::RIPEMD256 hash;
  std::uint8_t digest[CryptoPP::RIPEMD256::DIGESTSIZE];
  hash.CalculateDigest(digest, reinterpret_cast<const CryptoPP::byte*>(keyString.data()), keyString.size());
  // The 32-byte digest supplies three 8-byte keys from bytes 0 to 23; the last 8 bytes are not
  // used.
  const CryptoPP::byte* k1 = digest;
  const CryptoPP::byte* k2 = digest + 8;
  const CryptoPP::byte* k3 = digest + 16;
  keys_->e1.SetKey(k1, 8);
  keys_->d1.SetKey(k1, 8);
  keys_->e2.SetKey(k2, 8);
  keys_->d2.SetKey(k2, 8);
  keys_->e3.SetKey(k3, 8);
  keys_->d3.SetKey(k3, 8);
  std::memset(digest, 0, sizeof digest);
  initialized_ = true;
}

TDataCipher::TBlock TDataCipher::EncryptBlock(const TBlock& in) const {
  if (!initialized_) throw Exception("数据加密服务尚未初始化");
  TBlock a{}, b{};
  keys_->e1.ProcessBlock(in.data(), a.data());
  keys_->d2.ProcessBlock(a.data(), b.data());
  keys_->e3.ProcessBlock(b.data(), a.data());
  return a;
}

TDataCipher::TBlock TDataCipher::DecryptBlock(const TBlock& in) const {
  if (!initialized_) throw Exception("数据加密服务尚未初始化");
  TBlock a{}, b{};
  keys_->d3.ProcessBlock(in.data(), a.data());
  keys_->e2.ProcessBlock(a.data(), b.data());
  keys_->d1.ProcessBlock(b.data(), a.data());
  return a;
}

std::string TDataCipher::Code(std::string_view in, bool encode) const {
  TBlock f;
  f.fill(0xFF);
  f = EncryptBlock(f);
  std::string out(in.size(), '\0');
  std::size_t pos = 0;
  for (; pos + BlockSize <= in.size(); pos += BlockSize) {
    TBlock block, c;
    std::memcpy(block.data(), in.data() + pos, BlockSize);
    if (encode) {
      for (std::size_t i = 0; i < BlockSize; ++i) block[i] ^= f[i];
      c = EncryptBlock(block);
      std::memcpy(out.data() + pos, c.data(), BlockSize);
    } else {
      c = block;
      TBlock p = DecryptBlock(c);
      for (std::size_t i = 0; i < BlockSize; ++i) out[pos + i] = static_cast<char>(p[i] ^ f[i]);
    }
    // The feedback gathers every ciphertext block by xor instead of holding just the last one.
    // Both directions feed in ciphertext, so they stay in step.
    for (std::size_t i = 0; i < BlockSize; ++i) f[i] ^= c[i];
  }
  // A tail shorter than a block is xored with the encrypted feedback. Xor undoes itself, so
  // decoding also calls EncryptBlock here. Of 20 bytes, 16 go through the loop and 4 through this
  // step.
  if (pos < in.size()) {
    TBlock s = EncryptBlock(f);
    for (std::size_t i = 0; pos + i < in.size(); ++i)
      out[pos + i] = static_cast<char>(static_cast<std::uint8_t>(in[pos + i]) ^ s[i]);
  }
  return out;
}

std::string TDataCipher::EncodeBuffer(std::string_view plain) const { return Code(plain, true); }
std::string TDataCipher::DecodeBuffer(std::string_view coded) const { return Code(coded, false); }

namespace {
std::string ReadPart(TStream& source, std::int64_t count) {
  // A negative count means the rest of the source.
  std::int64_t n = count < 0 ? source.Remaining() : count;
  return source.ReadBytes(n);
}
}  // namespace

void TDataCipher::EncodeStream(TStream& source, TStream& dest, std::int64_t count) const {
  dest.WriteBytes(EncodeBuffer(ReadPart(source, count)));
}

void TDataCipher::DecodeStream(TStream& source, TStream& dest, std::int64_t count) const {
  dest.WriteBytes(DecodeBuffer(ReadPart(source, count)));
}

std::function<std::string(std::string_view)> DataCipherDecoder(std::string_view keyString) {
  // std::function needs a copyable target; its copies share this one cipher and keep it alive.
  auto cipher = std::make_shared<TDataCipher>();
  cipher->Init(keyString);
  return [cipher](std::string_view coded) { return cipher->DecodeBuffer(coded); };
}
