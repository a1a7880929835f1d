// Every converter's output bytes on a fixed input, pinned by their MD5: the
// best rows of this processor at a wide and an odd, narrow size, and the
// same frames banded over workers.
#include <cstdio>
#include <string>
#include <vector>

#include "color_test_util.h"
#include "digest.h"

using namespace colortest;

namespace {

// Turns each table row into a converter configuration, runs one conversion over generated input
// and reduces the whole output buffer to a hash. ConvertGolden does the conversion with a new
// Converter on every call, so no converter object is shared between rows or thread counts. The
// test first holds the one-thread hash against the table, then the eight-thread hash against the
// one-thread hash. Input and buffer sizes depend only on the row, so the thread count is the only
// thing that differs between the two runs.
struct Golden {
  // w and h are the input size, before scale is applied. in, out and scale also feed the input
  // seed, so renumbering a format changes the generated bytes and with them the expected hash.
  int in, out, scale, w, h;
  // Compared as text with a std::string, so case matters: the digits must stay lowercase.
  const char* md5;
};

// clang-format off
const Golden kGolden[] = {
    {0, 13, 1, 1918, 12, "fcef79a8d944e1d2c81daceadff7d80a"},
    {0, 13, 1, 67, 7, "199968a00d92ef0f0192d3734d7baa51"},
    {1, 9, 1, 1918, 12, "f378b64a0bc80244e92d0b33f7c0511a"},
    {1, 9, 1, 67, 7, "2eea2e6d6fb8ae5b70b3888208c92b12"},
    {1, 16, 1, 1918, 12, "5dca3e595e83504f0b9737a2d7d5d4a2"},
    {1, 16, 1, 67, 7, "11204799af25a3f62d3fa9e16c7002dc"},
    {1, 13, 1, 1918, 12, "2747628d3993cb6a29e4455bb0de8db6"},
    {1, 13, 1, 67, 7, "b61df69f28791e27ff91a6a550bccf23"},
    {1, 13, 2, 1918, 12, "6ae122c268f5624ebb5e303013d56a7f"},
    {1, 13, 2, 67, 7, "dd52afd9e271de1e73436bd79cfa65fd"},
    {1, 1, 2, 1918, 12, "280273940c2311338178ad41a1f19933"},
    {1, 1, 2, 67, 7, "025864663b8998056da384b6a90e7d49"},
    {1, 17, 1, 1918, 12, "6a0d4bd8b75bf3fbf269d9d7cb620ae6"},
    {1, 17, 1, 67, 7, "b252c4e43b290bfdd3767c1b0fb70a02"},
    {2, 9, 1, 1918, 12, "473f4c32dd882a26aef2ae49f4923d91"},
    {2, 9, 1, 67, 7, "11aec3340de52eaa8358a34a32ed2f80"},
    {3, 9, 1, 1918, 12, "37f945ecc68f0c821a91467ad4ffed3a"},
    {3, 9, 1, 67, 7, "fef79bff1822af9300d54cebd3362824"},
    {4, 1, 1, 1918, 12, "449a7c434e758a085572111de39a8ce3"},
    {4, 1, 1, 67, 7, "dd00f074d621c2beb9b7fda33e436dd5"},
    {4, 6, 1, 1918, 12, "32968bbdf8697a3a832ea8366cef8ede"},
    {4, 6, 1, 67, 7, "1999ea7090b024c55439771023834374"},
    {4, 7, 1, 1918, 12, "1dceaf002168204c0b7a4f4a76d90d0c"},
    {4, 7, 1, 67, 7, "5171b1ae30124223556c3edee1a07cbd"},
    {4, 8, 1, 1918, 12, "7aba11ea0c2809aeb9722072602b2f89"},
    {4, 8, 1, 67, 7, "ceb03cdd96bc46b45a8533a17334cad2"},
    {4, 13, 1, 1918, 12, "1e08be0d1721141647a974742d10ea29"},
    {4, 13, 1, 67, 7, "848945ca9c6180d0b3f239163bf6863a"},
    {4, 13, 3, 1918, 12, "1c5500a9ed537a9a6dd5bdf498617830"},
    {4, 13, 3, 67, 7, "38516a725def5c999f72d79d9f52fdd0"},
    {4, 18, 1, 1918, 12, "c7a31e1cb771b963e2ed66f53b574cac"},
    {4, 18, 1, 67, 7, "82d63b8e857c98208514f2956f63825e"},
    {4, 19, 1, 1918, 12, "dad69ee3522f38e247b512b03e56d3f7"},
    {4, 19, 1, 67, 7, "cbd18b43692d24af858d8c1cd27d9d2f"},
    {5, 7, 1, 1918, 12, "d67e2cb3c67d442cd27c0f2f80df4203"},
    {5, 7, 1, 67, 7, "b446b3a6e760b28f7f9bb35abada1711"},
    {5, 6, 1, 1918, 12, "c5d4072efc433571cee14d643a16634f"},
    {5, 6, 1, 67, 7, "1b1bc732e44d117364ab61263fd32192"},
    {5, 1, 1, 1918, 12, "7ca84c5c87745092e136836a8836dd5f"},
    {5, 1, 1, 67, 7, "23c52f928efa599374a84ef85b13bfbc"},
    {5, 13, 1, 1918, 12, "6a414e26ca5d8933bfb4cda1e0bb60ae"},
    {5, 13, 1, 67, 7, "394209febff745a637188917e9fe3eea"},
    {6, 10, 1, 1918, 12, "7e19d80fd83cca30af88d31f4870ee26"},
    {6, 10, 1, 67, 7, "e501465846ba375e634a9d0ed8fe3bf0"},
    {7, 5, 1, 1918, 12, "86a58f78904ff6ff4cef311d344084f3"},
    {7, 5, 1, 67, 7, "9f8dc14b96eea10c02d3ee92513ec982"},
    {7, 11, 1, 1918, 12, "84c280a362cd331c4b18e1a93d071abe"},
    {7, 11, 1, 67, 7, "ceda178d701d608e72136cff225db11d"},
    {8, 4, 1, 1918, 12, "6248da27161e4a4584ef86cebafa1606"},
    {8, 4, 1, 67, 7, "a8f6644541adc58adcd12c45f89da7b7"},
    {10, 6, 1, 1918, 12, "8bfb87567f4fe2fe51d1b6dc67a84ccd"},
    {10, 6, 1, 67, 7, "ecfa1cedde504df1e362b6ebb7d1b5a9"},
    {10, 6, 2, 1918, 12, "b652cef09fb173855f4e7c42f6217aa2"},
    {10, 6, 2, 67, 7, "90f90bb92292d53b72bd84adde5ff7e7"},
    {10, 12, 1, 1918, 12, "327199a8991596d0fdefcd0309aae977"},
    {10, 12, 1, 67, 7, "c8c47864542dbc8883b712e372d178c9"},
    {10, 13, 1, 1918, 12, "261b9eff7aeeb73f9cbb35344700ee4a"},
    {10, 13, 1, 67, 7, "345457ce1c83936a0b14c4e2b509845a"},
    {10, 10, 2, 1918, 12, "da91798885c41d9741df91979389a255"},
    {10, 10, 2, 67, 7, "de6d5d6aba40f71f80430719b3d8db70"},
    {11, 7, 1, 1918, 12, "352525654234b9d74b5a2cfcf1b4518f"},
    {11, 7, 1, 67, 7, "a29620d11db2076faf28dcbb2ee3d61e"},
    {11, 7, 2, 1918, 12, "347b672392ef2cd4c8d7f8fd817793a1"},
    {11, 7, 2, 67, 7, "10b003742191864ed84e55e076f10bf3"},
    {11, 1, 1, 1918, 12, "224079876f7252375475ff178b721db3"},
    {11, 1, 1, 67, 7, "0be831fb465ec53346b7743338d62810"},
    {11, 13, 1, 1918, 12, "41d12dc3a010f6d770e5b6de29213ea8"},
    {11, 13, 1, 67, 7, "1cf0b0f960be3da91d7b3b483ee844da"},
    {11, 11, 2, 1918, 12, "d8aa97769cbe8e8ee9843782e5ff1436"},
    {11, 11, 2, 67, 7, "b1f90a15ac9758a131405e25112d1519"},
    {12, 13, 1, 1918, 12, "4fdbaa1e6bd97b74e1909c2e2f8e1168"},
    {12, 13, 1, 67, 7, "767e5bc0fdfbba630a32ef2d2b45bec1"},
    {12, 1, 1, 1918, 12, "a4a93dd6b7de78a763e1812054b8cb9c"},
    {12, 1, 1, 67, 7, "90fde898233ae608c7f2933887c78c13"},
    {12, 12, 2, 1918, 12, "cf845bcb3c5820a9c7be0a163e2f9c31"},
    {12, 12, 2, 67, 7, "59f77a2871854d5defa88b51bf3f0f62"},
    {13, 14, 1, 1918, 12, "970e0c0aca57db5e6f940a4ae1fb51ab"},
    {13, 14, 1, 67, 7, "d299a65eb4c0e7f25e3787c6f2a6b338"},
    {13, 15, 1, 1918, 12, "7184247efb6e0738869a0e3d26b6d1ed"},
    {13, 15, 1, 67, 7, "fd130844cee384eaa18ef60725d0cd3a"},
    {14, 13, 1, 1918, 12, "ebb8c5a54cd26e27645200b05f7166f1"},
    {14, 13, 1, 67, 7, "5713c3f5caa9f9889259a82a47c0db40"},
    {14, 14, 2, 1918, 12, "96c4f3a5902cc8332b1461f0c166429c"},
    {14, 14, 2, 67, 7, "09bc420d29ee04a64324c5cc6f822ccc"},
};
// clang-format on

std::vector<uint8_t> ConvertGolden(const Golden& g, int threads) {
  CColorSpaceCfg cfg = Cfg(g.in, g.out, g.w, g.h, threads, g.scale);
  // Rows of input type 0 are read tightly packed, 5754 bytes apart at width 1918 and 201 at width
  // 67. This must be set before Create receives the configuration.
  if (g.in == 0) cfg.nInputStride = 3 * g.w;
  // One size serves both buffers: 1982 * 16 * 8 = 253696 bytes for 1918x12, and 131 * 11 * 8 =
  // 11528 for 67x7. The output is hashed to its end, so changing this formula changes every
  // expected hash.
  const size_t bytes = size_t(g.w + 64) * size_t(g.h + 4) * 8;
  // {4, 13, 3} gives seed 4133. The frame size is not part of the seed, so both sizes of a pair
  // share it.
  std::vector<uint8_t> in = RandomBytes(bytes, uint32_t(g.in * 1000 + g.out * 10 + g.scale));
  // Bytes the converter leaves alone keep this filler and are hashed too, so a stray write behind
  // the picture but inside the buffer also changes the result.
  std::vector<uint8_t> out(bytes, 0x3C);
  Converter c;
  // A fatal assertion cannot be used in a function that returns a value. On failure the guard
  // below skips the conversion and the untouched filler is returned.
  EXPECT_EQ(0, c.Create(cfg));
  if (c.get()) {
    EXPECT_EQ(0, c->Convert(in.data(), out.data()));
  }
  return out;
}

// The checks are non-fatal, so one run reports every row that differs.
TEST(ColorOutput, BytesAreUnchanged) {
  for (const Golden& g : kGolden) {
    // Also labels failures raised inside ConvertGolden, which does not print the row itself.
    SCOPED_TRACE(std::to_string(g.in) + "->" + std::to_string(g.out) + " scale " + std::to_string(g.scale) + " " +
                 std::to_string(g.w) + "x" + std::to_string(g.h));
    const std::string one = velktest::md5_hex(ConvertGolden(g, 1));
    // On a mismatch the message is a complete kGolden line with the new hash, ready to paste when
    // the output was meant to change.
    EXPECT_EQ(g.md5, one) << "{" << g.in << ", " << g.out << ", " << g.scale << ", " << g.w << ", " << g.h << ", \""
                          << one << "\"},";
    // Compared with the one-thread hash, not the table, so a failure here means that the thread
    // count altered the bytes, even when the table entry is out of date.
    EXPECT_EQ(one, velktest::md5_hex(ConvertGolden(g, 8))) << "banded";
  }
}

}  // namespace
