// Segment files: plain bytes as written, AES-128-CBC files that openssl
// decrypts back to them, and the failures (missing folder, full disk,
// dropped without Close, bad key).
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hls_ts_out_file.h"
#include "probe.h"
#include "testing.h"
#include "velk_platform.h"

using namespace hlstsmuxer;

namespace {

const uint8_t kKey[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                          0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

std::string Hex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

std::string Mapped(const std::u16string& path) {
  char buf[4096];
  VelkMapPath(path.c_str(), buf, sizeof buf);
  return buf;
}

std::string Plain(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 31 + i / 188) & 0xFF);
  return s;
}

// Writes `data` in uneven pieces, as blocks of several sizes arrive.
void WritePieces(CHlsTsOutFile& f, const std::string& data) {
  const size_t pieces[] = {1316, 7, 188, 1, 15, 16, 17, 500};
  size_t at = 0;
  for (size_t k = 0; at < data.size(); ++k) {
    const size_t n = std::min(pieces[k % 8], data.size() - at);
    EXPECT_EQ(int32_t(n), f.Write(reinterpret_cast<const uint8_t*>(data.data()) + at, int32_t(n)));
    at += n;
  }
}

class OutFileTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    dir_ = Mapped(u"C:\\hls");
    ASSERT_EQ(0, velktest::run_program("/bin/mkdir", {"-p", dir_}));
  }
  std::string dir_;
};

}  // namespace

TEST_F(OutFileTest, PlainFileHoldsTheBytesAsWritten) {
  const std::string data = Plain(188 * 20);
  CHlsTsOutFile f;
  ASSERT_HR(S_OK, f.Open(u"C:\\hls\\seg0.ts"));
  EXPECT_HR(E_FAIL, f.Open(u"C:\\hls\\other.ts"));  // one file at a time
  WritePieces(f, data);
  EXPECT_EQ(0, f.Write(nullptr, 5));
  EXPECT_HR(S_OK, f.Close());
  EXPECT_EQ(data, velktest::read_file(dir_ + "/seg0.ts"));
  EXPECT_EQ(0, f.Write(reinterpret_cast<const uint8_t*>("x"), 1));  // closed
  EXPECT_HR(S_OK, f.Close());

  // Opening again truncates.
  ASSERT_HR(S_OK, f.Open(u"C:\\hls\\seg0.ts"));
  f.Write(reinterpret_cast<const uint8_t*>("ab"), 2);
  EXPECT_HR(S_OK, f.Close());
  EXPECT_EQ("ab", velktest::read_file(dir_ + "/seg0.ts"));
}

TEST(SegmentIv, IsTheSequenceNumberBigEndian) {
  struct Case {
    uint64_t sequence;
    const char* hex;
  } cases[] = {{5, "00000000000000000000000000000005"},
               {258, "00000000000000000000000000000102"},
               {0x0102030405060708ULL, "00000000000000000102030405060708"}};
  for (const Case& c : cases) {
    uint8_t iv[16];
    memset(iv, 0xEE, 16);
    CHlsAesTsOutFile::SegmentIv(c.sequence, iv);
    EXPECT_EQ(c.hex, Hex(iv, 16));
  }
}

// Lengths around the block edges grow to the next whole block (a full block
// of padding on a multiple of 16) and openssl gives the plaintext back.
TEST_F(OutFileTest, AesFilesDecryptWithOpenssl) {
  if (!velktest::have_tool("openssl")) GTEST_SKIP() << "openssl not found";
  struct Case {
    size_t plain, encrypted;
    uint64_t sequence;
  } cases[] = {{1316, 1328, 5}, {1504, 1520, 258}, {0, 16, 1}, {15, 16, 2}, {16, 32, 3}, {188 * 100 + 3, 18816, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plain);
    uint8_t iv[16];
    CHlsAesTsOutFile::SegmentIv(c.sequence, iv);
    const std::string data = Plain(c.plain);
    {
      CHlsAesTsOutFile f(kKey, 16, iv, 16);
      ASSERT_HR(S_OK, f.Open(u"C:\\hls\\enc.ts"));
      WritePieces(f, data);
      ASSERT_HR(S_OK, f.Close());
    }
    const std::string enc = dir_ + "/enc.ts", dec = dir_ + "/dec.ts";
    const std::string cipher = velktest::read_file(enc);
    ASSERT_EQ(c.encrypted, cipher.size());
    const std::string say = velktest::Shell("openssl enc -d -aes-128-cbc -K " + Hex(kKey, 16) + " -iv " +
                                            Hex(iv, 16) + " -in " + velktest::Quote(enc) + " -out " +
                                            velktest::Quote(dec));
    EXPECT_EQ("", say);
    EXPECT_TRUE(velktest::read_file(dec) == data) << "decrypted bytes differ";
    if (c.plain == 1316) {
      // Twelve bytes of 0x0C close the last block: decrypted without
      // removing the padding, they are there.
      const std::string raw = velktest::Shell("openssl enc -d -nopad -aes-128-cbc -K " + Hex(kKey, 16) + " -iv " +
                                              Hex(iv, 16) + " -in " + velktest::Quote(enc) + " | tail -c 12 | od -An -tx1");
      EXPECT_NE(std::string::npos, raw.find("0c 0c 0c 0c 0c 0c 0c 0c 0c 0c 0c 0c")) << raw;
    }
  }
}

