#include "Recording.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "Fixtures.h"

namespace kpisim {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FixtureError("cannot read " + path.string());
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Text(const json::object& o, const char* key) {
  const json::value* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// "http://host:port/path?q" -> {"http://host:port", "/path"}
std::pair<std::string, std::string> Split(const std::string& url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string::npos) return {std::string(), url};
  const std::size_t path = url.find_first_of("/?#", scheme + 3);
  const std::string origin = url.substr(0, path);
  std::string rest = path == std::string::npos ? "/" : url.substr(path);
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty()) rest = "/";
  return {origin, rest};
}

std::string ContentType(const std::string& headers) {
  std::size_t at = 0;
  while (at < headers.size()) {
    const std::size_t end = std::min(headers.find('\n', at), headers.size());
    std::string line = headers.substr(at, end - at);
    at = end + 1;
    std::string lower = line;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower.rfind("content-type:", 0) == 0) {
      std::string value = line.substr(13);
      value.erase(0, value.find_first_not_of(" \t"));
      while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
      return value;
    }
  }
  return "application/json";
}

}  // namespace

Recording Recording::Load(const std::string& dir) {
  Recording recording;
  recording.session = ReadAll(fs::path(dir) / "session.json");
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name != "session.json" && entry.path().extension() == ".json") files.push_back(entry.path());
  }
  if (ec) throw FixtureError("cannot list " + dir + ": " + ec.message());
  std::sort(files.begin(), files.end());
  if (files.empty()) throw FixtureError(dir + " holds no recorded exchange (NNNNNN.json)");
  for (const fs::path& file : files) {
    json::error_code jec;
    const json::value v = json::parse(ReadAll(file), jec);
    if (jec || !v.is_object()) throw FixtureError(file.string() + " is not a recorded exchange (JSON object)");
    const json::object& o = v.as_object();
    const auto [origin, path] = Split(Text(o, "url"));
    if (!origin.empty() &&
        std::find(recording.origins.begin(), recording.origins.end(), origin) == recording.origins.end()) {
      recording.origins.push_back(origin);
    }
    RecordedAnswer answer;
    const json::value* status = o.if_contains("status");
    const json::value* code = o.if_contains("code");
    answer.status = status && status->is_int64() ? static_cast<int>(status->get_int64()) : 0;
    answer.failed = code && code->is_int64() && code->get_int64() < 0;
    if (answer.status == 0) answer.status = 200;  // a file:// or status-less answer
    answer.body = Text(o, "answer");
    answer.contentType = ContentType(Text(o, "responseHeaders"));
    recording.answers[Text(o, "method") + " " + path].push_back(std::move(answer));
  }
  std::sort(recording.origins.begin(), recording.origins.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return recording;
}

std::string Recording::Rebased(std::string text, const std::string& baseUrl) const {
  // One pass, so that a replaced address is never matched again by a shorter origin. Each origin
  // also in the form with escaped slashes that some services write.
  auto escape = [](const std::string& url) {
    std::string out;
    for (const char c : url) {
      if (c == '/') out += '\\';
      out += c;
    }
    return out;
  };
  std::vector<std::pair<std::string, std::string>> swaps;  // longest first
  for (const std::string& origin : origins) swaps.emplace_back(escape(origin), escape(baseUrl));
  for (const std::string& origin : origins) swaps.emplace_back(origin, baseUrl);
  std::sort(swaps.begin(), swaps.end(), [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    bool swapped = false;
    for (const auto& [from, to] : swaps) {
      if (text.compare(at, from.size(), from) == 0) {
        out += to;
        at += from.size();
        swapped = true;
        break;
      }
    }
    if (!swapped) out += text[at++];
  }
  return out;
}

}  // namespace kpisim
