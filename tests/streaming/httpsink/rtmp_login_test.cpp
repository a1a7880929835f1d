// The publish client's authmod=adobe login: the server's _error texts and
// the statuses they give, the stored challenge parameters, the connect app
// texts (checked against python's hashlib and base64), and the client
// challenge drawn without touching the C library's rand().
#include "rtmp/rtmp_login.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "amf/amf.h"

using namespace velkhttpsink;

namespace {

// The information object's text as the client reads it (an _error's value 3).
std::string ErrorText(const std::string& description) {
  // The description is wrapped in a full object and turned into text, so the reader has to find
  // its markers amid the other properties and whatever to_string puts around the values.
  amf::amf_object info;
  info.set_property("level", boost::make_shared<amf::amf_string>("error"));
  info.set_property("code", boost::make_shared<amf::amf_string>("NetConnection.Connect.Rejected"));
  info.set_property("description", boost::make_shared<amf::amf_string>(description));
  return info.to_string();
}

const char* const kReject = "[ AccessManager.Reject ] : [ authmod=adobe ] : ";

// One server text with the state expected after it is read. Status and fields are both in and out
// values, so a text that is not recognised must leave them as they were.
struct ErrorCase {
  const char* name;
  std::string text;
  bool matched;
  int32_t status;  // after the call; starts at 99
  RtmpLoginFields fields;  // after the call; starts as kBefore
};

// No field is empty, so a value that was cleared can be told from one left untouched. The password
// never comes from the server and must survive every case.
const RtmpLoginFields kBefore{"olduser", "pw", "oldsalt", "oldchallenge", "oldopaque"};

TEST(RtmpLogin, ErrorTextsGiveTheirStatuses) {
  const std::string needauth = std::string(kReject) + "?reason=needauth";
  // Only a needauth text (status 4) rewrites the fields, and it replaces the four server values
  // together: a key missing from the text ends up empty, not with its old value. Statuses 3, 5 and
  // 6 leave the fields alone. Values are split at the first '=' and not decoded, so salt=b%2F=c
  // gives b%2F=c.
  const ErrorCase cases[] = {
      {"asks for the user", ErrorText("[ AccessManager.Reject ] : [ code=403 need auth; authmod=adobe ] : "), true,
       3, kBefore},
      {"the 403 text wins over a needauth in the same text",
       ErrorText("code=403 need auth; authmod=adobe ?reason=needauth&salt=x"), true, 3, kBefore},
      {"challenge", ErrorText(needauth + "&user=u&salt=s&challenge=c&opaque=o"), true, 4, {"u", "pw", "s", "c", "o"}},
      {"empty opaque and absent keys", ErrorText(needauth + "&salt=s&opaque="), true, 4, {"", "pw", "s", "", ""}},
      {"keys are case-sensitive", ErrorText(needauth + "&User=u&salt=s"), true, 4, {"", "pw", "s", "", ""}},
      {"empty tokens, tokens without '=', values kept raw",
       ErrorText(std::string(kReject) + "?&&reason=needauth&&junk&user=a&&salt=b%2F=c&"), true, 4,
       {"a", "pw", "b%2F=c", "", ""}},
      {"the first needauth line counts",
       "line one\nreason=needauth?user=first&salt=1\nreason=needauth?user=second\n", true, 4,
       {"first", "pw", "1", "", ""}},
      {"needauth without a question mark", ErrorText("reason=needauth&user=u"), false, 99, kBefore},
      {"no such user", ErrorText(std::string(kReject) + "?reason=nosuchuser"), true, 5, kBefore},
      {"authentication failed", ErrorText(std::string(kReject) + "?reason=authfailed&opaque=x"), true, 6, kBefore},
      {"another rejection", ErrorText("Connection refused"), false, 99, kBefore},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so that values stored by one text cannot hide a missing store in
    // the next.
    RtmpLoginFields fields = kBefore;
    // 99 is none of the statuses the reader gives, so finding it afterwards proves nothing was
    // written.
    int32_t status = 99;
    EXPECT_EQ(ReadRtmpLoginError(c.text, &fields, &status), c.matched);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(fields.user, c.fields.user);
    EXPECT_EQ(fields.password, c.fields.password);
    EXPECT_EQ(fields.salt, c.fields.salt);
    EXPECT_EQ(fields.challenge, c.fields.challenge);
    EXPECT_EQ(fields.opaque, c.fields.opaque);
  }
}

// The mode 2 text as python computes it from the scheme's formula.
std::string PythonAppText(const std::string& app, const RtmpLoginFields& f, const std::string& clientChallenge) {
  // b() is the base64 of a raw MD5 digest. The response hashes user, salt and password first, then
  // hashes that text again with the opaque value, or the server's challenge if opaque is empty,
  // and the client challenge. This is an independent calculation to hold against the C++ one.
  const std::string script =
      "import hashlib,base64,sys\n"
      "app,u,s,p,c,o,cc=sys.argv[1:8]\n"
      "b=lambda x: base64.b64encode(hashlib.md5(x.encode()).digest()).decode()\n"
      "r=b(b(u+s+p)+(o if o else c)+cc)\n"
      "sys.stdout.write(app+'?authmod=adobe&user='+u+'&challenge='+cc+'&response='+r+'&opaque='+o)\n";
  // The script stands in double quotes for the shell, so it may use single quotes but no double
  // quotes, dollar signs or backticks.
  std::string command = "/usr/bin/python3 -c \"" + script + "\"";
  // The order must match the script's unpacking of sys.argv, with salt before password. Each value
  // is put in single quotes, so an empty opaque still takes its place, but a value must not
  // contain a single quote itself.
  for (const std::string* arg : {&app, &f.user, &f.salt, &f.password, &f.challenge, &f.opaque, &clientChallenge})
    command += " '" + *arg + "'";
  FILE* pipe = popen(command.c_str(), "r");
  // This text equals no expected app text, so a failed start shows up as a failed comparison.
  if (!pipe) return "popen failed";
  std::string out;
  char buffer[256];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

TEST(RtmpLogin, AppTextsByMode) {
  const RtmpLoginFields opaque{"bob", "secret", "Q7b2", "Cq9z", "op4Que"};
  const RtmpLoginFields noOpaque{"bob", "secret", "Q7b2", "Cq9z", ""};
  // A fixed number makes the expected texts constant. It is encoded low byte first: 0x04030201
  // becomes the bytes 1, 2, 3, 4, whose base64 is AQIDBA==.
  const std::string challenge = RtmpClientChallengeText(0x04030201u);
  EXPECT_EQ(challenge, "AQIDBA==");

  // Without authentication the fields are ignored, even though they are filled in.
  EXPECT_EQ(RtmpLoginAppText("live", RTMP_AUTH_NONE, opaque), "live");
  EXPECT_EQ(RtmpLoginAppText("live", RTMP_AUTH_USER, opaque), "live?authmod=adobe&user=bob");

  // Worked once with python's hashlib and base64; the opaque value is hashed
  // when present, else the server's challenge, and "&opaque=" always ends it.
  const std::string withOpaque =
      "live?authmod=adobe&user=bob&challenge=AQIDBA==&response=ciTwaZZPRbio9F3EiGHBXA==&opaque=op4Que";
  const std::string withChallenge =
      "live?authmod=adobe&user=bob&challenge=AQIDBA==&response=yTwikEstnPQCUvCcrL5w/A==&opaque=";
  EXPECT_EQ(RtmpLoginAppText("live", RTMP_AUTH_RESPONSE, opaque, challenge), withOpaque);
  EXPECT_EQ(RtmpLoginAppText("live", RTMP_AUTH_RESPONSE, noOpaque, challenge), withChallenge);
  EXPECT_EQ(RtmpLoginResponse(opaque, challenge), "ciTwaZZPRbio9F3EiGHBXA==");

  // Placed after the fixed texts, so those are still checked on a machine without python.
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
  EXPECT_EQ(PythonAppText("live", opaque, challenge), withOpaque);
  EXPECT_EQ(PythonAppText("live", noOpaque, challenge), withChallenge);
  // A drawn challenge, and fields read from a server's text.
  RtmpLoginFields read{"", "pw", "", "", ""};
  int32_t status = 0;
  // The server sends an empty opaque here, so the response has to be built from ch4l. The password
  // stays the one set above.
  ASSERT_TRUE(ReadRtmpLoginError(ErrorText(std::string(kReject) +
                                           "?reason=needauth&user=alice&salt=S4lt&challenge=ch4l&opaque="),
                                 &read, &status));
  // A drawn challenge differs from run to run, so there is no constant to compare with and only
  // python can confirm the result.
  const std::string drawn = NewRtmpClientChallenge();
  EXPECT_EQ(RtmpLoginAppText("app/inst", RTMP_AUTH_RESPONSE, read, drawn), PythonAppText("app/inst", read, drawn));
}

// Each character adds 6 bits, and a byte is taken from the top as soon as 8 are held. For "AQ", 0
// and 16 make 12 bits; shifting right by 4 gives byte 1 and leaves 4 bits for the next. The text
// may hold only characters of the alphabet and padding.
std::vector<uint8_t> Base64Decode(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<uint8_t> out;
  uint32_t bits = 0;
  int held = 0;
  for (char c : text) {
    // Padding ends the data. In an 8-character challenge, 6 characters carry 36 bits: 4 bytes and
    // 4 spare bits that are dropped.
    if (c == '=') break;
    bits = (bits << 6) | static_cast<uint32_t>(alphabet.find(c));
    held += 6;
    if (held >= 8) {
      held -= 8;
      // Bits already used are never masked off; the cast to 8 bits discards them.
      out.push_back(static_cast<uint8_t>(bits >> held));
    }
  }
  return out;
}

TEST(RtmpLogin, ClientChallengeComesFromItsOwnGeneratorAndLeavesRandAlone) {
  srand(4242);
  const int first = rand();
  const int second = rand();
  // Reseeding and drawing once puts the shared sequence just before its second value. If a
  // challenge drew from it or reseeded it, the last rand() of this test would return something
  // else.
  srand(4242);
  (void)rand();

  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) {
    const std::string c = NewRtmpClientChallenge();
    // Four bytes always encode to 8 base64 characters, including two of padding.
    ASSERT_EQ(c.size(), 8u);
    const std::vector<uint8_t> bytes = Base64Decode(c);
    ASSERT_EQ(bytes.size(), 4u);
    for (uint8_t b : bytes) EXPECT_LT(b, 128);
    // The set merges equal challenges, so its final size tells whether any was repeated.
    seen.insert(c);
  }
  // 28 random bits each: sixteen draws do not repeat.
  EXPECT_EQ(seen.size(), 16u);
  // The shared sequence was neither drawn from nor reseeded.
  EXPECT_EQ(rand(), second);
  (void)first;
}

}  // namespace