TEST_F(OutFileTest, AesFileDroppedWithoutCloseLacksItsEnd) {
  uint8_t iv[16];
  CHlsAesTsOutFile::SegmentIv(7, iv);
  {
    CHlsAesTsOutFile f(kKey, 16, iv, 16);
    ASSERT_HR(S_OK, f.Open(u"C:\\hls\\cut.ts"));
    WritePieces(f, Plain(1316));
  }
  const std::string cipher = velktest::read_file(dir_ + "/cut.ts");
  EXPECT_EQ(1312u, cipher.size());  // the 4-byte tail and its padding never written
}

TEST_F(OutFileTest, OpenFailuresLeaveNoFile) {
  CHlsTsOutFile plain;
  EXPECT_HR(E_FAIL, plain.Open(u"C:\\nowhere\\seg.ts"));
  EXPECT_EQ(0, plain.Write(reinterpret_cast<const uint8_t*>("x"), 1));
  EXPECT_HR(S_OK, plain.Close());
  EXPECT_HR(E_FAIL, plain.Open(nullptr));

  uint8_t iv[16] = {};
  CHlsAesTsOutFile aes(kKey, 16, iv, 16);
  EXPECT_HR(E_FAIL, aes.Open(u"C:\\nowhere\\seg.ts"));
  EXPECT_FALSE(velktest::file_exists(Mapped(u"C:\\nowhere\\seg.ts")));
  EXPECT_EQ(0, aes.Write(reinterpret_cast<const uint8_t*>("x"), 1));
  EXPECT_HR(S_OK, aes.Close());

  // A key or IV of the wrong length is never used.
  CHlsAesTsOutFile shortKey(kKey, 8, iv, 16), shortIv(kKey, 16, iv, 8), noKey(nullptr, 16, iv, 16);
  for (CHlsAesTsOutFile* f : {&shortKey, &shortIv, &noKey}) EXPECT_HR(E_FAIL, f->Open(u"C:\\hls\\bad.ts"));
  EXPECT_FALSE(velktest::file_exists(dir_ + "/bad.ts"));
}

// A full disk: what was written did not reach the file, and Close says so
// for both kinds.
TEST_F(OutFileTest, FullDiskIsReportedAtClose) {
  ASSERT_EQ(0, symlink("/dev/full", (dir_ + "/full.ts").c_str()));
  const std::string data = Plain(188 * 7 * 10);
  CHlsTsOutFile plain;
  ASSERT_HR(S_OK, plain.Open(u"C:\\hls\\full.ts"));
  WritePieces(plain, data.substr(0, 1000));
  EXPECT_HR(E_FAIL, plain.Close());

  uint8_t iv[16] = {};
  CHlsAesTsOutFile aes(kKey, 16, iv, 16);
  ASSERT_HR(S_OK, aes.Open(u"C:\\hls\\full.ts"));
  for (int i = 0; i < 100; ++i) aes.Write(reinterpret_cast<const uint8_t*>(data.data()), int32_t(data.size()));
  EXPECT_HR(E_FAIL, aes.Close());
  // The next segment on a good disk is whole again.
  ASSERT_HR(S_OK, aes.Open(u"C:\\hls\\good.ts"));
  aes.Write(reinterpret_cast<const uint8_t*>(data.data()), 100);
  EXPECT_HR(S_OK, aes.Close());
  EXPECT_EQ(112u, velktest::read_file(dir_ + "/good.ts").size());
}
