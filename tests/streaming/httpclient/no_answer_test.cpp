// MKCOL to a listener that accepts connections and never answers: the
// request gives up after its 5 s time-out as unreachable.
#include <chrono>

#include "CurlWebClient.h"
#include "http_test_server.h"
#include "testing.h"

TEST(CurlWebClientSlow, MkColToAListenerThatNeverAnswersTimesOutAsUnreachable) {
  curlwebtest::SilentListener silent;
  CVelkHttpClient* client = CreateVelkHttpObject();
  ASSERT_NE(client, nullptr);
  CHttpResponse response(false);
  std::string url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/d/";
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(HTTP_REQUEST_UNREACHABLE, client->MkColData(nullptr, url.c_str(), nullptr, nullptr, response));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(seconds, 4.5);
  EXPECT_LT(seconds, 15.0);
  FreeVelkHttpObject(client);
}
