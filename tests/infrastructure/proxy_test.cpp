/*
 * Checks which proxy a request takes: first the choice as plain functions, then the reading of the
 * environment, then real requests. proxy_for picks a proxy from a ProxyEnvironment by scheme and
 * host, no_proxy_matches decides on exemptions, and from_process fills the structure from the
 * variables. The routing tests run two local servers with different answers, so the body of a
 * response tells which way the request went.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "infrastructure/http_client.hpp"
#include "infrastructure/proxy_env.hpp"
#include "support/fake_server.hpp"
#include "support/scoped_env.hpp"

namespace tessarine::infrastructure {
namespace {

using namespace std::chrono_literals;
using testing::FakeServer;
using testing::ScopedEnv;

TEST(ProxyForTest, ChoosesTheSchemesVariableThenTheGeneralOne) {
  const ProxyEnvironment env{.http = "http://hp:1", .https = "http://sp:2", .all = "http://ap:3"};
  const ProxyEnvironment only_all{.all = "socks5://ap:3"};
  struct Case {
    // The table below binds temporaries to this reference. Brace initialisation of an aggregate
    // keeps them alive as long as the array; giving Case a constructor would end that and leave
    // dangling references.
    const ProxyEnvironment& env;
    const char* scheme;
    std::optional<std::string> expected;
  };
  // The scheme is compared without regard to case. A variable for the other scheme never steps in;
  // only the general one does.
  const Case cases[] = {
      {env, "http", "http://hp:1"},
      {env, "https", "http://sp:2"},
      {env, "HTTPS", "http://sp:2"},
      {only_all, "http", "socks5://ap:3"},
      {only_all, "https", "socks5://ap:3"},
      {ProxyEnvironment{.http = "http://hp:1"}, "https", std::nullopt},
      {ProxyEnvironment{.https = "http://sp:2"}, "http", std::nullopt},
      {ProxyEnvironment{}, "http", std::nullopt},
  };
  for (const auto& [environment, scheme, expected] : cases) {
    EXPECT_EQ(proxy_for(environment, scheme, "api.example.com"), expected) << scheme;
  }
}

TEST(ProxyForTest, NoProxyExemptsHostsAndTheirSubdomains) {
  struct Case {
    const char* no_proxy;
    const char* host;
    bool exempt;
  };
  // A name covers itself and what ends in a dot plus that name, so "badexample.com" is not covered
  // by "example.com". A leading "." or "*." changes nothing, but a star stuck to a name is no
  // pattern. Entries are separated by commas or spaces, a port is ignored, and so is a final dot
  // on the host.
  const Case cases[] = {
      {"*", "anything.example", true},
      {"example.com", "example.com", true},
      {"example.com", "api.example.com", true},
      {".example.com", "api.example.com", true},
      {"*.example.com", "api.example.com", true},
      {"example.com", "badexample.com", false},
      {"api.example.com", "example.com", false},
      {"EXAMPLE.com", "Api.Example.COM.", true},
      {"other.org, example.com", "example.com", true},
      {"other.org example.com", "example.com", true},
      {"localhost:8080,127.0.0.1", "localhost", true},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.10", false},
      {"::1", "[::1]", true},
      {"[::1]:80", "[::1]", true},
      {"", "example.com", false},
      {" , ,", "example.com", false},
      {"*example.com", "example.com", false},
  };
  for (const auto& [no_proxy, host, exempt] : cases) {
    EXPECT_EQ(no_proxy_matches(no_proxy, host), exempt) << no_proxy << " / " << host;
  }
  // The exemption wins over a proxy that would otherwise apply.
  const ProxyEnvironment env{.all = "http://ap:3", .no_proxy = "example.com"};
  EXPECT_EQ(proxy_for(env, "https", "api.example.com"), std::nullopt);
  EXPECT_EQ(proxy_for(env, "https", "api.other.com"), "http://ap:3");
}

TEST(ProxyEnvironmentTest, ReadsBothCasesPreferringLowerCase) {
  ScopedEnv env;
  // The pairs cover both spellings set, only the upper-case one set, and a lower-case one that is
  // set but empty.
  env.set("http_proxy", "http://lower:1")
      .set("HTTP_PROXY", "http://upper:1")
      .unset("https_proxy")
      .set("HTTPS_PROXY", "http://upper:2")
      .set("all_proxy", "")
      .set("ALL_PROXY", "http://upper:3")
      .set("no_proxy", "lower.example")
      .unset("NO_PROXY");
  const auto read = ProxyEnvironment::from_process();
  EXPECT_EQ(read.http, "http://lower:1");
  EXPECT_EQ(read.https, "http://upper:2");
  EXPECT_EQ(read.all, "http://upper:3");  // an empty lower-case value counts as unset
  EXPECT_EQ(read.no_proxy, "lower.example");
}

// A second fake acts as the proxy: a request sent through it arrives with the target's full
// address on its request line, and the target itself sees nothing.
class ProxyRoutingTest : public ::testing::Test {
 protected:
  ProxyRoutingTest() {
    // The target knows a single path and the proxy takes any, since a proxied request line starts
    // with the scheme and not with a slash.
    target_.server().Get("/v1/models", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("direct", "text/plain");
    });
    proxy_.server().Get(".*", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("via proxy", "text/plain");
    });
  }

  // Builds a new client for each call, so none is carried over a change of the environment.
  std::string fetch(bool use_proxy = true) {
    const auto client = build_http_client(10s, use_proxy);
    EXPECT_TRUE(client.has_value());
    const auto response = client->send({.url = target_.url("/v1/models")});
    // The streamed part is evaluated only when the expectation fails, so error() is not called on
    // a good response.
    EXPECT_TRUE(response.has_value()) << response.error().message;
    return response ? response->body : "";
  }

  FakeServer target_;
  FakeServer proxy_;
  ScopedEnv env_;
};

TEST_F(ProxyRoutingTest, EachProxyVariableInEitherCaseRoutesThroughTheProxy) {
  for (const char* name : {"HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
    ScopedEnv scoped;
    scoped.set(name, proxy_.base_url());
    EXPECT_EQ(fetch(), "via proxy") << name;
  }
  // One request for each of the four variable names, in the order of the loop.
  const auto seen = proxy_.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].path, target_.url("/v1/models"));
  EXPECT_EQ(target_.request_count(), 0u);
}

TEST_F(ProxyRoutingTest, ProxyOfAnotherSchemeIsNotUsed) {
  // The target is reached over plain http, so the variable for https must not apply.
  env_.set("HTTPS_PROXY", proxy_.base_url());
  EXPECT_EQ(fetch(), "direct");
  EXPECT_EQ(proxy_.request_count(), 0u);
}

TEST_F(ProxyRoutingTest, NoProxyExemptsTheHost) {
  env_.set("HTTP_PROXY", proxy_.base_url());
  // The target runs on the loopback address; it is matched alone, as an item of a list and by the
  // star.
  for (const char* value : {"127.0.0.1", "localhost,127.0.0.1", "*"}) {
    for (const char* name : {"NO_PROXY", "no_proxy"}) {
      ScopedEnv scoped;
      scoped.set(name, value);
      EXPECT_EQ(fetch(), "direct") << name << "=" << value;
    }
  }
  EXPECT_EQ(proxy_.request_count(), 0u);
}

TEST_F(ProxyRoutingTest, ProxiesOffIgnoresTheEnvironment) {
  env_.set("HTTP_PROXY", proxy_.base_url()).set("ALL_PROXY", proxy_.base_url());
  EXPECT_EQ(fetch(/*use_proxy=*/false), "direct");
  EXPECT_EQ(proxy_.request_count(), 0u);
  // The same variables do route the request once proxies are allowed, so the direct answer above
  // came from the switch and not from a setting without effect.
  EXPECT_EQ(fetch(/*use_proxy=*/true), "via proxy");
}

}  // namespace
}  // namespace tessarine::infrastructure
