// A fixture for the utilities object's suites: a loopback server that plays the platform
// instance lookup, the admin preferences, the KPI controller and the KPI index, and a session
// for a cloud or an on-premise tenant pointing at it.
#ifndef UtilitiesFixture_h
#define UtilitiesFixture_h

#include <boost/json.hpp>

#include <string>

#include "KorDQTestHelpers.h"
#include "KorPlatformTesting.h"
#include "LoopbackServer.h"
#include "TestSupport.h"

// Distinctive credentials: no trace line, report or output may contain them.
inline constexpr const char* kStartupTicket = "TK-7f3a9c-startup-ticket";
inline constexpr const char* kSecurity[] = {"jdoe", "CompanyA", "CommonSpace", "ctx::KPIEngineer"};
inline constexpr const char* kContextLine = "SecurityContext: ctx::KPIEngineer.CompanyA.CommonSpace";

class UtilitiesTest : public PlatformTest {
 protected:
  // A session for `tenantId`; an empty `url` leaves the start-up argument out.
  boost::json::object Session(const std::string& tenantId, bool withUrl = true) const {
    const std::string s = server.Url();
    boost::json::object tenant{{"id", tenantId},
                               {"platformUrl", s + "/platform"},
                               {"tavrelUrl", s + "/quenda"},
                               {"ardentisUrl", s + "/Ardentis"}};
    boost::json::object args{{"User", "jdoe"}, {"Tk", kStartupTicket}, {"tenant", tenantId}};
    if (withUrl) args["Url"] = s + "/quenda";
    boost::json::array security;
    for (const char* v : kSecurity) security.emplace_back(v);
    return boost::json::object{{"tenant", tenant}, {"args", args}, {"security", security}};
  }

  // The cloud answers: the instance lookup names the analytics service on this server.
  void ServeCloud() {
    server.Script("/platform/api/v1/platform/instance",
                  {Answer::Json("{\"ACME\":{\"Ardentis\":{\"url\":\"" + server.Url() + "/Ardentis\"}}}")});
  }
  // The on-premise answers: preferences name the controller, which names this server with
  // escaped slashes.
  void ServeOnPremise() {
    server.Script("/quenda/webapps/KPIs/assets/AdminPreferences.json",
                  {Answer::Json("{\"preferences\":[{\"name\":\"Other\",\"value\":\"x\"},{\"name\":"
                                "\"ZandorControllerURL\",\"value\":\"" +
                                server.Url() + "/zc\"}]}")});
    server.Script("/zc/Core/KPICoreWebService", {Answer::Json("{\"serverName\":\"" + EscapedUrl() + "\"}")});
  }
  // The server's URL with each slash escaped, as the controller writes it.
  std::string EscapedUrl() const {
    std::string escaped = server.Url();
    for (std::size_t p = 0; (p = escaped.find('/', p)) != std::string::npos; p += 2) escaped.insert(p, "\\");
    return escaped;
  }

  LoopbackServer server;
};

#endif
