#include <gtest/gtest.h>

#include <string>

#include "net/HttpClient.h"
#include "net/HttpOptions.h"
#include "net/HttpStatusText.h"
#include "net/HttpUrl.h"

namespace quillet {
namespace {

struct FlagsCase {
  std::string scheme;
  TCacheOptions cache;
  TInternetOptions internet;
  uint32_t flags;
};

class RequestFlags : public testing::TestWithParam<FlagsCase> {};

TEST_P(RequestFlags, ComputedFromSchemeAndOptions) {
  const FlagsCase& c = GetParam();
  EXPECT_EQ(ComputeRequestFlags(c.scheme, c.cache, c.internet), c.flags)
      << c.scheme << " cache=" << c.cache << " internet=" << c.internet;
}

constexpr TCacheOptions kAllCache = 0x7F;

INSTANTIATE_TEST_SUITE_P(
    Table, RequestFlags,
    testing::Values(
        FlagsCase{"http", kDefaultCacheOptions, kDefaultInternetOptions, 0x00400C10},
        FlagsCase{"https", kDefaultCacheOptions, kDefaultInternetOptions, 0x00C00C00},
        FlagsCase{"HTTPS", kDefaultCacheOptions, 0, 0x00800C00},
        FlagsCase{"http", 0, 0, 0},
        FlagsCase{"https", 0, 0, kFlagSecure},
        FlagsCase{"http", OptionBit(coCreateTempFilesIfCantCache), 0, kFlagNeedFile},
        FlagsCase{"http", kNoCacheClientCacheOptions, 0, 0x00000D00},
        FlagsCase{"http", kAllCache, 0,
                  kFlagReload | kFlagHyperlink | kFlagResynchronize | kFlagPragmaNoCache |
                      kFlagNoCacheWrite | kFlagNeedFile | kFlagCacheIfNetFail},
        FlagsCase{"http", 0, OptionBit(ioIgnoreCertificateInvalid), kFlagIgnoreCertCnInvalid},
        FlagsCase{"http", 0, OptionBit(ioIgnoreCertificateDateInvalid), kFlagIgnoreCertDateInvalid},
        // Has no request flag of its own: it becomes a security option on the request.
        FlagsCase{"http", 0, OptionBit(ioIgnoreUnknownCertificateAuthority), 0},
        FlagsCase{"http", 0, OptionBit(ioIgnoreRedirectToHTTP), kFlagIgnoreRedirectToHttp},
        FlagsCase{"http", 0, OptionBit(ioIgnoreRedirectToHTTPS), kFlagIgnoreRedirectToHttps},
        FlagsCase{"http", 0, OptionBit(ioNoAuthentication), kFlagNoAuth},
        FlagsCase{"http", 0, OptionBit(ioNoAutoRedirect), kFlagNoAutoRedirect},
        FlagsCase{"http", 0, OptionBit(ioNoCookies), kFlagNoCookies}));

TEST(HttpClientDefaults, PropertiesStartAsDocumented) {
  THttpClient client;
  EXPECT_EQ(client.URL, "");
  EXPECT_EQ(client.AcceptTypes, "text/html, */*");
  EXPECT_EQ(client.CacheOptions, 38u);
  EXPECT_EQ(client.InternetOptions, 32u);
  EXPECT_EQ(client.Proxy.AccessType, atPreconfig);
  EXPECT_EQ(client.Proxy.ProxyPort, 8080);
  EXPECT_EQ(client.Proxy.ProxyBypass, "127.0.0.1;");
  EXPECT_EQ(client.Timeouts.ConnectTimeout, 0u);
  EXPECT_EQ(client.TransferBufferSize, 4096);
  EXPECT_FALSE(client.WaitThread);
  EXPECT_EQ(client.WaitTimeout, 0u);
  EXPECT_EQ(client.StatusCode(), -1);
  EXPECT_FALSE(client.Busy());
  EXPECT_EQ(THttpClientNoCache().CacheOptions, 14u);
}

TEST(HttpClient, RangesAreRefused) {
  THttpClient client;
  client.URL = "http://127.0.0.1:1/";
  EXPECT_FALSE(client.ReadRange(10, 20, false));
  EXPECT_FALSE(client.Busy());
}

struct EncodeCase {
  std::string text;
  std::string encoded;
};

class UrlEncoding : public testing::TestWithParam<EncodeCase> {};

TEST_P(UrlEncoding, EscapesExactlyTheListedBytes) {
  EXPECT_EQ(URLEncode(GetParam().text), GetParam().encoded);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlEncoding,
    testing::Values(EncodeCase{"a b", "a%20b"}, EncodeCase{"1+1", "1%2B1"},
                    EncodeCase{"#%*<>", "%23%25%2A%3C%3E"},
                    EncodeCase{"azAZ09/=&?-_.~:;,!$'()@[]", "azAZ09/=&?-_.~:;,!$'()@[]"},
                    EncodeCase{std::string("\x01\x1f\x7f", 3), "%01%1F\x7f"},
                    EncodeCase{"\x80\xff", "%80%FF"}, EncodeCase{"获", "%E8%8E%B7"},
                    EncodeCase{"", ""}));

TEST(PercentDecode, TurnsEscapesIntoBytesAndLeavesPlusAlone) {
  EXPECT_EQ(PercentDecode("a%20b+c%2B%2b"), "a b+c++");
  EXPECT_EQ(PercentDecode("100%"), "100%");
  EXPECT_EQ(PercentDecode("%zz%4"), "%zz%4");
}

struct ParseCase {
  std::string url;
  bool splits;
  TUrlParts parts;
  std::string requestUrl;
};

class UrlSplitting : public testing::TestWithParam<ParseCase> {};

TEST_P(UrlSplitting, IntoTheRequestParts) {
  const ParseCase& c = GetParam();
  const auto parts = ParseURL(c.url);
  ASSERT_EQ(parts.has_value(), c.splits) << c.url;
  if (!parts) return;
  EXPECT_EQ(parts->Scheme, c.parts.Scheme);
  EXPECT_EQ(parts->Host, c.parts.Host);
  EXPECT_EQ(parts->Port, c.parts.Port);
  EXPECT_EQ(parts->UserName, c.parts.UserName);
  EXPECT_EQ(parts->Password, c.parts.Password);
  EXPECT_EQ(parts->Path, c.parts.Path);
  EXPECT_EQ(parts->ExtraInfo, c.parts.ExtraInfo);
  EXPECT_EQ(RequestURL(*parts), c.requestUrl);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlSplitting,
    testing::Values(
        ParseCase{"update.example/Upgrade/Info", true,
                  {"http", "update.example", 80, "", "", "/Upgrade/Info", ""},
                  "http://update.example:80/Upgrade/Info"},
        ParseCase{"http://user:pa%20ss@host:8080/p%20q?x=a%2Bb c", true,
                  {"http", "host", 8080, "user", "pa ss", "/p q", "?x=a+b c"},
                  "http://host:8080/p%20q?x=a%2Bb%20c"},
        ParseCase{"https://secure.example", true, {"https", "secure.example", 443, "", "", "/", ""},
                  "https://secure.example:443/"},
        ParseCase{"http://h/p?q=1#part", true, {"http", "h", 80, "", "", "/p", "?q=1"},
                  "http://h:80/p?q=1"},
        ParseCase{"http://" + std::string(300, 'h') + "/", false, {}, ""},
        ParseCase{"http://h/" + std::string(3000, 'p'), false, {}, ""},
        ParseCase{"", false, {}, ""}));

TEST(StatusTexts, EveryKnownCodeAndTheRest) {
  const std::pair<int, const char*> rows[] = {
      {10, "Resolving name"},     {11, "Name resolved"},       {20, "Connecting to server"},
      {21, "Connected"},          {30, "Sending Request"},     {31, "Request sent"},
      {40, "Receiving response"}, {41, "Response received"},   {42, "CTL Response received"},
      {43, "Prefetch"},           {50, "Closing connection"},  {51, "Connection closed"},
      {60, "Handle created"},     {70, "Handle closing"},      {100, "Request complete"},
      {110, "Redirect"},          {120, "Intermediate response"}, {200, "State change"},
      {0, "Unknown status"},      {12, "Unknown status"},      {-1, "Unknown status"}};
  for (const auto& [id, text] : rows) EXPECT_EQ(HttpStatusText(id), text) << id;
}

TEST(ProxySettings, AccessTypesAndBypassList) {
  EXPECT_EQ(InternetOpenAccessType(atPreconfig), 0);
  EXPECT_EQ(InternetOpenAccessType(atDirect), 1);
  EXPECT_EQ(InternetOpenAccessType(atUseProxy), 3);

  THttpProxy proxy;
  EXPECT_TRUE(ProxySettingFor(proxy).UseEnvironment);

  proxy.AccessType = atDirect;
  proxy.ProxyServer = "ignored.example";
  TProxySetting direct = ProxySettingFor(proxy);
  EXPECT_FALSE(direct.UseEnvironment);
  EXPECT_EQ(direct.Proxy, "");

  proxy.AccessType = atUseProxy;
  proxy.ProxyServer = "proxy.lan";
  proxy.ProxyPort = 3128;
  proxy.ProxyBypass = "127.0.0.1; localhost;;*.lan";
  TProxySetting named = ProxySettingFor(proxy);
  EXPECT_FALSE(named.UseEnvironment);
  EXPECT_EQ(named.Proxy, "proxy.lan:3128");
  EXPECT_EQ(named.NoProxy, "127.0.0.1,localhost,*.lan");
}

}  // namespace
}  // namespace quillet
