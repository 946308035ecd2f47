// The names the services are reached by: paths below a server URL, the on-premise tenant and
// the form content type. Each is written here once; the paths are appended to a server's URL
// as they are.
#ifndef KorDQSustainabilityServiceConstants_h
#define KorDQSustainabilityServiceConstants_h

namespace kdq::internal {

// The tenant id of an on-premise installation, in lower case (ids are compared so).
inline constexpr const char* kOnPremiseTenant = "onpremise";

// Below the Tavrel (PLM server) URL.
inline constexpr const char* kAdminPreferencesPath = "/webapps/KPIs/assets/AdminPreferences.json";
inline constexpr const char* kErrorDictionaryPath = "/webapps/KPICore/assets/nls/KPIMessengeHelperNLS_en.json";
inline constexpr const char* kFormulaKPIAndROPath = "/resources/KPIROFormulas/references/fetchFormulaKPIAndRO";
inline constexpr const char* kAuthorizedContextPath = "/resources/Ardentis/security/getAuthorizedContext";
// The part of the Tavrel URL that the recurrent calls' server fields leave out or replace.
inline constexpr const char* kQuendaPath = "/quenda";

// The analytics service's own path in its URL, and the controller's in its place.
inline constexpr const char* kArdentisPath = "/Ardentis";
inline constexpr const char* kControllerPath = "/ZandorController";
// Below the controller.
inline constexpr const char* kClientWebServicePath = "/Core/KPIClientWebService";
inline constexpr const char* kCoreWebServicePath = "/Core/KPICoreWebService";
// Below the server the controller names.
inline constexpr const char* kIndexPath = "/morvakpi/Index";

// Below the platform URL: the platform-instance lookup, followed by the tenant id.
inline constexpr const char* kPlatformInstancePath = "/api/v1/platform/instance?id=";
// Below the login service URL, followed by the query.
inline constexpr const char* kLoginPath = "/login?";

// Form bodies: the header's name and value.
inline constexpr const char* kContentTypeHeader = "Content-Type";
inline constexpr const char* kFormContentType = "application/x-www-form-urlencoded; charset=UTF-8";

}  // namespace kdq::internal

#endif
