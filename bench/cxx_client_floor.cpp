// The start-up floor of a C++ command-line client on this system: a program that loads the
// C++ runtime and libcurl and makes the given GETs one after another on a shared connection
// cache, nothing else. Compared with curl making the same requests and with `kordq discover`,
// it shows what any C++ tool linked against the shared C++ runtime costs before its own work:
//
//   valgrind --tool=callgrind build-bench/bin/cxx_client_floor URL...
//   valgrind --tool=callgrind curl -s -o /dev/null URL -o /dev/null URL ...
//   valgrind --tool=callgrind build-bench/bin/kordq --session FILE discover
#include <curl/curl.h>

#include <cstddef>
#include <iostream>
#include <string>

namespace {

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

}  // namespace

int main(int argc, char** argv) {
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
  CURLSH* const share = curl_share_init();
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  std::size_t received = 0;
  int failed = 0;
  for (int i = 1; i < argc; ++i) {
    CURL* const easy = curl_easy_init();
    if (!easy) return 1;
    std::string body;
    curl_easy_setopt(easy, CURLOPT_SHARE, share);
    curl_easy_setopt(easy, CURLOPT_URL, argv[i]);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(easy) != CURLE_OK) ++failed;
    curl_easy_cleanup(easy);
    received += body.size();
  }
  curl_share_cleanup(share);
  std::cout << received << " bytes from " << argc - 1 - failed << " of " << argc - 1 << " requests\n";
  return failed == 0 ? 0 : 1;
}
