// The data cipher against vectors made outside this code: every single-block value
// below came from the openssl command-line tool (des-ede3, no padding) with the key
// 4dc61c730b8ecbd8b9e5050784d293626b23b684d93b37ce, the first 24 bytes of the
// RIPEMD-256 digest of the default key string. The chaining is done here by hand.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/format.h"
#include "base/datacipher.h"

namespace {

// Lower-case digits, as the openssl tool prints them.
std::string Hex(std::string_view bytes) { return LowerCase(BytesToHex(bytes)); }

std::string Unhex(std::string_view hex) {
  std::string s;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) s += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return s;
}

TDataCipher::TBlock Block(std::string_view hex) {
  TDataCipher::TBlock b{};
  std::string bytes = Unhex(hex);
  for (std::size_t i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(bytes[i]);
  return b;
}

std::string BlockHex(const TDataCipher::TBlock& b) { return Hex(std::string(b.begin(), b.end())); }

std::string Xor(std::string_view a, std::string_view b) {
  std::string s(std::min(a.size(), b.size()), '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(a[i] ^ b[i]);
  return s;
}

// openssl enc -des-ede3 -e -K <key> -nopad, one block each: input -> output.
const std::map<std::string, std::string> kOpenSslBlocks = {
    {"ffffffffffffffff", "5e10c64be78a36ae"},
    {"0e75b43888e458cb", "e6b5b2f3ebc03428"},
    {"d48517d17c2267f4", "0800a97684b37049"},
    {"b0a5ddce88f972cf", "16bf9b916d6b7832"},
    {"5e10c64be78a36ae", "6a4f72f9abe0a172"},
    {"0000000000000000", "7ccfbfd23d2c6da6"},
};

// A cipher keyed with the key string of the reference blocks (the built-in default).
struct DefaultCipher : TDataCipher {
  DefaultCipher() { Init("qoxbelurivnamtypsedkifjowz"); }
};

std::string E(const std::string& bytes) {
  auto it = kOpenSslBlocks.find(Hex(bytes));
  if (it == kOpenSslBlocks.end()) throw std::runtime_error("no reference block for " + Hex(bytes));
  return Unhex(it->second);
}

// The service's chaining written out step by step over the reference blocks.
std::string ReferenceEncode(const std::string& plain) {
  std::string f = E(std::string(8, '\xff'));
  std::string out;
  std::size_t pos = 0;
  for (; pos + 8 <= plain.size(); pos += 8) {
    std::string c = E(Xor(plain.substr(pos, 8), f));
    out += c;
    f = Xor(c, f);
  }
  if (pos < plain.size()) out += Xor(plain.substr(pos), E(f));
  return out;
}

TEST(Cipher, KeysComeFromTheDigestOfTheKeyString) {
  // Keys come from the first 24 digest bytes; a key string with a known digest shows
  // the derivation through a block value.
  TDataCipher cipher;
  cipher.Init("qoxbelurivnamtypsedkifjowz");
  for (const auto& [in, out] : kOpenSslBlocks) EXPECT_EQ(BlockHex(cipher.EncryptBlock(Block(in))), out) << in;
  for (const auto& [in, out] : kOpenSslBlocks) EXPECT_EQ(BlockHex(cipher.DecryptBlock(Block(out))), in) << out;
}

TEST(Cipher, KeysAreTheFirstThreeEighthsOfTheDigest) {
  // The digests are the published RIPEMD-256 test values; the blocks come from openssl
  // (des-ede3, no padding) keyed with their first 24 bytes.
  struct Case {
    const char* keyString;
    const char* digest;
    const char* encryptedOnes;  // E(FF FF FF FF FF FF FF FF)
  };
  const Case cases[] = {
      {"", "02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d", "bd3b5d5d36fdb46c"},
      {"abc", "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65", "d3e36eec9d65507b"},
  };
  for (const auto& c : cases) {
    TDataCipher cipher;
    cipher.Init(c.keyString);
    EXPECT_EQ(BlockHex(cipher.EncryptBlock(Block("ffffffffffffffff"))), c.encryptedOnes) << c.keyString;
    EXPECT_EQ(BlockHex(cipher.DecryptBlock(Block(c.encryptedOnes))), "ffffffffffffffff") << c.keyString;
  }
}

TEST(Cipher, ChainingMatchesHandComputedReference) {
  DefaultCipher cipher;
  struct Case {
    const char* name;
    std::string plain;
  };
  const Case cases[] = {
      {"empty", ""},
      {"partial block only", "abc"},
      {"two blocks and a tail", "Personnel cipher 20b"},
  };
  for (const auto& c : cases) {
    std::string expected = ReferenceEncode(c.plain);
    EXPECT_EQ(Hex(cipher.EncodeBuffer(c.plain)), Hex(expected)) << c.name;
    EXPECT_EQ(cipher.DecodeBuffer(expected), c.plain) << c.name;
  }
  EXPECT_EQ(Hex(cipher.EncodeBuffer("Personnel cipher 20b")), "e6b5b2f3ebc034280800a97684b37049368dabf3");
}

TEST(Cipher, EachCallStartsTheChainAfresh) {
  DefaultCipher cipher;
  std::string plain = "Personnel cipher 20b";
  EXPECT_EQ(cipher.EncodeBuffer(plain), cipher.EncodeBuffer(plain));
  std::string coded = cipher.EncodeBuffer(plain);
  TMemoryStream src(coded), dst;
  cipher.DecodeStream(src, dst);
  EXPECT_EQ(dst.Bytes(), plain);
  // A second stream call does not continue from the first one's chaining value.
  TMemoryStream src2(coded), dst2;
  cipher.DecodeStream(src2, dst2);
  EXPECT_EQ(dst2.Bytes(), plain);
}

TEST(Cipher, StreamCodingHonoursCount) {
  DefaultCipher cipher;
  std::string coded = cipher.EncodeBuffer("abc");
  TMemoryStream src(coded + "rest"), dst;
  cipher.DecodeStream(src, dst, 3);
  EXPECT_EQ(dst.Bytes(), "abc");
  EXPECT_EQ(src.Position(), 3);
  TMemoryStream shortSrc(std::string("ab")), out;
  EXPECT_THROW(cipher.DecodeStream(shortSrc, out, 5), EReadError);
}

TEST(Cipher, UninitialisedServiceRefusesToCode) {
  TDataCipher cipher;
  EXPECT_FALSE(cipher.Initialized());
  EXPECT_THROW(cipher.EncodeBuffer("abc"), Exception);
}

TEST(Cipher, DifferentKeyGivesDifferentData) {
  TDataCipher a, b;
  a.Init("qoxbelurivnamtypsedkifjowz");
  b.Init("qoxbelurivnamtypsedkifjowy");
  EXPECT_NE(a.EncodeBuffer("Personnel cipher 20b"), b.EncodeBuffer("Personnel cipher 20b"));
}

TEST(Cipher, TheDecoderKeepsItsOwnCipher) {
  std::function<std::string(std::string_view)> decode;
  {
    auto first = DataCipherDecoder("qoxbelurivnamtypsedkifjowz");
    decode = first;  // the copy outlives the first decoder
  }
  DefaultCipher cipher;
  EXPECT_EQ(decode(cipher.EncodeBuffer("Personnel cipher 20b")), "Personnel cipher 20b");
  auto other = DataCipherDecoder("another key");
  EXPECT_NE(other(cipher.EncodeBuffer("Personnel cipher 20b")), "Personnel cipher 20b");
}

}  // namespace
